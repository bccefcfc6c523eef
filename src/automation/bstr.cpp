// Length-prefixed strings: [uint32 byte count][chars...][NUL], the pointer at the chars.
#include <cstdlib>
#include <cstring>
#include <limits>

#include <velkorftp/automation.h>

namespace velkor {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

char* Block(BSTR text) { return reinterpret_cast<char*>(text) - kPrefixBytes; }

}  // namespace

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  // The byte count must fit the 32-bit prefix.
  if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - 2) / 2) return nullptr;
  const std::size_t bytes = std::size_t{length} * sizeof(char16_t);
  void* block = std::malloc(kPrefixBytes + bytes + sizeof(char16_t));
  if (block == nullptr) return nullptr;
  const auto byteCount = static_cast<std::uint32_t>(bytes);
  std::memcpy(block, &byteCount, kPrefixBytes);
  auto* chars = reinterpret_cast<char16_t*>(static_cast<char*>(block) + kPrefixBytes);
  if (text != nullptr) {
    std::memcpy(chars, text, bytes);
  } else {
    std::memset(chars, 0, bytes);
  }
  chars[length] = u'\0';
  return chars;
}

BSTR SysAllocString(const char16_t* text) {
  if (text == nullptr) return nullptr;
  std::size_t length = 0;
  while (text[length] != u'\0') ++length;
  if (length > std::numeric_limits<std::uint32_t>::max()) return nullptr;
  return SysAllocStringLen(text, static_cast<std::uint32_t>(length));
}

void SysFreeString(BSTR text) {
  if (text != nullptr) std::free(Block(text));
}

std::uint32_t SysStringByteLen(BSTR text) {
  if (text == nullptr) return 0;
  std::uint32_t bytes;
  std::memcpy(&bytes, Block(text), kPrefixBytes);
  return bytes;
}

std::uint32_t SysStringLen(BSTR text) { return SysStringByteLen(text) / sizeof(char16_t); }

}  // namespace velkor
