// UTF-16 <-> UTF-8 at the automation boundary, both ways, over any input, UTF-8 also in pieces.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "automation/bstr_text.h"
#include "platform/text_convert.h"

using namespace velkor;
using namespace velkor::detail;

namespace {

bool IsSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The input with each unpaired surrogate replaced by '?', as the conversion promises.
std::u16string WithoutLoneSurrogates(std::u16string_view text) {
  std::u16string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char16_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      out += c;
      out += text[++i];
    } else {
      out += IsSurrogate(c) ? u'?' : c;
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The bytes as UTF-8: whatever they hold, the result is well-formed UTF-16 that survives the
  // way back unchanged.
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string wide = Utf8ToUtf16(bytes);
  if (WithoutLoneSurrogates(wide) != wide) std::abort();
  if (Utf8ToUtf16(Utf16ToUtf8(wide)) != wide) std::abort();

  // The bytes in three pieces, cut where the first two say, make the same text as in one.
  if (size >= 2) {
    const std::size_t first = data[0] % (size + 1);
    const std::size_t second = first + data[1] % (size - first + 1);
    BstrWriter writer;
    writer.Append(bytes.substr(0, first));
    writer.Append(bytes.substr(first, second - first));
    writer.Append(bytes.substr(second));
    BSTR pieces = writer.Take();
    const bool same =
        pieces != nullptr && std::u16string_view(pieces, SysStringLen(pieces)) == wide;
    SysFreeString(pieces);
    if (!same) std::abort();
  }

  // The bytes as UTF-16 units: only unpaired surrogates change on the way there and back.
  std::u16string units(size / 2, u'\0');
  if (!units.empty()) std::memcpy(units.data(), data, units.size() * 2);
  std::string narrow = Utf16ToUtf8(units);
  if (Utf8ToUtf16(narrow) != WithoutLoneSurrogates(units)) std::abort();
  if (Utf16ToUtf8(Utf8ToUtf16(narrow)) != narrow) std::abort();
  return 0;
}
