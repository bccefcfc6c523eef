// Automation strings at the component boundary: UTF-16 outside, UTF-8 inside.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <velkorftp/automation.h>

namespace velkor::detail {

// A null BSTR reads as the empty string.
std::string FromBstr(BSTR text);
// A newly allocated BSTR that the receiver owns (null only when memory ran out).
BSTR ToBstr(std::string_view text);

// A new BSTR of `length` units whose characters the caller writes (null when memory ran out).
BSTR AllocateBstr(std::uint32_t length);
// `text` cut to its first `length` units, its unused room given back; it may move. A longer
// `length` changes nothing.
BSTR ShortenBstr(BSTR text, std::uint32_t length);

}  // namespace velkor::detail
