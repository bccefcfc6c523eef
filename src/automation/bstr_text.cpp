#include "automation/bstr_text.h"

#include <cstdint>
#include <limits>

#include "platform/text_convert.h"

namespace velkor::detail {

std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

BSTR ToBstr(std::string_view text) {
  if (text.size() > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  // No byte makes more than one unit: the text is converted straight into a string as long as
  // it, then cut to what it made. A large listing is neither copied nor cleared first.
  BSTR out = AllocateBstr(static_cast<std::uint32_t>(text.size()));
  if (out == nullptr) return nullptr;
  return ShortenBstr(out, static_cast<std::uint32_t>(Utf8ToUtf16(text, out)));
}

}  // namespace velkor::detail
