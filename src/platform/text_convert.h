// UTF-16 <-> UTF-8, for automation strings crossing into the engine's 8-bit text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::detail {

// An unpaired surrogate becomes '?'.
std::string Utf16ToUtf8(std::u16string_view text);
// Each ill-formed part of the input (a stray or truncated sequence, an overlong form, an
// encoded surrogate, a value above U+10FFFF) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view text);
// The same into `out`, which has room for text.size() units: no input byte makes more than one
// unit (a four-byte sequence makes two). Returns the units written.
std::size_t Utf8ToUtf16(std::string_view text, char16_t* out);
// The length of `text` without the sequence its end may cut short (at most three bytes, a lead
// byte and continuation bytes): converted with the bytes that follow it, the rest comes out as
// it would in one piece.
std::size_t CompleteUtf8Length(std::string_view text);

}  // namespace velkor::detail
