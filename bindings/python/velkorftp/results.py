"""The components' result-code tables, read from the library."""
from __future__ import annotations

from ctypes import byref, c_char_p, c_int

from ._native import library


def component_name(component: object) -> str:
    """A class name or ProgID as given, or the ProgID an object was made from."""
    return getattr(component, "prog_id", None) or str(component)


def describe(rc: int, component: object = "DIRIR") -> str:
    """The meaning of result code `rc` of `component` (a class name, a ProgID or an object)."""
    meaning = library().velkor_DescribeResult(component_name(component).encode(), int(rc))
    if meaning is None:
        return "unknown result code %d" % rc
    return meaning.decode()


def result_codes(component: object = "DIRIR") -> list[tuple[int, str, str]]:
    """Every result code of `component` as (code, constant name, meaning)."""
    rows = []
    code, name, meaning = c_int(), c_char_p(), c_char_p()
    name_bytes = component_name(component).encode()
    index = 0
    while library().velkor_ResultCodeAt(name_bytes, index, byref(code), byref(name),
                                        byref(meaning)):
        rows.append((code.value, name.value.decode(), meaning.value.decode()))
        index += 1
    return rows
