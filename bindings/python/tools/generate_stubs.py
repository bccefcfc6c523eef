#!/usr/bin/env python3
"""Writes the package's type stubs (velkorftp/dispatch.pyi) from the type library: one class
per component and form (result codes first, or raise_on_error=True), with every property and
method as the type information declares it.

    VELKORFTP_LIBRARY=build/libvelkorftp.so.1 bindings/python/tools/generate_stubs.py [--check]

--check writes nothing and fails when the stubs in the package are not the ones generated.
The classes are created through a registry file of the script's own, in a temp folder."""
import inspect
import os
import sys
import tempfile

PACKAGE_ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, PACKAGE_ROOT)  # the package beside this script, not an installed one

import velkorftp  # noqa: E402
from velkorftp import _native as n, signatures  # noqa: E402

STUB_PATH = os.path.join(PACKAGE_ROOT, "velkorftp", "dispatch.pyi")
COMMAND = "VELKORFTP_LIBRARY=build/libvelkorftp.so.1 bindings/python/tools/generate_stubs.py"

HEADER = '''\
# Generated from the type library by bindings/python/tools/generate_stubs.py; do not edit.
import os
from typing import Any, Literal, TypeVar, overload

_Self = TypeVar("_Self", bound="Dispatch")
'''

DISPATCH_MEMBERS = '''\
    @overload
    def __new__(cls, prog_id: str, raise_on_error: bool = ...) -> Dispatch: ...
    @property
    def prog_id(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self: _Self) -> _Self: ...
    def __exit__(self, *exc: object) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...
'''


def docstring(text, indent):
    lines = inspect.cleandoc(text).splitlines()
    body = ("\n" + indent).join(lines).replace(indent + "\n", "\n")
    return '%s"""%s"""' % (indent, body.rstrip())


def property_lines(name, getter, setter):
    if setter is None:
        read = signatures.value_type(getter.retval.vt, name, False).text
        return ["    @property", "    def %s(self) -> %s: ..." % (name, read)]
    # What may be set; a property that can only be set reads as AttributeError at run time.
    written = signatures.value_type(setter.params[0].vt, name, True).text
    return ["    %s: %s%s" % (name, written, "" if getter else "  # set only")]


def method_lines(member, raising):
    params = "".join(", %s: %s" % (name, t.text) for name, t in signatures.parameters(member))
    returns = signatures.return_type(member, raising).text
    return ["    def %s(self%s) -> %s:" % (member.name, params, returns),
            docstring(signatures.docstring(member, raising), "        ")]


def class_lines(kind, interface, raising):
    lines = ["", "", "class %s(Dispatch):" % kind.__name__, docstring(kind.__doc__, "    ")]
    done = set()
    for member in interface.members:
        if member.name in done:
            continue
        done.add(member.name)
        if member.invkind == n.INVOKE_FUNC:
            lines += method_lines(member, raising)
        else:
            lines += property_lines(member.name,
                                    interface.find(member.name, n.INVOKE_PROPERTYGET),
                                    interface.find(member.name, n.INVOKE_PROPERTYPUT))
    return lines


def components():
    """(ProgIDs, interface, class in the result-code form, class in the raising form) of each
    component the library builds, created through a registry of our own."""
    out = []
    with tempfile.TemporaryDirectory() as folder:
        os.environ["VELKORFTP_REGISTRY"] = os.path.join(folder, "registry")
        velkorftp.register()
        for _, prog_id, independent, built in velkorftp.classes():
            if not built:
                continue
            kinds = []
            for raising in (False, True):
                with velkorftp.Dispatch(prog_id, raise_on_error=raising) as obj:
                    if type(obj) is velkorftp.Dispatch:
                        sys.exit("generate_stubs: no class of its own for %s objects: add one "
                                 "to velkorftp/dispatch.py" % obj._interface.name)
                    kinds.append(type(obj))
                    interface = obj._interface
            out.append(((independent, prog_id), interface, kinds[0], kinds[1]))
    return out


def stub_text():
    found = components()
    lines = [HEADER, "", "class Dispatch:"]
    for prog_ids, _, plain, raising in found:
        literal = "Literal[%s]" % ", ".join('"%s"' % p for p in prog_ids)
        for flag, kind in (("Literal[False] = ...", plain), ("Literal[True]", raising)):
            lines += ["    @overload",
                      "    def __new__(cls, prog_id: %s, raise_on_error: %s) -> %s: ..."
                      % (literal, flag, kind.__name__)]
    lines.append(DISPATCH_MEMBERS.rstrip("\n"))
    for _, interface, plain, raising in found:
        lines += class_lines(plain, interface, False)
    for _, interface, plain, raising in found:
        lines += class_lines(raising, interface, True)
    return "\n".join(lines) + "\n"


def main(argv):
    text = stub_text()
    if argv[1:] == ["--check"]:
        with open(STUB_PATH) as f:
            if f.read() != text:
                sys.exit("bindings/python/velkorftp/dispatch.pyi is not the stub the type "
                         "library gives: run %s" % COMMAND)
        return 0
    if argv[1:]:
        sys.exit(__doc__)
    with open(STUB_PATH, "w") as f:
        f.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
