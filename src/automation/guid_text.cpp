/*
 * Converts a GUID to its 38-character braced text and back. Writing gives upper-case hex; reading
 * checks length, braces and dashes first, then decodes group by group through ReadHex, and one bad
 * digit makes the whole result empty.
 */
#include "automation/guid_text.h"

#include <cstdio>

namespace velkor::detail {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `at`.
std::optional<unsigned long long> ReadHex(std::string_view text, std::size_t at, int digits) {
  // The index below is unchecked: at + digits must stay within text, which GuidFromText ensures by
  // testing the size first.
  unsigned long long value = 0;
  for (int i = 0; i < digits; ++i) {
    const int v = HexValue(text[at + i]);
    if (v < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(v);
  }
  return value;
}

}  // namespace

std::string GuidToText(const GUID& g) {
  // 38 characters and the terminating null.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return text;
}

std::optional<GUID> GuidFromText(std::string_view text) {
  // {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}
  if (text.size() != 38 || text.front() != '{' || text.back() != '}' || text[9] != '-' ||
      text[14] != '-' || text[19] != '-' || text[24] != '-') {
    return std::nullopt;
  }
  GUID g{};
  const auto d1 = ReadHex(text, 1, 8);
  const auto d2 = ReadHex(text, 10, 4);
  const auto d3 = ReadHex(text, 15, 4);
  if (!d1 || !d2 || !d3) return std::nullopt;
  g.Data1 = static_cast<std::uint32_t>(*d1);
  g.Data2 = static_cast<std::uint16_t>(*d2);
  g.Data3 = static_cast<std::uint16_t>(*d3);
  // Offsets of the last eight bytes in text order; the step from 22 to 25 passes over the dash at
  // 24.
  const std::size_t byteAt[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    const auto b = ReadHex(text, byteAt[i], 2);
    if (!b) return std::nullopt;
    g.Data4[i] = static_cast<std::uint8_t>(*b);
  }
  return g;
}

}  // namespace velkor::detail
