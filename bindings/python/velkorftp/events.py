"""DispatchWithEvents: a component whose events call the methods of a handler class.

    class Progress:
        def OnTransferProgress(self, path, done, total):
            print(path, done, total)   # total is -1 when unknown
            return False               # True cancels the transfer (result code 180)

        def OnItemDone(self, path, result):
            print(path, result)

    ftp = velkorftp.DispatchWithEvents("VelkorFTP.DIRIR", Progress)

The object is both the component and a `Progress`: its class derives from the component's
class and from the handler class, whose __init__ (if it has one) is called without arguments
once the events are connected; a name that is no property of the component is an attribute
of the handler's own. An event calls the handler's method "On" + the event's name
with the event's inputs; an event that has an in/out VARIANT_BOOL (TransferProgress's
pbCancel) takes the method's return value there, so a true return cancels. A method the
handler lacks lets the event pass. Events come on the thread that made the call, inside it;
calls into the component from a handler are refused (HresultError). An exception raised in a
handler is printed to stderr and otherwise ignored, as the component ignores a failing sink.
Ctrl-C during a call cancels the transfer under way at its next report, and raises
KeyboardInterrupt once the call has returned (a DIRIR session stays usable and a cancelled
download keeps its part for ResumeDownloadFile; DIRIRProxy removes the file the call was making).
disconnect_events() stops the events and keeps the object, also from inside a handler;
close(), or leaving a `with` block, disconnects the events first.
"""
from __future__ import annotations

import ctypes
import signal
import sys
import threading
import traceback
import weakref
from ctypes import CFUNCTYPE, POINTER, Structure, byref, c_int16, c_int32, c_uint16, c_uint32
from ctypes import c_void_p
from typing import Any

from . import _native as n
from . import typeinfo
from .dispatch import Dispatch
from .errors import check

IID_IUnknown = n.GUID.parse("00000000-0000-0000-C000-000000000046")
IID_IProvideClassInfo2 = n.GUID.parse("A6BC3AC0-DBAA-11CE-9DE3-00AA004BB851")
IID_IConnectionPointContainer = n.GUID.parse("B196B284-BAB4-101A-B69C-00AA00341D07")

_S_OK, _E_NOINTERFACE, _E_NOTIMPL = 0, -2147467262, -2147467263
_DISP_E_MEMBERNOTFOUND, _DISP_E_EXCEPTION = -2147352573, -2147352567
_VT_R8, _VARIANT_TRUE = 5, -1
_GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1
# Slots: IProvideClassInfo2::GetGUID, IDispatch::GetTypeInfo, ITypeInfo::GetContainingTypeLib,
# ITypeLib::GetTypeInfoOfGuid, IConnectionPointContainer::FindConnectionPoint,
# IConnectionPoint::Advise and Unadvise.
_GET_GUID, _GET_TYPE_INFO, _CONTAINING_LIB, _INFO_OF_GUID = 4, 4, 18, 6
_FIND_POINT, _ADVISE, _UNADVISE = 4, 5, 6

_QueryInterface = CFUNCTYPE(n.HRESULT, c_void_p, POINTER(n.GUID), POINTER(c_void_p))
_Count = CFUNCTYPE(c_uint32, c_void_p)
_GetTypeInfoCount = CFUNCTYPE(n.HRESULT, c_void_p, POINTER(c_uint32))
_GetTypeInfo = CFUNCTYPE(n.HRESULT, c_void_p, c_uint32, c_uint32, POINTER(c_void_p))
_GetIDsOfNames = CFUNCTYPE(n.HRESULT, c_void_p, POINTER(n.GUID), c_void_p, c_uint32, c_uint32,
                           POINTER(c_int32))
_Invoke = CFUNCTYPE(n.HRESULT, c_void_p, c_int32, POINTER(n.GUID), c_uint32, c_uint16,
                    POINTER(n.DISPPARAMS), POINTER(n.VARIANT), c_void_p, POINTER(c_uint32))


class _VTable(Structure):
    _fields_ = [("QueryInterface", _QueryInterface), ("AddRef", _Count), ("Release", _Count),
                ("GetTypeInfoCount", _GetTypeInfoCount), ("GetTypeInfo", _GetTypeInfo),
                ("GetIDsOfNames", _GetIDsOfNames), ("Invoke", _Invoke)]


class _Object(Structure):
    _fields_ = [("vtable", POINTER(_VTable))]


def _same(a, b):
    return bytes(a) == bytes(b)


def _argument(variant):
    """An event's input as Python: text, a whole number of bytes or a count."""
    vt = variant.vt
    if vt == n.VT_BSTR:
        return n.bstr_text(variant.bstrVal)
    if vt == _VT_R8:
        value = variant.dblVal
        return int(value) if value == int(value) else value
    if vt in (n.VT_I4, n.VT_INT):
        return variant.lVal
    if vt == n.VT_I2:
        return variant.iVal
    if vt == n.VT_BOOL:
        return variant.boolVal != 0
    return None


