// Argument values converted the way automation's VariantChangeType converts them, for the two
// kinds of value this library takes: integers and strings. Script hosts pass `Mode` as the string
// "1" or as the double 1.0, and a port as whatever number type they hold.
//
// By-reference variants (VT_BYREF | <type>, VT_BYREF | VT_VARIANT) stand for their value.
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/holders.h>

#include <cstdint>

namespace velkor::detail {

// An integer in [min, max] from any integer or floating-point number (rounded half to even), a
// boolean (VARIANT_TRUE is -1), a string that holds a number (spaces around it allowed) or
// VT_EMPTY (0). DISP_E_OVERFLOW when the value is outside [min, max]; DISP_E_TYPEMISMATCH for
// anything else (a string that is no number, VT_NULL, an object).
HRESULT ChangeToInteger(const VARIANT& value, std::int64_t min, std::int64_t max,
                        std::int64_t* out) noexcept;

// A string: a BSTR as it is (borrowed from the caller), VT_EMPTY as the null string, an integer or
// floating-point number as its decimal text (held by `made`). DISP_E_TYPEMISMATCH otherwise.
HRESULT ChangeToString(const VARIANT& value, BSTR* out, Bstr* made) noexcept;

}  // namespace velkor::detail
