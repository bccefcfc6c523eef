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
// `text` made `length` units long, its first ones kept; it may move. Null only when it cannot
// grow (`text` is then unchanged); a null `text` gives a new string.
BSTR ResizeBstr(BSTR text, std::uint32_t length);

// A BSTR made from UTF-8 text that arrives in pieces (a listing as its blocks come in): each
// piece is converted as it comes, into a string that grows in place, so that a large text is
// never held twice. The result is what ToBstr gives for the whole text.
class BstrWriter {
 public:
  BstrWriter() = default;
  BstrWriter(const BstrWriter&) = delete;
  BstrWriter& operator=(const BstrWriter&) = delete;
  ~BstrWriter() { SysFreeString(text_); }

  // Throws std::bad_alloc when memory runs out.
  void Append(std::string_view piece);
  bool empty() const { return used_ == 0 && held_.empty(); }
  // The whole text, handed over (null when memory ran out); the writer is empty again.
  BSTR Take();

 private:
  void Convert(std::string_view text, bool last);

  BSTR text_ = nullptr;     // the units so far, and room for more
  std::uint32_t used_ = 0;  // of text_'s units
  std::string held_;        // a sequence cut short by the end of the last piece
};

}  // namespace velkor::detail
