"""Dispatch: a component created by ProgID and called late-bound through IDispatch."""
import ctypes
import threading
from ctypes import POINTER, addressof, byref, c_int32, c_uint16, c_uint32, c_void_p

from . import _native as n
from . import signatures, typeinfo
from .errors import HRESULT_NAMES, REGISTRY_HINTS, DispatchError, HresultError, ResultError
from .results import describe
from .values import from_variant, to_variant

_IDISPATCH_INVOKE = 6
_NO_ARGUMENT = 0xFFFFFFFF

# What to do when creation fails for want of a registration, by the failure's name.
_REGISTRATION_HINTS = {
    "CO_E_CLASSSTRING": "no class is registered as %(prog_id)r in %(registry)s",
    "REGDB_E_CLASSNOTREG": "the class of %(prog_id)r has no registration in %(registry)s",
    "CO_E_DLLNOTFOUND": "%(registry)s names a module for %(prog_id)r that is not there",
    "CO_E_ERRORINDLL": "%(registry)s names a module for %(prog_id)r that does not load",
}


def _creation_error(hr, what, prog_id):
    """The failure to create `prog_id`, saying what to do when a registration is missing or
    the registry cannot be used."""
    name = HRESULT_NAMES.get(hr & 0xFFFFFFFF)
    from . import classes, registry_path  # the package's own helpers, over the same library
    if name in REGISTRY_HINTS:
        try:
            return HresultError(hr, what, "%s: %s" % (registry_path(), REGISTRY_HINTS[name]))
        except HresultError:
            return HresultError(hr, what)  # no place for a registry: its own hint says so
    if name not in _REGISTRATION_HINTS:
        return HresultError(hr, what)
    known = [p for row in classes() if row[3] for p in row[1:3]]
    try:
        registry = registry_path()
    except HresultError:
        registry = "the registry"  # itself out of reach: the failure says why
    text = _REGISTRATION_HINTS[name] % {"prog_id": prog_id, "registry": registry}
    if name == "CO_E_CLASSSTRING" and prog_id.lower() not in [p.lower() for p in known]:
        hint = ("%s; the VelkorFTP classes are %s; another module's classes are registered "
                "with `velkorftp-regsvr register MODULE`" % (text, ", ".join(known)))
    else:
        hint = ("%s: register the module with `velkorftp-regsvr register %s` (or call "
                "velkorftp.register())" % (text, n.library_path()))
    return HresultError(hr, what, hint)


def _create(prog_id):
    if not isinstance(prog_id, str):
        raise TypeError("Dispatch takes a ProgID as str, not %s" % type(prog_id).__name__)
    clsid = n.GUID()
    name = n.utf16(prog_id)
    hr = n.library().velkor_CLSIDFromProgID(name, byref(clsid))
    if hr < 0:
        raise _creation_error(hr, "CLSIDFromProgID(%r)" % prog_id, prog_id)
    pointer = c_void_p()
    hr = n.library().velkor_CoCreateInstance(byref(clsid), None, n.CLSCTX_INPROC_SERVER,
                                             byref(n.IID_IDispatch), byref(pointer))
    if hr < 0:
        raise _creation_error(hr, "CoCreateInstance(%s)" % prog_id, prog_id)
    return pointer.value


def _invoke(pointer, dispid, flags, variants, what, named_put=False):
    """IDispatch::Invoke with `variants` in the order of the parameters."""
    count = len(variants)
    array = (n.VARIANT * max(count, 1))()
    # Automation takes the arguments last to first.
    for i, variant in enumerate(reversed(variants)):
        ctypes.memmove(addressof(array[i]), addressof(variant), ctypes.sizeof(n.VARIANT))
    named = (c_int32 * 1)(n.DISPID_PROPERTYPUT)
    params = n.DISPPARAMS(array if count else None, named if named_put else None, count,
                          1 if named_put else 0)
    result = n.VARIANT()
    arg_err = c_uint32(_NO_ARGUMENT)
    hr = n.vcall(pointer, _IDISPATCH_INVOKE, n.HRESULT,
                 [c_int32, POINTER(n.GUID), c_uint32, c_uint16, POINTER(n.DISPPARAMS),
                  POINTER(n.VARIANT), c_void_p, POINTER(c_uint32)],
                 dispid, byref(n.IID_NULL), 0, flags, byref(params), byref(result), None,
                 byref(arg_err))
    if hr < 0:
        position = None
        if arg_err.value != _NO_ARGUMENT and arg_err.value < count:
            position = count - 1 - arg_err.value
        raise DispatchError(hr, what, position)
    try:
        return from_variant(result, what)
    finally:
        n.library().velkor_VariantClear(byref(result))


