// Length-prefixed strings: [uint32 byte count][chars...][NUL], the pointer at the chars.
#include <cstdlib>
#include <cstring>
#include <limits>

#include <velkorftp/automation.h>

#include "automation/bstr_text.h"

namespace velkor {
namespace {

constexpr std::size_t kPrefixBytes = sizeof(std::uint32_t);

char* Block(BSTR text) { return reinterpret_cast<char*>(text) - kPrefixBytes; }

void SetLength(char* block, std::uint32_t length) {
  const auto byteCount = static_cast<std::uint32_t>(std::size_t{length} * sizeof(char16_t));
  std::memcpy(block, &byteCount, kPrefixBytes);
  reinterpret_cast<char16_t*>(block + kPrefixBytes)[length] = u'\0';
}

std::size_t BlockBytes(std::uint32_t length) {
  return kPrefixBytes + (std::size_t{length} + 1) * sizeof(char16_t);
}

}  // namespace

namespace detail {

BSTR AllocateBstr(std::uint32_t length) {
  // The byte count must fit the 32-bit prefix.
  if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - 2) / 2) return nullptr;
  auto* block = static_cast<char*>(std::malloc(BlockBytes(length)));
  if (block == nullptr) return nullptr;
  SetLength(block, length);
  return reinterpret_cast<char16_t*>(block + kPrefixBytes);
}

BSTR ResizeBstr(BSTR text, std::uint32_t length) {
  if (text == nullptr) return AllocateBstr(length);
  if (length > (std::numeric_limits<std::uint32_t>::max() - kPrefixBytes - 2) / 2) return nullptr;
  // The C library shrinks a block where it lies and grows a large one by remapping its pages,
  // so a long text's characters stay where they are. A block it cannot shrink stays as it is,
  // only its room unused.
  char* block = Block(text);
  if (void* moved = std::realloc(block, BlockBytes(length))) {
    block = static_cast<char*>(moved);
  } else if (length > SysStringLen(text)) {
    return nullptr;
  }
  SetLength(block, length);
  return reinterpret_cast<char16_t*>(block + kPrefixBytes);
}

}  // namespace detail

BSTR SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  BSTR chars = detail::AllocateBstr(length);
  if (chars == nullptr) return nullptr;
  if (text != nullptr) {
    std::memcpy(chars, text, std::size_t{length} * sizeof(char16_t));
  } else {
    std::memset(chars, 0, std::size_t{length} * sizeof(char16_t));
  }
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
