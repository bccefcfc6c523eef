"""Dispatch: a component created by ProgID and called late-bound through IDispatch."""
import ctypes
import threading
from ctypes import POINTER, addressof, byref, c_int32, c_uint16, c_uint32, c_void_p

from . import _native as n

_HRESULT_NAMES = {
    0x80004001: "E_NOTIMPL", 0x80004002: "E_NOINTERFACE", 0x80004003: "E_POINTER",
    0x80004005: "E_FAIL", 0x8000FFFF: "E_UNEXPECTED", 0x8007000E: "E_OUTOFMEMORY",
    0x80070057: "E_INVALIDARG", 0x80040110: "CLASS_E_NOAGGREGATION",
    0x80040111: "CLASS_E_CLASSNOTAVAILABLE", 0x80040150: "REGDB_E_READREGDB",
    0x80040151: "REGDB_E_WRITEREGDB", 0x80040154: "REGDB_E_CLASSNOTREG",
    0x800401F3: "CO_E_CLASSSTRING", 0x800401F8: "CO_E_DLLNOTFOUND",
    0x800401F9: "CO_E_ERRORINDLL", 0x800703F1: "E_REGISTRY_DAMAGED",
    0x80020001: "DISP_E_UNKNOWNINTERFACE", 0x80020003: "DISP_E_MEMBERNOTFOUND",
    0x80020004: "DISP_E_PARAMNOTFOUND", 0x80020005: "DISP_E_TYPEMISMATCH",
    0x80020006: "DISP_E_UNKNOWNNAME", 0x80020007: "DISP_E_NONAMEDARGS",
    0x8002000A: "DISP_E_OVERFLOW", 0x8002000E: "DISP_E_BADPARAMCOUNT",
    0x8002000F: "DISP_E_PARAMNOTOPTIONAL", 0x8002802B: "TYPE_E_ELEMENTNOTFOUND",
}


class HresultError(Exception):
    """A failed automation call; `hresult` is the code as an unsigned 32-bit number."""

    def __init__(self, hresult, what):
        self.hresult = hresult & 0xFFFFFFFF
        self.name = _HRESULT_NAMES.get(self.hresult, "HRESULT")
        super().__init__("%s: %s (0x%08X)" % (what, self.name, self.hresult))


class DispatchError(HresultError):
    """A failed Invoke; `argument` is the position of the argument at fault, or None."""

    def __init__(self, hresult, what, argument=None):
        super().__init__(hresult, what)
        self.argument = argument
        if argument is not None:
            self.args = ("%s, argument %d" % (self.args[0], argument + 1),)


def _check(hr, what):
    if hr < 0:
        raise HresultError(hr, what)


_UNSET = object()


class _Member:
    """One function of the interface: its kind and its parameters as (type, flags)."""

    def __init__(self, dispid, invkind, params, names):
        self.dispid = dispid
        self.invkind = invkind
        self.params = params
        self.names = names  # the parameters' names, as the type information gives them

    @property
    def inputs(self):
        return [p for p in self.params if p[1] & n.PARAMFLAG_FIN]

    @property
    def outputs(self):
        return [p for p in self.params
                if p[1] & n.PARAMFLAG_FOUT and not p[1] & n.PARAMFLAG_FRETVAL]


def _type_info(pointer):
    info = c_void_p()
    _check(n.vcall(pointer, 4, n.HRESULT, [c_uint32, c_uint32, POINTER(c_void_p)], 0, 0,
                   byref(info)), "GetTypeInfo")
    return info.value


def _describe(pointer):
    """The interface's name and its functions by DISPID and kind, from the type information."""
    info = _type_info(pointer)
    attr = POINTER(n.TYPEATTR)()
    _check(n.vcall(info, 3, n.HRESULT, [POINTER(POINTER(n.TYPEATTR))], byref(attr)),
           "GetTypeAttr")
    count = attr.contents.cFuncs
    n.vcall(info, 19, None, [POINTER(n.TYPEATTR)], attr)
    members = {}
    for index in range(count):
        desc = POINTER(n.FUNCDESC)()
        _check(n.vcall(info, 5, n.HRESULT, [c_uint32, POINTER(POINTER(n.FUNCDESC))], index,
                       byref(desc)), "GetFuncDesc")
        f = desc.contents
        params = []
        for i in range(f.cParams):
            e = f.lprgelemdescParam[i]
            vt = e.tdesc.vt
            if vt == n.VT_PTR:
                vt = ctypes.cast(e.tdesc.lptdesc, POINTER(n.TYPEDESC)).contents.vt
            params.append((vt, e.paramdesc.wParamFlags))
        names = (c_void_p * (len(params) + 1))()
        got = c_uint32()
        n.vcall(info, 7, n.HRESULT, [c_int32, POINTER(c_void_p), c_uint32, POINTER(c_uint32)],
                f.memid, names, len(params) + 1, byref(got))
        texts = [n.take_bstr(names[i]) for i in range(got.value)]
        members[(f.memid, f.invkind)] = _Member(f.memid, f.invkind, params, texts[1:])
        n.vcall(info, 20, None, [POINTER(n.FUNCDESC)], desc)
    name = c_void_p()
    _check(n.vcall(info, 12, n.HRESULT, [c_int32, POINTER(c_void_p), c_void_p, c_void_p,
                                         c_void_p], -1, byref(name), None, None, None),
           "GetDocumentation")
    return n.take_bstr(name.value), members


