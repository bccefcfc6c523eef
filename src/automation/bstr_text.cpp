#include "automation/bstr_text.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <new>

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
  return ResizeBstr(out, static_cast<std::uint32_t>(Utf8ToUtf16(text, out)));
}

void BstrWriter::Append(std::string_view piece) {
  if (held_.empty()) return Convert(piece, false);
  // A sequence was cut between pieces (text that is not ASCII): its start goes first.
  std::string joined = std::move(held_);
  held_.clear();
  joined.append(piece);
  Convert(joined, false);
}

BSTR BstrWriter::Take() {
  std::string rest = std::move(held_);
  held_.clear();
  Convert(rest, true);
  BSTR text = ResizeBstr(text_, used_);  // null only when a new empty one cannot be made
  text_ = nullptr;
  used_ = 0;
  return text;
}

void BstrWriter::Convert(std::string_view text, bool last) {
  const std::size_t complete = last ? text.size() : CompleteUtf8Length(text);
  // No byte makes more than one unit. Doubling keeps the number of resizes small; a large
  // string grows where it lies (its pages are remapped), so its characters never move.
  const std::size_t needed = used_ + complete;
  const std::size_t room = text_ != nullptr ? SysStringLen(text_) : 0;
  if (needed > room) {
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max();
    if (needed > kMost) throw std::bad_alloc();
    const std::size_t grown = std::min(std::max(needed, 2 * room), kMost);
    BSTR bigger = ResizeBstr(text_, static_cast<std::uint32_t>(grown));
    // Where twice as much is too much, exactly enough may still be had.
    if (bigger == nullptr && grown > needed) {
      bigger = ResizeBstr(text_, static_cast<std::uint32_t>(needed));
    }
    if (bigger == nullptr) throw std::bad_alloc();
    text_ = bigger;
  }
  used_ += static_cast<std::uint32_t>(Utf8ToUtf16(text.substr(0, complete), text_ + used_));
  held_.assign(text.substr(complete));
}

}  // namespace velkor::detail
