"""Python values to and from automation variants, judged by the declared type and name of the
parameter or property that takes them."""
import os
import re

from . import _native as n

INTEGER_TYPES = (n.VT_I2, n.VT_I4, n.VT_INT)
_PATH_NAME = re.compile(r"(Path|Dir|Folder|File)(Name)?$")
_PORT_NAME = re.compile(r"Port$", re.I)
_PORTS = range(0, 65536)


def takes_path(name):
    """Whether a string parameter or property of this name is a local or remote path
    (strLocalFilePath, strRemoteDir, DirName, LocalPath; not strRemoteFiles, a list)."""
    return bool(_PATH_NAME.search(name))


def is_port(name):
    return bool(_PORT_NAME.search(name))


def _valid_text(value, where):
    """`value`, or UnicodeEncodeError naming the argument when it holds a lone surrogate: what
    os.fsdecode and os.listdir make of a name whose bytes are not UTF-8, which the component,
    taking text, cannot be given."""
    try:
        value.encode("utf-16-le")
    except UnicodeEncodeError as error:
        raise UnicodeEncodeError(
            error.encoding, error.object, error.start, error.end,
            "%s holds %r, no character: a name whose bytes are not UTF-8 (as os.fsdecode gives "
            "it) cannot be passed" % (where, error.object[error.start:error.end])) from None
    return value


def _text(value, name, where):
    if takes_path(name) and isinstance(value, os.PathLike):
        value = os.fspath(value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s takes str, not %s: decode the bytes first (the component "
                        "converts text to UTF-8 itself)" % (where, type(value).__name__))
    if not isinstance(value, str):
        kinds = "str or os.PathLike" if takes_path(name) else "str"
        raise TypeError("%s takes %s, not %s" % (where, kinds, type(value).__name__))
    return _valid_text(value, where)


def _integer(value, vt, name, where):
    if not isinstance(value, int):  # True and False are 1 and 0
        raise TypeError("%s takes int, not %s" % (where, type(value).__name__))
    value = int(value)
    if is_port(name):
        if value not in _PORTS:
            raise ValueError("%s takes a port number from 0 to 65535, not %d" % (where, value))
        if vt == n.VT_I2 and value > 0x7FFF:
            value -= 0x10000  # a short carries the port's 16 bits
    if not -2**31 <= value < 2**31:
        raise OverflowError("%s: %d does not fit a 32-bit argument" % (where, value))
    return value


def to_variant(value, vt, name, where, target):
    """Fills `target` for a parameter or property `name` of type `vt`; the variant then owns
    any string. `where` names the parameter in messages ("Login: strHostIP")."""
    if vt == n.VT_BSTR:
        target.vt, target.bstrVal = n.VT_BSTR, n.alloc_bstr(_text(value, name, where))
    elif vt in INTEGER_TYPES:
        # Sent as a long: Invoke narrows it to the declared type and refuses what does not fit.
        target.vt, target.lVal = n.VT_I4, _integer(value, vt, name, where)
    elif vt == n.VT_BOOL and isinstance(value, bool):
        target.vt, target.boolVal = n.VT_BOOL, -1 if value else 0
    elif isinstance(value, (bytes, bytearray, memoryview)):
        raise TypeError("%s: bytes cannot be passed; decode them first" % where)
    elif value is None:
        target.vt = n.VT_EMPTY
    elif isinstance(value, int):
        target.vt, target.lVal = n.VT_I4, _integer(value, n.VT_I4, name, where)
    elif isinstance(value, str):
        target.vt, target.bstrVal = n.VT_BSTR, n.alloc_bstr(_valid_text(value, where))
    else:
        raise TypeError("%s: cannot pass %s to an automation call"
                        % (where, type(value).__name__))


def from_variant(v, name=""):
    vt = v.vt
    if vt == n.VT_EMPTY:
        return None
    if vt == n.VT_I2:
        # A port in a short reads back as the number it was set to.
        return v.iVal & 0xFFFF if is_port(name) else v.iVal
    if vt == n.VT_I4:
        return v.lVal
    if vt == n.VT_INT:
        return v.intVal
    if vt == n.VT_BOOL:
        return v.boolVal != 0
    if vt == n.VT_BSTR:
        return n.bstr_text(v.bstrVal)
    raise TypeError("variant type %d is not understood here" % vt)
