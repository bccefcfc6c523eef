// Owners for the two automation values that need freeing: Bstr owns a BSTR, Variant owns
// a VARIANT. Both are move-only and free on every path.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>

#include <velkorftp/automation.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

class Bstr {
 public:
  Bstr() noexcept = default;
  // Copies the text; a null pointer gives a null string.
  explicit Bstr(const char16_t* text) : value_(SysAllocString(text)) {}
  explicit Bstr(std::u16string_view text)
      : value_(SysAllocStringLen(text.data(), static_cast<std::uint32_t>(text.size()))) {}
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  Bstr(Bstr&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.value_, nullptr));
    return *this;
  }
  ~Bstr() { SysFreeString(value_); }

  // Adopts a string the caller owns.
  static Bstr Adopt(BSTR owned) noexcept {
    Bstr b;
    b.value_ = owned;
    return b;
  }

  BSTR get() const noexcept { return value_; }
  // For [out] BSTR* parameters: frees the held string and hands out the slot.
  BSTR* put() noexcept {
    Reset();
    return &value_;
  }
  [[nodiscard]] BSTR Release() noexcept { return std::exchange(value_, nullptr); }
  void Reset(BSTR owned = nullptr) noexcept { SysFreeString(std::exchange(value_, owned)); }

  std::uint32_t Length() const noexcept { return SysStringLen(value_); }
  std::u16string_view View() const noexcept {
    return value_ == nullptr ? std::u16string_view() : std::u16string_view(value_, Length());
  }

 private:
  BSTR value_ = nullptr;
};

class Variant {
 public:
  Variant() noexcept { VariantInit(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(other.value_) { VariantInit(&other.value_); }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }
  ~Variant() { VariantClear(&value_); }

  VARIANT* get() noexcept { return &value_; }
  const VARIANT* get() const noexcept { return &value_; }
  VARIANT* operator->() noexcept { return &value_; }
  const VARIANT* operator->() const noexcept { return &value_; }
  // Clears the held value and hands out the slot to be filled.
  VARIANT* put() noexcept {
    VariantClear(&value_);
    return &value_;
  }
  // Gives the value away; this object is left VT_EMPTY.
  VARIANT Release() noexcept {
    VARIANT out = value_;
    VariantInit(&value_);
    return out;
  }

 private:
  VARIANT value_;
};

}  // namespace velkor

#pragma GCC visibility pop