def _to_variant(value, target):
    """Fills `target` with a Python value; the variant then owns any string."""
    if value is None:
        target.vt = n.VT_EMPTY
    elif isinstance(value, bool):
        target.vt, target.boolVal = n.VT_BOOL, -1 if value else 0
    elif isinstance(value, int):
        if not -2**31 <= value < 2**31:
            raise OverflowError("%d does not fit a 32-bit argument" % value)
        target.vt, target.lVal = n.VT_I4, value
    elif isinstance(value, str):
        target.vt, target.bstrVal = n.VT_BSTR, n.alloc_bstr(value)
    else:
        raise TypeError("cannot pass %s to an automation call" % type(value).__name__)


def _from_variant(v):
    vt = v.vt
    if vt == n.VT_EMPTY:
        return None
    if vt == n.VT_I2:
        return v.iVal
    if vt == n.VT_I4:
        return v.lVal
    if vt == n.VT_INT:
        return v.intVal
    if vt == n.VT_BOOL:
        return v.boolVal != 0
    if vt == n.VT_BSTR:
        return n.bstr_text(v.bstrVal)
    raise TypeError("variant type %d is not understood here" % vt)


class Dispatch:
    """A component created by ProgID ("VelkorFTP.DIRIR"), called through IDispatch.

    The components are single-threaded: an object may be shared between threads, but its
    calls and property accesses take turns (each object holds a lock around every one of them);
    different objects run at the same time. An object is a live session: it cannot be copied
    or pickled (TypeError); create another one instead."""

    def __init__(self, prog_id):
        object.__setattr__(self, "_pointer", None)
        object.__setattr__(self, "_lock", threading.RLock())
        clsid = n.GUID()
        name = n.utf16(prog_id)
        _check(n.lib.velkor_CLSIDFromProgID(name, byref(clsid)), "CLSIDFromProgID(%r)" % prog_id)
        pointer = c_void_p()
        _check(n.lib.velkor_CoCreateInstance(byref(clsid), None, n.CLSCTX_INPROC_SERVER,
                                             byref(n.IID_IDispatch), byref(pointer)),
               "CoCreateInstance(%s)" % prog_id)
        object.__setattr__(self, "_pointer", pointer.value)
        interface, members = _describe(pointer.value)
        object.__setattr__(self, "_prog_id", prog_id)
        object.__setattr__(self, "_class_name", prog_id)
        object.__setattr__(self, "_interface", interface)
        object.__setattr__(self, "_members", members)
        object.__setattr__(self, "_ids", {})

    def __del__(self):
        pointer = getattr(self, "_pointer", None)
        if pointer:
            object.__setattr__(self, "_pointer", None)
            n.release(pointer)

    def _refuse_copy(self, *args):
        # A copy would share the interface pointer without a reference of its own, and a
        # pickle would carry a pointer into this process only.
        raise TypeError("a %s object is a live session and cannot be copied or pickled; "
                        "create another with velkorftp.Dispatch(%r)"
                        % (self._interface, self._prog_id))

    __copy__ = __deepcopy__ = __reduce__ = __reduce_ex__ = _refuse_copy

    def __repr__(self):
        return "<velkorftp.Dispatch %s (%s)>" % (self._prog_id, self._interface)

    def __dir__(self):
        return sorted(set(self._names()) | set(object.__dir__(self)))

    def _names(self):
        names = []
        for member in self._members.values():
            text = self._member_name(member.dispid)
            if text and text not in names:
                names.append(text)
        return names

    def _member_name(self, dispid):
        info = _type_info(self._pointer)
        names = (c_void_p * 1)()
        count = c_uint32()
        hr = n.vcall(info, 7, n.HRESULT, [c_int32, POINTER(c_void_p), c_uint32, POINTER(c_uint32)],
                     dispid, names, 1, byref(count))
        return n.take_bstr(names[0]) if hr >= 0 and count.value else None

    def _dispid(self, name):
        key = name.lower()
        if key not in self._ids:
            text = n.utf16(name)
            names = (c_void_p * 1)(ctypes.cast(text, c_void_p).value)
            dispid = c_int32()
            hr = n.vcall(self._pointer, 5, n.HRESULT,
                         [POINTER(n.GUID), POINTER(c_void_p), c_uint32, c_uint32, POINTER(c_int32)],
                         byref(n.IID_NULL), names, 1, 0, byref(dispid))
            if hr < 0:
                raise AttributeError("%s has no member %r" % (self._interface, name))
            self._ids[key] = dispid.value
        return self._ids[key]

    def _member(self, name, invkind):
        return self._members.get((self._dispid(name), invkind))

    def _invoke(self, dispid, flags, args, what, named_put=False):
        count = len(args)
        array = (n.VARIANT * max(count, 1))()
        # Automation takes the arguments last to first.
        for i, variant in enumerate(reversed(args)):
            ctypes.memmove(addressof(array[i]), addressof(variant), ctypes.sizeof(n.VARIANT))
        named = (c_int32 * 1)(n.DISPID_PROPERTYPUT)
        params = n.DISPPARAMS(array if count else None, named if named_put else None, count,
                              1 if named_put else 0)
        result = n.VARIANT()
        arg_err = c_uint32(0xFFFFFFFF)
        hr = n.vcall(self._pointer, 6, n.HRESULT,
                     [c_int32, POINTER(n.GUID), c_uint32, c_uint16, POINTER(n.DISPPARAMS),
                      POINTER(n.VARIANT), c_void_p, POINTER(c_uint32)],
                     dispid, byref(n.IID_NULL), 0, flags, byref(params), byref(result), None,
                     byref(arg_err))
        if hr < 0:
            position = None
            if arg_err.value != 0xFFFFFFFF and arg_err.value < count:
                position = count - 1 - arg_err.value
            raise DispatchError(hr, what, position)
        try:
            return _from_variant(result)
        finally:
            n.lib.velkor_VariantClear(byref(result))

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        with self._lock:
            getter = self._member(name, n.INVOKE_PROPERTYGET)
            if getter is not None:
                return self._invoke(getter.dispid, n.DISPATCH_PROPERTYGET, [], name)
            method = self._member(name, n.INVOKE_FUNC)
        if method is None:
            raise AttributeError("%s.%s cannot be read" % (self._interface, name))
        return lambda *args, **kwargs: self._locked_call(name, method, args, kwargs)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        with self._lock:
            setter = self._member(name, n.INVOKE_PROPERTYPUT)
            if setter is None:
                raise AttributeError("%s.%s cannot be set" % (self._interface, name))
            variant = n.VARIANT()
            _to_variant(value, variant)
            try:
                self._invoke(setter.dispid, n.DISPATCH_PROPERTYPUT, [variant], name,
                             named_put=True)
            finally:
                n.lib.velkor_VariantClear(byref(variant))

    def _locked_call(self, name, method, args, kwargs):
        with self._lock:
            return self._call(name, method, args, kwargs)

    def _call(self, name, method, args, kwargs):
        inputs = method.inputs
        if kwargs:
            # Named arguments are put in their places here, by the parameters' names.
            in_names = [method.names[i].lower() if i < len(method.names) else None
                        for i, p in enumerate(method.params) if p[1] & n.PARAMFLAG_FIN]
            slots = list(args) + [_UNSET] * (len(inputs) - len(args))
            for key, value in kwargs.items():
                if key.lower() not in in_names:
                    raise TypeError("%s has no parameter %r" % (name, key))
                at = in_names.index(key.lower())
                if at < len(args) or slots[at] is not _UNSET:
                    raise TypeError("%s got %r twice" % (name, key))
                slots[at] = value
            if _UNSET in slots:
                raise TypeError("%s: missing %s" % (name, in_names[slots.index(_UNSET)]))
            args = tuple(slots)
        if len(args) != len(inputs):
            raise TypeError("%s takes %d arguments (%d given)" % (name, len(inputs), len(args)))
        variants = []
        outs = []
        given = iter(args)
        try:
            for vt, flags in method.params:
                if flags & n.PARAMFLAG_FRETVAL:
                    continue  # the call's result
                variant = n.VARIANT()
                if flags & n.PARAMFLAG_FIN:
                    _to_variant(next(given), variant)
                else:
                    out = n.VARIANT()
                    outs.append(out)
                    variant.vt, variant.byref = n.VT_BYREF | n.VT_VARIANT, addressof(out)
                variants.append(variant)
            rc = self._invoke(method.dispid, n.DISPATCH_METHOD, variants, name)
            if not outs:
                return rc
            return (rc,) + tuple(_from_variant(out) for out in outs)
        finally:
            for variant in variants:
                if variant.vt != n.VT_BYREF | n.VT_VARIANT:
                    n.lib.velkor_VariantClear(byref(variant))
            for out in outs:
                n.lib.velkor_VariantClear(byref(out))
