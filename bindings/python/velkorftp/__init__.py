"""Late binding to the VelkorFTP components.

    import velkorftp
    with velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=True) as ftp:
        ftp.Login("127.0.0.1", "me", "secret")
        size = ftp.GetFileSize("/pub/a.bin")

Properties are attributes; methods return their result code, followed by their [out] values
in a tuple when they have any, or, with raise_on_error=True, raise ResultError for a result
code other than 0 and return their [out] values alone. DispatchWithEvents(prog_id, Handler)
also calls Handler's OnTransferProgress(path, done, total) (True cancels) and
OnItemDone(path, result) for the component's events. Names are matched without regard to
case. The library is $VELKORFTP_LIBRARY when set, else libvelkorftp.so.1 through the system
loader; it is loaded at the first call that needs it.
"""
from __future__ import annotations

import os
from ctypes import byref, c_char_p, c_int, c_void_p
from typing import Any

from ._native import library, take_bstr
from .dispatch import (DIRIR, DIRIRProxy, DIRIRSiteToSite, Dispatch, RaisingDIRIR,
                       RaisingDIRIRProxy, RaisingDIRIRSiteToSite)
from .errors import DispatchError, HresultError, LibraryNotFoundError, ResultError, check
from .events import DispatchWithEvents
from .results import component_name, describe, result_codes

__all__ = ["Dispatch", "DispatchWithEvents", "DIRIR", "DIRIRProxy", "DIRIRSiteToSite", "RaisingDIRIR",
           "RaisingDIRIRProxy", "RaisingDIRIRSiteToSite", "DispatchError", "HresultError",
           "LibraryNotFoundError", "ResultError", "describe", "result_codes", "register",
           "unregister", "registry_path", "registered_classes", "classes", "version",
           "type_library_text", "draw_design_time"]
__version__ = "1.0.0.2"


def classes() -> list[tuple[str, str, str, bool]]:
    """The module's classes as (class name, ProgID, version-independent ProgID, built)."""
    out = []
    name, prog, independent, built = c_char_p(), c_char_p(), c_char_p(), c_int()
    index = 0
    while library().velkor_ClassAt(index, byref(name), byref(prog), byref(independent),
                                   byref(built)):
        out.append((name.value.decode(), prog.value.decode(), independent.value.decode(),
                    bool(built.value)))
        index += 1
    return out


def register() -> None:
    """Registers the loaded library (DllRegisterServer)."""
    check(library().DllRegisterServer(), "DllRegisterServer")


def unregister() -> None:
    """Removes the loaded library's registration (DllUnregisterServer)."""
    check(library().DllUnregisterServer(), "DllUnregisterServer")


def _text_of(function: Any, what: str) -> str:
    out = c_void_p()
    check(function(byref(out)), what)
    return take_bstr(out.value)


def registry_path() -> str:
    return _text_of(library().velkor_RegistryPath, "registry path")


def registered_classes() -> list[tuple[str, ...]]:
    """The registry's classes as (ProgID, class identifier, server module)."""
    text = _text_of(library().velkor_RegistryListing, "registry listing")
    return [tuple(line.split("\t")) for line in text.splitlines() if line]


def version() -> tuple[str, str]:
    """The module's version and description: ("1.0.0.2", "VelkorFTP Library")."""
    return library().velkor_ModuleVersion().decode(), library().velkor_ModuleDescription().decode()


def type_library_text() -> str:
    return _text_of(library().velkor_TypeLibraryText, "type library")


def draw_design_time(component: str | Dispatch, path: str | os.PathLike[str],
                     width: int = 200, height: int = 60) -> None:
    """Writes the design-time picture of `component` (a class name or ProgID) as a PNG file."""
    check(library().velkor_DrawDesignTimePng(component_name(component).encode(), width, height,
                                             os.fsencode(path)), "design-time picture")
