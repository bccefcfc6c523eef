"""The runtime's C entry points and the classic automation layouts, mirrored with ctypes."""
import ctypes
import os
import threading
import uuid
from ctypes import (POINTER, Structure, Union, byref, c_char_p, c_double, c_int, c_int16,
                    c_int32, c_int64, c_uint8, c_uint16, c_uint32, c_void_p)

from .errors import LibraryNotFoundError

HRESULT = c_int32

VT_EMPTY, VT_I2, VT_I4, VT_BSTR, VT_ERROR, VT_BOOL, VT_VARIANT, VT_INT = 0, 2, 3, 8, 10, 11, 12, 22
VT_HRESULT, VT_PTR, VT_BYREF = 25, 26, 0x4000
DISPATCH_METHOD, DISPATCH_PROPERTYGET, DISPATCH_PROPERTYPUT = 1, 2, 4
DISPID_PROPERTYPUT = -3
INVOKE_FUNC, INVOKE_PROPERTYGET, INVOKE_PROPERTYPUT = 1, 2, 4
PARAMFLAG_FIN, PARAMFLAG_FOUT, PARAMFLAG_FRETVAL = 1, 2, 8
CLSCTX_INPROC_SERVER = 1


class GUID(Structure):
    _fields_ = [("Data1", c_uint32), ("Data2", c_uint16), ("Data3", c_uint16),
                ("Data4", c_uint8 * 8)]

    @classmethod
    def parse(cls, text):
        u = uuid.UUID(text)
        g = cls(u.fields[0], u.fields[1], u.fields[2])
        g.Data4[:] = list(u.bytes[8:])
        return g

    def __str__(self):
        return "{%08X-%04X-%04X-%s}" % (
            self.Data1, self.Data2, self.Data3,
            "".join("%02X" % b for b in self.Data4[:2]) + "-" +
            "".join("%02X" % b for b in self.Data4[2:]))


IID_NULL = GUID()
IID_IDispatch = GUID.parse("00020400-0000-0000-C000-000000000046")


class _VariantValue(Union):
    _fields_ = [("llVal", c_int64), ("lVal", c_int32), ("iVal", c_int16), ("intVal", c_int),
                ("boolVal", c_int16), ("scode", c_int32), ("dblVal", c_double),
                ("bstrVal", c_void_p), ("byref", c_void_p), ("record", c_void_p * 2)]


class VARIANT(Structure):
    _anonymous_ = ("value",)
    _fields_ = [("vt", c_uint16), ("wReserved1", c_uint16), ("wReserved2", c_uint16),
                ("wReserved3", c_uint16), ("value", _VariantValue)]


assert ctypes.sizeof(VARIANT) == 24


class DISPPARAMS(Structure):
    _fields_ = [("rgvarg", POINTER(VARIANT)), ("rgdispidNamedArgs", POINTER(c_int32)),
                ("cArgs", c_uint32), ("cNamedArgs", c_uint32)]


class TYPEDESC(Structure):
    _fields_ = [("lptdesc", c_void_p), ("vt", c_uint16)]


class IDLDESC(Structure):
    _fields_ = [("dwReserved", ctypes.c_size_t), ("wIDLFlags", c_uint16)]


class PARAMDESC(Structure):
    _fields_ = [("pparamdescex", c_void_p), ("wParamFlags", c_uint16)]


class _ElemUnion(Union):
    _fields_ = [("idldesc", IDLDESC), ("paramdesc", PARAMDESC)]


class ELEMDESC(Structure):
    _anonymous_ = ("u",)
    _fields_ = [("tdesc", TYPEDESC), ("u", _ElemUnion)]


class TYPEATTR(Structure):
    _fields_ = [("guid", GUID), ("lcid", c_uint32), ("dwReserved", c_uint32),
                ("memidConstructor", c_int32), ("memidDestructor", c_int32),
                ("lpstrSchema", c_void_p), ("cbSizeInstance", c_uint32), ("typekind", c_int32),
                ("cFuncs", c_uint16), ("cVars", c_uint16), ("cImplTypes", c_uint16),
                ("cbSizeVft", c_uint16), ("cbAlignment", c_uint16), ("wTypeFlags", c_uint16),
                ("wMajorVerNum", c_uint16), ("wMinorVerNum", c_uint16),
                ("tdescAlias", TYPEDESC), ("idldescType", IDLDESC)]


class FUNCDESC(Structure):
    _fields_ = [("memid", c_int32), ("lprgscode", c_void_p),
                ("lprgelemdescParam", POINTER(ELEMDESC)), ("funckind", c_int32),
                ("invkind", c_int32), ("callconv", c_int32), ("cParams", c_int16),
                ("cParamsOpt", c_int16), ("oVft", c_int16), ("cScodes", c_int16),
                ("elemdescFunc", ELEMDESC), ("wFuncFlags", c_uint16)]


