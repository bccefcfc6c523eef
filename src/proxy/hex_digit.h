// Hex digits as URLs ("%C3%A9") and chunk sizes ("1d") write them.
#pragma once

namespace velkor::detail {

// The value of a hex digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace velkor::detail
