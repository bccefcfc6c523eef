"""Python signatures, types and help texts of the members, from the type information: used by
the objects at run time (help(), inspect.signature) and by the stub generator."""
import inspect
import os
import typing

from . import _native as n
from .values import INTEGER_TYPES, takes_path


class Type(typing.NamedTuple):
    """One Python type both as an annotation object and as stub text."""
    runtime: object
    text: str


STR = Type(str, "str")
PATH = Type(typing.Union[str, os.PathLike], "str | os.PathLike[str]")
INT = Type(int, "int")
BOOL = Type(bool, "bool")
TEXT_OR_NONE = Type(typing.Optional[str], "str | None")
ANY = Type(typing.Any, "Any")
NONE = Type(None, "None")


def value_type(vt, name, taking, raising=False):
    """The type of a value of automation type `vt` named `name`; `taking` when the component
    takes it. A variant output is a string, left empty (None) when the call fails."""
    if vt == n.VT_BSTR:
        return PATH if taking and takes_path(name) else STR
    if vt in INTEGER_TYPES:
        return INT
    if vt == n.VT_BOOL:
        return BOOL
    if vt == n.VT_VARIANT and not taking:
        return STR if raising else TEXT_OR_NONE
    return ANY


def _tuple(types):
    return Type(typing.Tuple[tuple(t.runtime for t in types)],
                "tuple[%s]" % ", ".join(t.text for t in types))


def return_type(member, raising):
    """Result code first, then the outputs; with raising, the outputs alone (one bare)."""
    outputs = [value_type(p.vt, p.name, False, raising) for p in member.outputs]
    if raising:
        return NONE if not outputs else outputs[0] if len(outputs) == 1 else _tuple(outputs)
    return INT if not outputs else _tuple([INT] + outputs)


def parameters(member):
    """(name, type) of each input, in order."""
    return [(p.name, value_type(p.vt, p.name, True)) for p in member.inputs]


def signature(member, raising):
    return inspect.Signature(
        [inspect.Parameter(name, inspect.Parameter.POSITIONAL_OR_KEYWORD, annotation=t.runtime)
         for name, t in parameters(member)],
        return_annotation=return_type(member, raising).runtime)


def docstring(member, raising):
    names = [p.name for p in member.outputs]
    if raising:
        gives = ("nothing" if not names else names[0] if len(names) == 1
                 else "(%s)" % ", ".join(names))
        tail = "Returns %s; a result code other than 0 raises velkorftp.ResultError." % gives
    else:
        tail = "Returns the result code (0 is success)%s." % (
            ", then " + ", ".join(names) if names else "")
    return "%s\n\n%s" % (member.help or member.name, tail)
