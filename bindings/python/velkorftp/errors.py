"""The package's exceptions: failed automation calls, non-zero result codes, a missing library."""
from __future__ import annotations

HRESULT_NAMES = {
    0x80004001: "E_NOTIMPL", 0x80004002: "E_NOINTERFACE", 0x80004003: "E_POINTER",
    0x80004005: "E_FAIL", 0x8000FFFF: "E_UNEXPECTED", 0x8007000E: "E_OUTOFMEMORY",
    0x80070057: "E_INVALIDARG", 0x80040110: "CLASS_E_NOAGGREGATION",
    0x80040111: "CLASS_E_CLASSNOTAVAILABLE", 0x80040150: "REGDB_E_READREGDB",
    0x80040151: "REGDB_E_WRITEREGDB", 0x80040154: "REGDB_E_CLASSNOTREG",
    0x800401F3: "CO_E_CLASSSTRING", 0x800401F8: "CO_E_DLLNOTFOUND",
    0x800401F9: "CO_E_ERRORINDLL", 0x800703F1: "E_REGISTRY_DAMAGED",
    0x80070003: "E_REGISTRY_NO_HOME", 0x80070005: "E_REGISTRY_NOT_TRUSTED",
    0x80070013: "E_REGISTRY_READ_ONLY",
    0x80020001: "DISP_E_UNKNOWNINTERFACE", 0x80020003: "DISP_E_MEMBERNOTFOUND",
    0x80020004: "DISP_E_PARAMNOTFOUND", 0x80020005: "DISP_E_TYPEMISMATCH",
    0x80020006: "DISP_E_UNKNOWNNAME", 0x80020007: "DISP_E_NONAMEDARGS",
    0x8002000A: "DISP_E_OVERFLOW", 0x8002000E: "DISP_E_BADPARAMCOUNT",
    0x8002000F: "DISP_E_PARAMNOTOPTIONAL", 0x8002802B: "TYPE_E_ELEMENTNOTFOUND",
    0x8001010D: "RPC_E_CANTCALLOUT_ININPUTSYNCCALL",
}


# What to do when the registry itself is out of reach, by the failure's name.
REGISTRY_HINTS = {
    "E_REGISTRY_NO_HOME": "the user has no home folder to keep the registry in: set "
                          "VELKORFTP_REGISTRY to a file of your own",
    "E_REGISTRY_NOT_TRUSTED": "the registry file, its folder or a link to it is writable by "
                              "other users or owned by a user other than you and root, so it "
                              "is never used: take away the write permission of group and "
                              "others (chmod go-w), or set VELKORFTP_REGISTRY to a file of "
                              "your own",
    "E_REGISTRY_READ_ONLY": "the registry file is read-only to you (or root's), so it was "
                            "left as it is",
    "E_REGISTRY_DAMAGED": "the registry file does not read as a registry, so it was left as "
                          "it is: move it away to start a new one",
}


class HresultError(Exception):
    """A failed automation call; `hresult` is the code as an unsigned 32-bit number, `name` its
    symbolic name. `hint`, when there is one, says what to do about it."""

    def __init__(self, hresult: int, what: str, hint: str | None = None) -> None:
        self.hresult = hresult & 0xFFFFFFFF
        self.name = HRESULT_NAMES.get(self.hresult, "HRESULT")
        self.what = what
        self.hint = hint if hint is not None else REGISTRY_HINTS.get(self.name)
        text = "%s: %s (0x%08X)" % (what, self.name, self.hresult)
        super().__init__(text + ("; " + self.hint if self.hint else ""))

    def __reduce__(self) -> tuple[type, tuple[int, str, str | None]]:
        # Rebuilt from what made it, so that copies and pickles (multiprocessing) keep it whole.
        return type(self), (self.hresult, self.what, self.hint)


class DispatchError(HresultError):
    """A failed Invoke; `argument` is the position of the argument at fault, or None."""

    def __init__(self, hresult: int, what: str, argument: int | None = None) -> None:
        super().__init__(hresult, what)
        self.argument = argument
        if argument is not None:
            self.args = ("%s, argument %d" % (self.args[0], argument + 1),)

    def __reduce__(self) -> tuple[type, tuple[int, str, int | None]]:  # type: ignore[override]
        return type(self), (self.hresult, self.what, self.argument)


class ResultError(Exception):
    """A method of an object made with raise_on_error=True gave a result code other than 0:
    `code`, its `meaning` in the component's table and the `member` that gave it."""

    def __init__(self, code: int, meaning: str, member: str) -> None:
        self.code, self.meaning, self.member = code, meaning, member
        super().__init__("%s: %d %s" % (member, code, meaning))

    def __reduce__(self) -> tuple[type, tuple[int, str, str]]:
        return type(self), (self.code, self.meaning, self.member)


class LibraryNotFoundError(OSError):
    """The VelkorFTP library could not be loaded; the message says where it was looked for."""


def check(hr: int, what: str, hint: str | None = None) -> int:
    if hr < 0:
        raise HresultError(hr, what, hint)
    return hr
