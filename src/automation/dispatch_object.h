// Base of every component: IUnknown and IDispatch over the component's member table.
//
//   class DIRIR final : public DispatchObject<IVKFTP, kDIRIRMembers> { ... };
//   HRESULT hr = CreateObject<DIRIR>(iid, out);
#pragma once

#include <cstdint>
#include <new>
#include <span>
#include <utility>

#include <velkorftp/automation.h>
#include <velkorftp/com_ptr.h>
#include <velkorftp/guids.h>

#include "automation/control_hook.h"
#include "automation/dispatch_table.h"
#include "automation/event_sinks.h"
#include "automation/module_lifetime.h"
#include "automation/ref_counted.h"
#include "automation/type_info_lookup.h"

namespace velkor::detail {

template <class Interface, auto& Table>
class DispatchObject : public RefCounted<Interface> {
 public:
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IidOf<Interface>()) {
      *object = static_cast<Interface*>(this);
      this->AddRef();
      return S_OK;
    }
    // The control interfaces come from the companion, made on first need.
    if (control_ == nullptr) {
      control_ = CreateControlSurface(static_cast<Interface*>(this), IidOf<Interface>(), events_);
    }
    if (void* found = control_ != nullptr ? FindControlInterface(control_, iid) : nullptr) {
      *object = found;
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  // The interface's description from the module's type library, made from the same table.
  HRESULT GetTypeInfoCount(std::uint32_t* count) override {
    if (count == nullptr) return E_POINTER;
    ITypeInfo* info = nullptr;
    *count = SUCCEEDED(InterfaceTypeInfo(IidOf<Interface>(), &info)) ? 1 : 0;
    return S_OK;
  }

  HRESULT GetTypeInfo(std::uint32_t index, std::uint32_t, ITypeInfo** info) override {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    return InterfaceTypeInfo(IidOf<Interface>(), info);
  }

  HRESULT GetIDsOfNames(const IID& iid, char16_t** names, std::uint32_t count, std::uint32_t,
                        DISPID* ids) override {
    return GetIdsOfNamesFromTable(std::span<const MemberEntry>(Table), iid, names, count, ids);
  }

  HRESULT Invoke(DISPID member, const IID& iid, std::uint32_t, std::uint16_t flags,
                 DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 std::uint32_t* argErr) override {
    if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
    const ComPtr<Interface> held = HoldWhileListened();
    return InvokeFromTable(std::span<const MemberEntry>(Table), static_cast<Interface*>(this),
                           member, iid, flags, params, result, argErr);
  }

 protected:
  // The sinks of the component's event interface.
  EventSinks& events() noexcept { return events_; }
  // While one of the component's events is being delivered, every call into it is refused: a
  // sink must not start a second operation in the middle of the one that reports to it.
  bool InsideEvent() const noexcept { return events_.InsideEvent(); }
  // Held by a call that may fire events, for the whole call: a sink may let go of the host's last
  // reference inside an event, and the object must outlive the call that is still running on it.
  // Nothing is held when no sink is connected (none can then be called).
  ComPtr<Interface> HoldWhileListened() noexcept {
    return events_.Connected() ? ComPtr<Interface>(static_cast<Interface*>(this))
                               : ComPtr<Interface>();
  }

  // Born with one reference, which CreateObject hands on.
  DispatchObject() noexcept { ObjectCreated(); }
  ~DispatchObject() override {
    DestroyControlSurface(control_);
    ObjectDestroyed();
  }

 private:
  EventSinks events_;  // outlives the companion, which advises into it
  ControlSurface* control_ = nullptr;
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
