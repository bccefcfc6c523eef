#include "automation/bstr_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "platform/text_convert.h"

namespace velkor::detail {

std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

BSTR ToBstr(std::string_view text) {
  // ASCII, as listings and replies mostly are, widens straight into the string: no second copy
  // of a large text.
  const bool ascii = std::all_of(text.begin(), text.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  if (ascii && text.size() <= std::numeric_limits<std::uint32_t>::max()) {
    BSTR out = SysAllocStringLen(nullptr, static_cast<std::uint32_t>(text.size()));
    if (out != nullptr) std::copy(text.begin(), text.end(), out);
    return out;
  }
  const std::u16string wide = Utf8ToUtf16(text);
  return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

}  // namespace velkor::detail
