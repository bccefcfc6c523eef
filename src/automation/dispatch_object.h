// Base of every component: IUnknown and IDispatch over the component's member table.
//
//   class DIRIR final : public DispatchObject<IVKFTP, kDIRIRMembers> { ... };
//   HRESULT hr = CreateObject<DIRIR>(iid, out);
#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include <velkorftp/automation.h>
#include <velkorftp/com_ptr.h>
#include <velkorftp/guids.h>

#include "automation/dispatch_table.h"
#include "automation/module_lifetime.h"

namespace velkor::detail {

template <class Interface, auto& Table>
class DispatchObject : public Interface {
 public:
  DispatchObject(const DispatchObject&) = delete;
  DispatchObject& operator=(const DispatchObject&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IidOf<Interface>()) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }

  std::uint32_t Release() override {
    const std::uint32_t left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) delete this;
    return left;
  }

  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }

  HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetIDsOfNames(const IID& iid, char16_t** names, std::uint32_t count, std::uint32_t,
                        DISPID* ids) override {
    return GetIdsOfNamesFromTable(std::span<const MemberEntry>(Table), iid, names, count, ids);
  }

  HRESULT Invoke(DISPID member, const IID& iid, std::uint32_t, std::uint16_t flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 std::uint32_t* argErr) override {
    return InvokeFromTable(std::span<const MemberEntry>(Table), static_cast<Interface*>(this),
                           member, iid, flags, params, result, argErr);
  }

 protected:
  // Born with one reference, which CreateObject hands on.
  DispatchObject() noexcept { ObjectCreated(); }
  virtual ~DispatchObject() { ObjectDestroyed(); }

 private:
  std::atomic<std::uint32_t> refs_{1};
};

// Makes a T and asks it for `iid`; the object is gone again if it lacks that interface.
template <class T, class... A>
HRESULT CreateObject(const IID& iid, void** out, A&&... args) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  ComPtr<T> object;
  try {
    object.Attach(new T(std::forward<A>(args)...));
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  return object->QueryInterface(iid, out);
}

}  // namespace velkor::detail
