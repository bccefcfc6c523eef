"""What an object's type information says about its interface: its name, help string and
members, each with its parameters' names, types and directions."""
import ctypes
import threading
from ctypes import POINTER, byref, c_int32, c_uint32, c_void_p

from . import _native as n
from .errors import check

# ITypeInfo's slots, in the classic order.
_GET_TYPE_ATTR, _GET_FUNC_DESC, _GET_NAMES, _GET_DOCUMENTATION = 3, 5, 7, 12
_RELEASE_TYPE_ATTR, _RELEASE_FUNC_DESC = 19, 20
_MEMBERID_NIL = -1


class Param:
    """One parameter: its name, its automation type (VT_*, pointers followed) and its flags."""

    def __init__(self, name, vt, flags):
        self.name, self.vt, self.flags = name, vt, flags

    @property
    def is_input(self):
        return bool(self.flags & n.PARAMFLAG_FIN)

    @property
    def is_output(self):
        return bool(self.flags & n.PARAMFLAG_FOUT) and not self.flags & n.PARAMFLAG_FRETVAL

    @property
    def is_retval(self):
        return bool(self.flags & n.PARAMFLAG_FRETVAL)


class Member:
    """One function of the interface: a method, a property get or a property put."""

    def __init__(self, name, dispid, invkind, params, help_text):
        self.name, self.dispid, self.invkind = name, dispid, invkind
        self.params, self.help = params, help_text

    @property
    def inputs(self):
        return [p for p in self.params if p.is_input]

    @property
    def outputs(self):
        return [p for p in self.params if p.is_output]

    @property
    def retval(self):
        return next((p for p in self.params if p.is_retval), None)


class Interface:
    """An interface's name and help string, and its members by name (without regard to case)
    and kind."""

    def __init__(self, name, help_text, members):
        self.name, self.help, self.members = name, help_text, members
        self._by_name = {(m.name.lower(), m.invkind): m for m in members}

    def find(self, name, invkind):
        return self._by_name.get((name.lower(), invkind))

    def names(self):
        return list(dict.fromkeys(m.name for m in self.members))


def _documentation(info, memid):
    name, doc = c_void_p(), c_void_p()
    check(n.vcall(info, _GET_DOCUMENTATION, n.HRESULT,
                  [c_int32, POINTER(c_void_p), POINTER(c_void_p), c_void_p, c_void_p],
                  memid, byref(name), byref(doc), None, None), "GetDocumentation")
    return n.take_bstr(name.value), n.take_bstr(doc.value)


def _names(info, memid, count):
    names = (c_void_p * count)()
    got = c_uint32()
    check(n.vcall(info, _GET_NAMES, n.HRESULT,
                  [c_int32, POINTER(c_void_p), c_uint32, POINTER(c_uint32)],
                  memid, names, count, byref(got)), "GetNames")
    return [n.take_bstr(names[i]) for i in range(got.value)]


def _member(info, index):
    desc = POINTER(n.FUNCDESC)()
    check(n.vcall(info, _GET_FUNC_DESC, n.HRESULT, [c_uint32, POINTER(POINTER(n.FUNCDESC))],
                  index, byref(desc)), "GetFuncDesc")
    try:
        f = desc.contents
        types = []
        for i in range(f.cParams):
            e = f.lprgelemdescParam[i]
            vt = e.tdesc.vt
            if vt == n.VT_PTR:
                vt = ctypes.cast(e.tdesc.lptdesc, POINTER(n.TYPEDESC)).contents.vt
            types.append((vt, e.paramdesc.wParamFlags))
        names = _names(info, f.memid, len(types) + 1)
        # A parameter the type information leaves unnamed is named by its position.
        names += ["arg%d" % (i + 1) for i in range(len(names) - 1, len(types))]
        params = [Param(name, vt, flags) for name, (vt, flags) in zip(names[1:], types)]
        _, help_text = _documentation(info, f.memid)
        return Member(names[0], f.memid, f.invkind, params, help_text)
    finally:
        n.vcall(info, _RELEASE_FUNC_DESC, None, [POINTER(n.FUNCDESC)], desc)


def _type_guid_and_count(info):
    attr = POINTER(n.TYPEATTR)()
    check(n.vcall(info, _GET_TYPE_ATTR, n.HRESULT, [POINTER(POINTER(n.TYPEATTR))], byref(attr)),
          "GetTypeAttr")
    try:
        return str(attr.contents.guid), attr.contents.cFuncs
    finally:
        n.vcall(info, _RELEASE_TYPE_ATTR, None, [POINTER(n.TYPEATTR)], attr)


_read_before = {}
_reading = threading.Lock()


def describe(pointer):
    """The interface of the IDispatch at `pointer`, read once per interface identifier."""
    info = c_void_p()
    check(n.vcall(pointer, 4, n.HRESULT, [c_uint32, c_uint32, POINTER(c_void_p)], 0, 0,
                  byref(info)), "GetTypeInfo")
    try:
        return describe_type_info(info.value)
    finally:
        n.release(info.value)


def describe_type_info(info):
    """The interface an ITypeInfo at `info` describes (an event interface too), read once per
    interface identifier; `info` stays the caller's."""
    guid, count = _type_guid_and_count(info)
    with _reading:
        if guid not in _read_before:
            members = [_member(info, index) for index in range(count)]
            name, help_text = _documentation(info, _MEMBERID_NIL)
            _read_before[guid] = Interface(name, help_text, members)
        return _read_before[guid]
