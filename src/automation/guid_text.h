// Identifiers as registry text: "{4DD2BB71-49C1-4992-903A-4ADC991CFE9D}".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <velkorftp/automation.h>

namespace velkor::detail {

std::string GuidToText(const GUID& guid);
// Braces required, hex digits of either case; anything else gives nothing.
std::optional<GUID> GuidFromText(std::string_view text);

}  // namespace velkor::detail
