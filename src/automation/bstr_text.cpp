#include "automation/bstr_text.h"

#include <cstdint>

#include "platform/text_convert.h"

namespace velkor::detail {

std::string FromBstr(BSTR text) {
  if (text == nullptr) return {};
  return Utf16ToUtf8(std::u16string_view(text, SysStringLen(text)));
}

BSTR ToBstr(std::string_view text) {
  const std::u16string wide = Utf8ToUtf16(text);
  return SysAllocStringLen(wide.data(), static_cast<std::uint32_t>(wide.size()));
}

}  // namespace velkor::detail
