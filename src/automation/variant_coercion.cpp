#include "automation/variant_coercion.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::detail {
namespace {

// A number as it came: integers exactly, floating-point values as they are.
struct Number {
  bool integral;
  bool negative;  // integral: the sign of `magnitude`
  std::uint64_t magnitude;
  double real;  // not integral
};

Number Signed(std::int64_t v) {
  return {true, v < 0, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v),
          0};
}
Number Unsigned(std::uint64_t v) { return {true, false, v, 0}; }
Number Real(double v) { return {false, false, 0, v}; }

// Whether a number text that no double can hold ("1e999", 400 digits, "1e-999") is too large
// rather than too small: the value is 0.d... times ten to the power of the place of its first
// nonzero digit (counted from the decimal point) plus its exponent.
bool TooLargeForADouble(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  // More than any text's digits can make up for: the exponent alone decides.
  constexpr long long kDecisiveExponent = 1'000'000'000'000;
  long long place = 0;
  bool nonzeroSeen = false, afterPoint = false;
  std::size_t at = 0;
  for (;
       at < text.size() && (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '.');
       ++at) {
    if (text[at] == '.') {
      afterPoint = true;
    } else if (!nonzeroSeen && text[at] == '0') {
      if (afterPoint) --place;
    } else {
      nonzeroSeen = true;
      if (!afterPoint) ++place;
    }
  }
  if (at < text.size()) {  // "e", then the exponent
    std::string_view exponent = text.substr(at + 1);
    const bool negative = !exponent.empty() && exponent.front() == '-';
    if (!exponent.empty() && (exponent.front() == '-' || exponent.front() == '+')) {
      exponent.remove_prefix(1);
    }
    long long power = 0;
    const auto [end, error] =
        std::from_chars(exponent.data(), exponent.data() + exponent.size(), power);
    if (error != std::errc() || power > kDecisiveExponent) return !negative;
    place += negative ? -power : power;
  }
  return place > 0;
}

// The automation text of a number: ASCII digits, an optional sign, fraction and exponent, with
// spaces around. Other characters make it no number.
std::optional<Number> ParseNumber(BSTR text) {
  std::string ascii;
  for (const char16_t* c = text; c != nullptr && *c != u'\0'; ++c) {
    if (*c > 0x7F) return std::nullopt;
    ascii += static_cast<char>(*c);
  }
  std::string_view view = ascii;
  while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
  while (!view.empty() && (view.back() == ' ' || view.back() == '\t')) view.remove_suffix(1);
  if (!view.empty() && view.front() == '+') view.remove_prefix(1);
  // Digits first (after a minus): "inf", "nan" and hexadecimal forms are no numbers here.
  const std::size_t first = !view.empty() && view.front() == '-' ? 1 : 0;
  if (view.size() <= first ||
      !(std::isdigit(static_cast<unsigned char>(view[first])) || view[first] == '.')) {
    return std::nullopt;
  }
  const char* end = view.data() + view.size();
  std::int64_t whole = 0;
  auto [at, error] = std::from_chars(view.data(), end, whole);
  if (at == end) {
    if (error == std::errc()) return Signed(whole);
    if (error == std::errc::result_out_of_range) {
      return Real(view.front() == '-' ? -HUGE_VAL : HUGE_VAL);  // overflows any range
    }
  }
  double real = 0;
  auto [realEnd, realError] = std::from_chars(view.data(), end, real);
  if (realEnd != end || (realError != std::errc() && realError != std::errc::result_out_of_range)) {
    return std::nullopt;
  }
  if (realError == std::errc::result_out_of_range) {
    // from_chars leaves the value as it was: the text says which way it went out of range.
    const bool negative = view.front() == '-';
    real = !TooLargeForADouble(view) ? 0.0 : negative ? -HUGE_VAL : HUGE_VAL;
  }
  return Real(real);
}