class _Sink:
    """An IDispatch made of ctypes callbacks that hands each event to the handler's method.
    It holds the object weakly: the component holds the sink until Unadvise, and the object
    disconnects it when it is closed or dropped."""

    def __init__(self, owner, events, events_iid):
        self._owner = weakref.ref(owner)
        self._events = {m.dispid: m for m in events.members}
        self._iid = events_iid
        self._refs = 0
        self._vtable = _VTable(_QueryInterface(self._query), _Count(self._add_ref),
                               _Count(self._release), _GetTypeInfoCount(self._type_info_count),
                               _GetTypeInfo(self._type_info), _GetIDsOfNames(self._ids),
                               _Invoke(self._invoke))
        self._object = _Object(ctypes.pointer(self._vtable))

    @property
    def pointer(self):
        return ctypes.addressof(self._object)

    def _query(self, this, iid, out):
        wanted = iid.contents
        if any(_same(wanted, known) for known in (IID_IUnknown, n.IID_IDispatch, self._iid)):
            out[0] = this
            self._refs += 1
            return _S_OK
        out[0] = None
        return _E_NOINTERFACE

    def _add_ref(self, this):
        self._refs += 1
        return self._refs

    def _release(self, this):
        self._refs = max(self._refs - 1, 0)
        return self._refs

    def _type_info_count(self, this, count):
        count[0] = 0
        return _S_OK

    def _type_info(self, this, index, lcid, out):
        out[0] = None
        return _E_NOTIMPL

    def _ids(self, this, iid, names, count, lcid, ids):
        return _E_NOTIMPL

    def _invoke(self, this, dispid, iid, lcid, flags, params, result, excepinfo, arg_err):
        event = self._events.get(dispid)
        owner = self._owner()
        if event is None or owner is None or not params:
            return _DISP_E_MEMBERNOTFOUND
        p = params.contents
        if p.cArgs != len(event.params):
            return _DISP_E_MEMBERNOTFOUND
        inputs, flag = [], None
        for i, param in enumerate(event.params):
            variant = p.rgvarg[p.cArgs - 1 - i]  # last argument first
            if param.is_output:
                if variant.vt == n.VT_BYREF | n.VT_BOOL:
                    flag = ctypes.cast(variant.byref, POINTER(c_int16))
            else:
                inputs.append(_argument(variant))
        answer = False
        handler = getattr(owner, "On" + event.name, None)
        if handler is not None:
            owner.__dict__["_delivering"] = owner.__dict__.get("_delivering", 0) + 1
            try:
                answer = handler(*inputs)
            except BaseException:  # a host's fault: shown, never carried into the component
                print("Exception in %s.On%s (ignored):" % (type(owner).__name__, event.name),
                      file=sys.stderr)
                traceback.print_exc()
                if not owner.__dict__.get("_interrupted"):
                    return _DISP_E_EXCEPTION
            finally:
                owner.__dict__["_delivering"] -= 1
        # A Ctrl-C during the call cancels the transfer at its next report, whatever the
        # handler says.
        if flag is not None and (answer or owner.__dict__.get("_interrupted")):
            flag[0] = _VARIANT_TRUE
        return _S_OK


class _InterruptAfterTheCall:
    """Holds back Ctrl-C (SIGINT) while a call of an object with events runs on the main thread.
    Python would raise KeyboardInterrupt inside whichever of the sink's callbacks runs next,
    where ctypes can only print and drop it, and the transfer would go on to its end. Instead
    the signal is noted (the transfer under way is then cancelled at its next report), and the
    handler that was installed runs once the call has returned: by default it raises
    KeyboardInterrupt there. Handlers other than Python functions (SIG_IGN, SIG_DFL) are left as
    they are."""

    def __init__(self, owner):
        self._owner = owner
        self._previous = None
        self._frames = []

    def __enter__(self):
        if threading.current_thread() is not threading.main_thread():
            return self  # Python runs signal handlers on the main thread only
        previous = signal.getsignal(signal.SIGINT)
        if callable(previous):
            self._previous = previous
            signal.signal(signal.SIGINT, self._note)
        return self

    def _note(self, signum, frame):
        self._frames.append(frame)
        self._owner.__dict__["_interrupted"] = True

    def __exit__(self, *exc):
        if self._previous is None:
            return False
        signal.signal(signal.SIGINT, self._previous)
        if self._frames:
            self._owner.__dict__.pop("_interrupted", None)
            self._previous(signal.SIGINT, self._frames[0])
        return False