_SIGNATURES = [
    ("velkor_CLSIDFromProgID", HRESULT, [c_void_p, POINTER(GUID)]),
    ("velkor_CoCreateInstance", HRESULT,
     [POINTER(GUID), c_void_p, c_uint32, POINTER(GUID), POINTER(c_void_p)]),
    ("velkor_SysAllocStringLen", c_void_p, [c_void_p, c_uint32]),
    ("velkor_SysFreeString", None, [c_void_p]),
    ("velkor_SysStringLen", c_uint32, [c_void_p]),
    ("velkor_VariantInit", None, [POINTER(VARIANT)]),
    ("velkor_VariantClear", HRESULT, [POINTER(VARIANT)]),
    ("velkor_ModuleVersion", c_char_p, []),
    ("velkor_ModuleDescription", c_char_p, []),
    ("velkor_ClassAt", c_int, [c_uint32, POINTER(c_char_p), POINTER(c_char_p),
                               POINTER(c_char_p), POINTER(c_int)]),
    ("velkor_DescribeResult", c_char_p, [c_char_p, c_int]),
    ("velkor_ResultCodeAt", c_int, [c_char_p, c_uint32, POINTER(c_int), POINTER(c_char_p),
                                    POINTER(c_char_p)]),
    ("velkor_TypeLibraryText", HRESULT, [POINTER(c_void_p)]),
    ("velkor_RegistryPath", HRESULT, [POINTER(c_void_p)]),
    ("velkor_RegistryListing", HRESULT, [POINTER(c_void_p)]),
    ("velkor_DrawDesignTimePng", HRESULT, [c_char_p, c_int, c_int, c_char_p]),
    ("DllRegisterServer", HRESULT, []),
    ("DllUnregisterServer", HRESULT, []),
    ("DllCanUnloadNow", HRESULT, []),
]

LIBRARY_NAME = "libvelkorftp.so.1"


def _load():
    given = os.environ.get("VELKORFTP_LIBRARY")
    try:
        loaded = ctypes.CDLL(given or LIBRARY_NAME)
        for name, restype, argtypes in _SIGNATURES:
            function = getattr(loaded, name)
            function.restype = restype
            function.argtypes = argtypes
    except (OSError, AttributeError) as error:
        where = ("VELKORFTP_LIBRARY=%s" % given if given
                 else "%s through the system loader" % LIBRARY_NAME)
        raise LibraryNotFoundError(
            "the VelkorFTP library could not be loaded from %s (%s). Set VELKORFTP_LIBRARY to "
            "the path of %s (a build has it as build/%s), or install the library so that the "
            "system loader finds it (cmake --install build, then ldconfig)"
            % (where, error, LIBRARY_NAME, LIBRARY_NAME)) from None
    return loaded


_loaded = None
_loading = threading.Lock()


def library():
    """The loaded library, loaded at the first call: $VELKORFTP_LIBRARY when set, else
    libvelkorftp.so.1 through the system loader. LibraryNotFoundError says what to do."""
    global _loaded
    with _loading:
        if _loaded is None:
            _loaded = _load()
    return _loaded


class _DlInfo(Structure):
    _fields_ = [("dli_fname", c_char_p), ("dli_fbase", c_void_p), ("dli_sname", c_char_p),
                ("dli_saddr", c_void_p)]


def library_path():
    """The file the library was loaded from, as the loader found it."""
    loaded = library()
    info = _DlInfo()
    process = ctypes.CDLL(None)
    entry = ctypes.cast(loaded.DllRegisterServer, c_void_p)
    if process.dladdr(entry, byref(info)) and info.dli_fname:
        return os.path.abspath(os.fsdecode(info.dli_fname))
    return loaded._name


def utf16(text):
    """A NUL-terminated UTF-16 buffer for `text` (kept alive by the caller)."""
    data = text.encode("utf-16-le") + b"\0\0"
    return ctypes.create_string_buffer(data, len(data))


def alloc_bstr(text):
    data = text.encode("utf-16-le")
    buffer = ctypes.create_string_buffer(data, len(data) + 2)
    bstr = library().velkor_SysAllocStringLen(buffer, len(data) // 2)
    if not bstr and data:
        raise MemoryError("SysAllocStringLen")
    return bstr


def bstr_text(bstr):
    """The text of a BSTR; the BSTR stays the caller's."""
    if not bstr:
        return ""
    length = library().velkor_SysStringLen(bstr)
    return ctypes.string_at(bstr, length * 2).decode("utf-16-le", errors="replace")


def take_bstr(bstr):
    """The text of a BSTR that is then freed."""
    try:
        return bstr_text(bstr)
    finally:
        library().velkor_SysFreeString(bstr)


def vcall(pointer, slot, restype, argtypes, *args):
    """Calls slot `slot` of the interface at `pointer` (its vtable comes first, classic shape)."""
    vtable = ctypes.cast(pointer, POINTER(POINTER(c_void_p)))[0]
    prototype = ctypes.CFUNCTYPE(restype, c_void_p, *argtypes)
    return prototype(vtable[slot])(pointer, *args)


def release(pointer):
    if pointer:
        vcall(pointer, 2, c_uint32, [])