def _by_declared_name(member, sig, kwargs):
    """Keyword arguments renamed to the parameters' declared names (matched without regard to
    case, as automation matches them)."""
    declared = {name.lower(): name for name in sig.parameters}
    renamed = {}
    for key, value in kwargs.items():
        name = declared.get(key.lower(), key)
        if name in renamed:
            raise TypeError("%s got %s twice" % (member.name, name))
        renamed[name] = value
    return renamed


class Dispatch:
    """A component created by ProgID: velkorftp.Dispatch("VelkorFTP.DIRIR").

    Properties are attributes and methods are calls, both matched without regard to case.
    A method returns its result code (0 is success), followed by its [out] values in a tuple
    when it has any. With raise_on_error=True a result code other than 0 raises ResultError
    instead, and a method returns None, its one [out] value, or a tuple of several.

    close(), or leaving a `with` block, logs out a session that is still logged in (its result
    code is not looked at) and releases the object; using it afterwards raises ValueError.

    The components are single-threaded: an object may be shared between threads, but its
    calls and property accesses take turns (each object holds a lock around every one of them);
    different objects run at the same time. An object is a live session: it cannot be copied
    or pickled (TypeError); create another one instead."""

    _kinds = {}  # (interface name, raises) -> the class of such objects

    def __init_subclass__(cls, interface=None, raises=False, **kwargs):
        super().__init_subclass__(**kwargs)
        if interface is not None:
            Dispatch._kinds[(interface, raises)] = cls

    def __new__(cls, prog_id, raise_on_error=False):
        if cls is not Dispatch:
            raise TypeError("create components with velkorftp.Dispatch(prog_id)")
        pointer = _create(prog_id)
        try:
            interface = typeinfo.describe(pointer)
        except BaseException:
            n.release(pointer)
            raise
        raises = bool(raise_on_error)
        self = object.__new__(Dispatch._kinds.get((interface.name, raises), Dispatch))
        for name, value in (("_pointer", pointer), ("_lock", threading.RLock()),
                            ("_prog_id", prog_id), ("_interface", interface),
                            ("_raises", raises)):
            object.__setattr__(self, name, value)
        return self

    def __init__(self, prog_id, raise_on_error=False):
        pass  # made whole by __new__

    def __del__(self):
        # Dropped without close(): released, nothing sent (a component sends nothing when it
        # ends).
        pointer = self.__dict__.get("_pointer")
        if pointer:
            object.__setattr__(self, "_pointer", None)
            n.release(pointer)

    @property
    def prog_id(self):
        """The ProgID the object was created by."""
        return self._prog_id

    @property
    def closed(self):
        return not self._pointer

    def close(self):
        """Logs out a session that is still logged in (its result code is not looked at) and
        releases the object. Closing a closed object does nothing."""
        with self._lock:
            pointer = self._pointer
            if not pointer:
                return
            try:
                logout = self._interface.find("Logout", n.INVOKE_FUNC)
                if logout is not None:
                    self._run(logout, [])
            finally:
                object.__setattr__(self, "_pointer", None)
                n.release(pointer)

    def __enter__(self):
        self._ensure_open()
        return self

    def __exit__(self, *exc):
        self.close()

    def _refuse_copy(self, *args):
        # A copy would share the interface pointer without a reference of its own, and a
        # pickle would carry a pointer into this process only.
        raise TypeError("an %s object is a live session and cannot be copied or pickled; "
                        "create another with velkorftp.Dispatch(%r)"
                        % (self._interface.name, self._prog_id))

    __copy__ = __deepcopy__ = __reduce__ = __reduce_ex__ = _refuse_copy

    def __repr__(self):
        return "<velkorftp.%s %s (%s)%s>" % (type(self).__name__, self._prog_id,
                                            self._interface.name,
                                            " closed" if self.closed else "")

    def __dir__(self):
        return sorted(set(self._interface.names()) | set(object.__dir__(self)))

    def _ensure_open(self):
        if not self._pointer:
            raise ValueError("the %s object is closed" % self._interface.name)

    def __getattr__(self, name):
        if name.startswith("_"):
            raise AttributeError(name)
        getter = self._interface.find(name, n.INVOKE_PROPERTYGET)
        if getter is not None:
            with self._lock:
                self._ensure_open()
                return _invoke(self._pointer, getter.dispid, n.DISPATCH_PROPERTYGET, [],
                               getter.name)
        method = self._interface.find(name, n.INVOKE_FUNC)
        if method is None:
            raise AttributeError("%s.%s cannot be read" % (self._interface.name, name))
        return self._bound(method)

    def __setattr__(self, name, value):
        if name.startswith("_"):
            object.__setattr__(self, name, value)
            return
        setter = self._interface.find(name, n.INVOKE_PROPERTYPUT)
        if setter is None:
            raise AttributeError("%s.%s cannot be set" % (self._interface.name, name))
        variant = n.VARIANT()
        to_variant(value, setter.params[0].vt, setter.name, setter.name, variant)
        try:
            with self._lock:
                self._ensure_open()
                _invoke(self._pointer, setter.dispid, n.DISPATCH_PROPERTYPUT, [variant],
                        setter.name, named_put=True)
        finally:
            n.library().velkor_VariantClear(byref(variant))

    def _bound(self, method):
        """The method as a function that knows its signature and help text."""
        sig = signatures.signature(method, self._raises)

        def call(*args, **kwargs):
            try:
                given = sig.bind(*args, **_by_declared_name(method, sig, kwargs)).arguments
            except TypeError as error:
                raise TypeError("%s: %s" % (method.name, error)) from None
            return self._call(method, [given[p.name] for p in method.inputs])

        call.__name__ = method.name
        call.__qualname__ = "%s.%s" % (type(self).__name__, method.name)
        call.__doc__ = signatures.docstring(method, self._raises)
        call.__signature__ = sig
        return call

    def _call(self, method, values):
        rc, outputs = self._run(method, values)
        if not self._raises:
            return (rc,) + tuple(outputs) if outputs else rc
        if rc != 0:
            raise ResultError(rc, describe(rc, self), method.name)
        return None if not outputs else outputs[0] if len(outputs) == 1 else tuple(outputs)

    def _run(self, method, values):
        """Invokes `method` with its inputs; its result code and its [out] values."""
        variants, outs = [], []
        given = iter(values)
        try:
            for param in method.params:
                if param.is_retval:
                    continue  # the call's result
                variant = n.VARIANT()
                variants.append(variant)
                if param.is_input:
                    to_variant(next(given), param.vt, param.name,
                               "%s: %s" % (method.name, param.name), variant)
                else:
                    out = n.VARIANT()
                    outs.append(out)
                    variant.vt, variant.byref = n.VT_BYREF | n.VT_VARIANT, addressof(out)
            with self._lock:
                self._ensure_open()
                rc = _invoke(self._pointer, method.dispid, n.DISPATCH_METHOD, variants,
                             method.name)
            return rc, [from_variant(out) for out in outs]
        finally:
            for variant in variants:
                if variant.vt != n.VT_BYREF | n.VT_VARIANT:
                    n.library().velkor_VariantClear(byref(variant))
            for out in outs:
                n.library().velkor_VariantClear(byref(out))


class DIRIR(Dispatch, interface="IVKFTP"):
    """The FTP client (interface IVKFTP): its methods return their result code first."""


class DIRIRProxy(Dispatch, interface="IVKFTPProxy"):
    """FTP through an HTTP proxy (interface IVKFTPProxy): its methods return their result
    code first."""


class DIRIRSiteToSite(Dispatch, interface="IVKFTPSiteToSite"):
    """Copies between two FTP servers (interface IVKFTPSiteToSite): its methods return their
    result code first."""


class RaisingDIRIR(Dispatch, interface="IVKFTP", raises=True):
    """The FTP client (interface IVKFTP), made with raise_on_error=True."""


class RaisingDIRIRProxy(Dispatch, interface="IVKFTPProxy", raises=True):
    """FTP through an HTTP proxy (interface IVKFTPProxy), made with raise_on_error=True."""


class RaisingDIRIRSiteToSite(Dispatch, interface="IVKFTPSiteToSite", raises=True):
    """Copies between two FTP servers (interface IVKFTPSiteToSite), made with
    raise_on_error=True."""