def _events_of(pointer):
    """The component's event interface: its identifier and its description."""
    info2 = c_void_p()
    check(n.vcall(pointer, 0, n.HRESULT, [POINTER(n.GUID), POINTER(c_void_p)],
                  byref(IID_IProvideClassInfo2), byref(info2)), "IProvideClassInfo2")
    try:
        iid = n.GUID()
        check(n.vcall(info2.value, _GET_GUID, n.HRESULT, [c_uint32, POINTER(n.GUID)],
                      _GUIDKIND_DEFAULT_SOURCE_DISP_IID, byref(iid)), "GetGUID")
    finally:
        n.release(info2.value)
    own, library, events = c_void_p(), c_void_p(), c_void_p()
    check(n.vcall(pointer, _GET_TYPE_INFO, n.HRESULT, [c_uint32, c_uint32, POINTER(c_void_p)],
                  0, 0, byref(own)), "GetTypeInfo")
    try:
        check(n.vcall(own.value, _CONTAINING_LIB, n.HRESULT, [POINTER(c_void_p), c_void_p],
                      byref(library), None), "GetContainingTypeLib")
        check(n.vcall(library.value, _INFO_OF_GUID, n.HRESULT,
                      [POINTER(n.GUID), POINTER(c_void_p)], byref(iid), byref(events)),
              "GetTypeInfoOfGuid")
        return iid, typeinfo.describe_type_info(events.value)
    finally:
        for held in (events, library, own):
            n.release(held.value)


class _Connection:
    """A sink advised to the component's connection point, until disconnect()."""

    def __init__(self, pointer, sink, iid):
        container, point = c_void_p(), c_void_p()
        check(n.vcall(pointer, 0, n.HRESULT, [POINTER(n.GUID), POINTER(c_void_p)],
                      byref(IID_IConnectionPointContainer), byref(container)),
              "IConnectionPointContainer")
        try:
            check(n.vcall(container.value, _FIND_POINT, n.HRESULT,
                          [POINTER(n.GUID), POINTER(c_void_p)], byref(iid), byref(point)),
                  "FindConnectionPoint")
        finally:
            n.release(container.value)
        cookie = c_uint32()
        try:
            check(n.vcall(point.value, _ADVISE, n.HRESULT, [c_void_p, POINTER(c_uint32)],
                          sink.pointer, byref(cookie)), "Advise")
        except BaseException:
            n.release(point.value)
            raise
        self.sink, self._point, self._cookie = sink, point.value, cookie.value

    def disconnect(self):
        point, self._point = self._point, None
        if point:
            try:
                n.vcall(point, _UNADVISE, n.HRESULT, [c_uint32], self._cookie)
            finally:
                n.release(point)


class _WithEvents:
    """Put before the component's class: its events are disconnected before it is released, and
    a name that is no property of the component is an attribute of the handler's own."""

    def __setattr__(self, name, value):
        if not name.startswith("_") and self._interface.find(name, n.INVOKE_PROPERTYPUT) is None:
            object.__setattr__(self, name, value)
            return
        super().__setattr__(name, value)

    def _run(self, method, values):
        with _InterruptAfterTheCall(self):
            return super()._run(method, values)

    def disconnect_events(self):
        """Stops the events for good: no handler method is called after this, the object works
        on. Also inside a handler (the event then ends for this handler alone)."""
        with self._lock:
            connection = self.__dict__.get("_connection")
            if connection is not None:
                connection.disconnect()  # the sink itself lives on with the object

    def close(self):
        # The call that fires the event is still running on this object.
        if self.__dict__.get("_delivering"):
            raise RuntimeError("close() cannot be called from inside one of the object's events")
        with self._lock:
            connection = self.__dict__.get("_connection")
            if connection is not None:
                connection.disconnect()
            super().close()

    def __del__(self):
        connection = self.__dict__.get("_connection")
        if connection is not None and self.__dict__.get("_pointer"):
            connection.disconnect()
        super().__del__()


_combined = {}


def DispatchWithEvents(prog_id: str, handler: type, raise_on_error: bool = False) -> Any:
    """The component `prog_id` with its events connected to the methods of `handler` (a class).
    See the module's documentation."""
    if not isinstance(handler, type):
        raise TypeError("DispatchWithEvents takes the handler's class, not %s"
                        % type(handler).__name__)
    component = Dispatch(prog_id, raise_on_error)
    try:
        iid, events = _events_of(component._pointer)
        kind = (type(component), handler)
        if kind not in _combined:
            _combined[kind] = type("%sWithEvents" % handler.__name__,
                                   (_WithEvents, type(component), handler), {})
        component.__class__ = _combined[kind]
        object.__setattr__(component, "_connection",
                           _Connection(component._pointer, _Sink(component, events, iid), iid))
    except BaseException:
        component.close()
        raise
    if handler.__init__ is not object.__init__:
        handler.__init__(component)
    return component