// The variant's number; nullopt when it holds none.
std::optional<Number> NumberOf(const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;
    if (v == nullptr) return std::nullopt;
  }
  const bool byref = (v->vt & VT_BYREF) != 0;
  if (byref && v->byref == nullptr) return std::nullopt;
  switch (v->vt & ~VT_BYREF) {
    case VT_EMPTY:
      if (byref) return std::nullopt;
      return Signed(0);
    case VT_I1:
      return Signed(byref ? *v->pcVal : v->cVal);
    case VT_UI1:
      return Unsigned(byref ? *v->pbVal : v->bVal);
    case VT_I2:
      return Signed(byref ? *v->piVal : v->iVal);
    case VT_UI2:
      return Unsigned(byref ? *v->puiVal : v->uiVal);
    case VT_I4:
      return Signed(byref ? *v->plVal : v->lVal);
    case VT_UI4:
      return Unsigned(byref ? *v->pulVal : v->ulVal);
    case VT_INT:
      return Signed(byref ? *v->pintVal : v->intVal);
    case VT_UINT:
      return Unsigned(byref ? *v->puintVal : v->uintVal);
    case VT_I8:
      return Signed(byref ? *v->pllVal : v->llVal);
    case VT_UI8:
      return Unsigned(byref ? *v->pullVal : v->ullVal);
    case VT_BOOL:
      return Signed((byref ? *v->pboolVal : v->boolVal) != 0 ? VARIANT_TRUE : 0);
    case VT_R4:
      return Real(byref ? *v->pfltVal : v->fltVal);
    case VT_R8:
      return Real(byref ? *v->pdblVal : v->dblVal);
    case VT_BSTR:
      return ParseNumber(byref ? *v->pbstrVal : v->bstrVal);
    default:
      return std::nullopt;
  }
}

}  // namespace

HRESULT ChangeToInteger(const VARIANT& value, std::int64_t min, std::int64_t max,
                        std::int64_t* out) noexcept {
  try {
    const std::optional<Number> n = NumberOf(value);
    if (!n) return DISP_E_TYPEMISMATCH;
    if (!n->integral) {
      // Half to even, as automation rounds (2.5 gives 2, 3.5 gives 4); NaN fits no range.
      const double rounded = std::nearbyint(n->real);
      if (!(rounded >= static_cast<double>(min) && rounded <= static_cast<double>(max))) {
        return DISP_E_OVERFLOW;
      }
      *out = static_cast<std::int64_t>(rounded);
      return S_OK;
    }
    if (n->negative) {
      if (min >= 0 || n->magnitude > 0 - static_cast<std::uint64_t>(min)) return DISP_E_OVERFLOW;
      *out = static_cast<std::int64_t>(0 - n->magnitude);
      return S_OK;
    }
    if (max < 0 || n->magnitude > static_cast<std::uint64_t>(max)) return DISP_E_OVERFLOW;
    *out = static_cast<std::int64_t>(n->magnitude);
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT ChangeToString(const VARIANT& value, BSTR* out, Bstr* made) noexcept {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT)) {
    v = v->pvarVal;
    if (v == nullptr) return DISP_E_TYPEMISMATCH;
  }
  switch (v->vt) {
    case VT_EMPTY:
      *out = nullptr;
      return S_OK;
    case VT_BSTR:
      *out = v->bstrVal;
      return S_OK;
    case VT_BYREF | VT_BSTR:
      if (v->pbstrVal == nullptr) return DISP_E_TYPEMISMATCH;
      *out = *v->pbstrVal;
      return S_OK;
    case VT_BOOL:
    case VT_BYREF | VT_BOOL:
      return DISP_E_TYPEMISMATCH;  // a number, but its text depends on flags hosts differ on
    default:
      break;
  }
  try {
    const std::optional<Number> n = NumberOf(*v);
    if (!n) return DISP_E_TYPEMISMATCH;
    char text[64];
    std::to_chars_result written{};
    if (n->integral) {
      char* at = text;
      if (n->negative) *at++ = '-';
      written = std::to_chars(at, text + sizeof text, n->magnitude);
    } else {
      written = std::to_chars(text, text + sizeof text, n->real);
    }
    if (written.ec != std::errc()) return DISP_E_TYPEMISMATCH;
    const std::u16string wide(text, written.ptr);
    *made = Bstr(std::u16string_view(wide));
    if (made->get() == nullptr) return E_OUTOFMEMORY;
    *out = made->get();
    return S_OK;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace velkor::detail
