"""Late binding to the VelkorFTP components.

    import velkorftp
    ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
    rc = ftp.Login("127.0.0.1", "me", "secret")
    print(rc, velkorftp.describe(rc, ftp))

Properties are attributes; methods return their result code, followed by their [out]
parameters in a tuple when they have any. Names are matched without regard to case.
"""
from ._native import lib, take_bstr
from .dispatch import Dispatch, DispatchError, HresultError

__all__ = ["Dispatch", "DispatchError", "HresultError", "describe", "result_codes", "register",
           "unregister", "registry_path", "registered_classes", "classes", "version",
           "type_library_text", "draw_design_time"]
__version__ = "1.0.0.2"


def _component_name(component):
    if isinstance(component, Dispatch):
        return component._class_name
    return str(component)


def describe(rc, component="DIRIR"):
    """The meaning of result code `rc` of `component` (a class name, a ProgID or an object)."""
    meaning = lib.velkor_DescribeResult(_component_name(component).encode(), int(rc))
    if meaning is None:
        return "unknown result code %d" % rc
    return meaning.decode()


def result_codes(component="DIRIR"):
    """Every result code of `component` as (code, constant name, meaning)."""
    from ctypes import byref, c_char_p, c_int
    rows = []
    code, name, meaning = c_int(), c_char_p(), c_char_p()
    name_bytes = _component_name(component).encode()
    index = 0
    while lib.velkor_ResultCodeAt(name_bytes, index, byref(code), byref(name), byref(meaning)):
        rows.append((code.value, name.value.decode(), meaning.value.decode()))
        index += 1
    return rows


def classes():
    """The module's classes as (class name, ProgID, version-independent ProgID, built)."""
    from ctypes import byref, c_char_p, c_int
    out = []
    name, prog, independent, built = c_char_p(), c_char_p(), c_char_p(), c_int()
    index = 0
    while lib.velkor_ClassAt(index, byref(name), byref(prog), byref(independent), byref(built)):
        out.append((name.value.decode(), prog.value.decode(), independent.value.decode(),
                    bool(built.value)))
        index += 1
    return out


def _check(hr, what):
    if hr < 0:
        raise HresultError(hr, what)
    return hr


def register():
    """Registers the loaded library (DllRegisterServer)."""
    _check(lib.DllRegisterServer(), "DllRegisterServer")


def unregister():
    """Removes the loaded library's registration (DllUnregisterServer)."""
    _check(lib.DllUnregisterServer(), "DllUnregisterServer")


def _text_of(function, what):
    from ctypes import byref, c_void_p
    out = c_void_p()
    _check(function(byref(out)), what)
    return take_bstr(out.value)


def registry_path():
    return _text_of(lib.velkor_RegistryPath, "registry path")


def registered_classes():
    """The registry's classes as (ProgID, class identifier, server module)."""
    text = _text_of(lib.velkor_RegistryListing, "registry listing")
    return [tuple(line.split("\t")) for line in text.splitlines() if line]


def version():
    """The module's version and description: ("1.0.0.2", "VelkorFTP Library")."""
    return lib.velkor_ModuleVersion().decode(), lib.velkor_ModuleDescription().decode()


def type_library_text():
    return _text_of(lib.velkor_TypeLibraryText, "type library")


def draw_design_time(component, path, width=200, height=60):
    """Writes the design-time picture of `component` (a class name or ProgID) as a PNG file."""
    _check(lib.velkor_DrawDesignTimePng(_component_name(component).encode(), width, height,
                                        str(path).encode()), "design-time picture")
