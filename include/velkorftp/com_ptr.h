// ComPtr<T>: an owning reference to an automation interface.
#pragma once

#include <cstddef>
#include <utility>

#include <velkorftp/automation.h>
#include <velkorftp/guids.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

template <class T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}
  // Takes a new reference to `p` (the caller keeps its own).
  explicit ComPtr(T* p) noexcept : ptr_(p) { AddRefHeld(); }
  ComPtr(const ComPtr& other) noexcept : ptr_(other.ptr_) { AddRefHeld(); }
  ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  ~ComPtr() { Reset(); }

  ComPtr& operator=(const ComPtr& other) noexcept {
    if (this != &other) {
      ComPtr copy(other);
      Swap(copy);
    }
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) {
      Reset();
      ptr_ = std::exchange(other.ptr_, nullptr);
    }
    return *this;
  }
  ComPtr& operator=(std::nullptr_t) noexcept {
    Reset();
    return *this;
  }

  T* get() const noexcept { return ptr_; }
  T* operator->() const noexcept { return ptr_; }
  T& operator*() const noexcept { return *ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }

  // For out-parameters: drops the held reference and hands out the slot to fill.
  T** put() noexcept {
    Reset();
    return &ptr_;
  }
  void** put_void() noexcept { return reinterpret_cast<void**>(put()); }

  // Adopts a reference the caller already owns (no AddRef).
  void Attach(T* p) noexcept {
    Reset();
    ptr_ = p;
  }
  // Gives the reference away (no Release).
  [[nodiscard]] T* Detach() noexcept { return std::exchange(ptr_, nullptr); }

  void Reset() noexcept {
    if (T* p = std::exchange(ptr_, nullptr)) p->Release();
  }
  void Swap(ComPtr& other) noexcept { std::swap(ptr_, other.ptr_); }

  // QueryInterface for another interface type.
  template <class U>
  HRESULT As(ComPtr<U>* out) const noexcept {
    if (out == nullptr) return E_POINTER;
    if (ptr_ == nullptr) {
      out->Reset();
      return E_POINTER;
    }
    return ptr_->QueryInterface(IidOf<U>(), out->put_void());
  }

  friend bool operator==(const ComPtr& a, const ComPtr& b) noexcept { return a.ptr_ == b.ptr_; }
  friend bool operator==(const ComPtr& a, std::nullptr_t) noexcept { return a.ptr_ == nullptr; }

 private:
  void AddRefHeld() noexcept {
    if (ptr_ != nullptr) ptr_->AddRef();
  }

  T* ptr_ = nullptr;
};

}  // namespace velkor

#pragma GCC visibility pop
