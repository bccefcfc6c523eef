#include "platform/text_convert.h"

#include <cstdint>
#include <cstring>

namespace velkor::detail {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The bytes of a well-formed sequence that begins with `lead`; 1 for ASCII and for bytes that
// begin none.
std::size_t SequenceLength(std::uint8_t lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

bool IsContinuation(std::uint8_t byte) { return byte >= 0x80 && byte <= 0xBF; }

// Writes `c` at `out`; returns the position after it.
char16_t* PutUtf16(char16_t* out, char32_t c) {
  if (c < 0x10000) {
    *out++ = static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    *out++ = static_cast<char16_t>(0xD800 + (c >> 10));
    *out++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
  return out;
}

// Listings and replies are mostly ASCII: their bytes are widened sixteen at a time.
using Bytes16 = std::uint8_t __attribute__((vector_size(16)));
using Units16 = std::uint16_t __attribute__((vector_size(32)));
constexpr std::uint64_t kHighBits = 0x8080808080808080u;

// Widens the ASCII bytes at the start of `in` into `out`; returns how many there were.
std::size_t WidenAscii(const char* in, std::size_t size, char16_t* out) {
  std::size_t i = 0;
  for (; i + sizeof(Bytes16) <= size; i += sizeof(Bytes16)) {
    std::uint64_t halves[2];
    std::memcpy(halves, in + i, sizeof halves);
    if (((halves[0] | halves[1]) & kHighBits) != 0) break;
    Bytes16 bytes;
    std::memcpy(&bytes, in + i, sizeof bytes);
    const Units16 units = __builtin_convertvector(bytes, Units16);
    std::memcpy(out + i, &units, sizeof units);
  }
  for (; i < size && static_cast<std::uint8_t>(in[i]) < 0x80; ++i) {
    out[i] = static_cast<char16_t>(in[i]);
  }
  return i;
}

}  // namespace

std::string Utf16ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
      AppendUtf8(out, 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00));
      ++i;
    } else if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      out += '?';
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  out.resize(Utf8ToUtf16(text, out.data()));
  return out;
}

std::size_t Utf8ToUtf16(std::string_view text, char16_t* out) {
  char16_t* const start = out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t ascii = WidenAscii(text.data() + i, text.size() - i, out);
    i += ascii;
    out += ascii;
    if (i == text.size()) break;
    const auto lead = static_cast<std::uint8_t>(text[i]);
    // Length and the allowed range of the second byte, which rules out overlong forms,
    // encoded surrogates and values above U+10FFFF (Unicode's table of well-formed bytes).
    const std::size_t length = SequenceLength(lead);
    std::uint8_t low = 0x80;
    std::uint8_t high = 0xBF;
    char32_t value = 0;
    if (length == 2) {
      value = lead & 0x1F;
    } else if (length == 3) {
      value = lead & 0x0F;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (length == 4) {
      value = lead & 0x07;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      *out++ = kReplacement;
      ++i;
      continue;
    }
    // Take continuation bytes while they fit; a sequence cut short is one replacement.
    std::size_t taken = 1;
    while (taken < length && i + taken < text.size()) {
      const auto next = static_cast<std::uint8_t>(text[i + taken]);
      const std::uint8_t min = taken == 1 ? low : 0x80;
      const std::uint8_t max = taken == 1 ? high : 0xBF;
      if (next < min || next > max) break;
      value = (value << 6) | (next & 0x3F);
      ++taken;
    }
    out = taken == length ? PutUtf16(out, value) : PutUtf16(out, kReplacement);
    i += taken;
  }
  return static_cast<std::size_t>(out - start);
}

std::size_t CompleteUtf8Length(std::string_view text) {
  // A sequence holds continuation bytes only after its lead, so the last byte of the end that
  // is none begins the last item; no item before it reaches past it.
  for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
    const auto byte = static_cast<std::uint8_t>(text[text.size() - back]);
    if (IsContinuation(byte)) continue;
    return SequenceLength(byte) > back ? text.size() - back : text.size();
  }
  return text.size();
}

}  // namespace velkor::detail
