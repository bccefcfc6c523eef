// Automation strings at the component boundary: UTF-16 outside, UTF-8 inside.
#pragma once

#include <string>
#include <string_view>

#include <velkorftp/automation.h>

namespace velkor::detail {

// A null BSTR reads as the empty string.
std::string FromBstr(BSTR text);
// A newly allocated BSTR that the receiver owns (null only when memory ran out).
BSTR ToBstr(std::string_view text);

}  // namespace velkor::detail
