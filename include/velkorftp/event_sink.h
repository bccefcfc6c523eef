// The components' events, and a sink that forwards them to std::functions.
//
// DIRIR (_IVKFTPEvents) and DIRIRProxy (_IVKFTPProxyEvents):
//   DISPID 1  TransferProgress([in] BSTR strPath, [in] double dBytesDone,
//                              [in] double dBytesTotal, [in, out] VARIANT_BOOL* pbCancel)
//   DISPID 2  ItemDone([in] BSTR strPath, [in] long iResult)              (DIRIR only)
// DIRIRSiteToSite (_IVKFTPSiteToSiteEvents):
//   DISPID 1  ItemDone([in] BSTR strPath, [in] long iResult)
//
// Events come on the thread that called the method, between data blocks. Inside an event every
// call into the same component is refused with RPC_E_CANTCALLOUT_ININPUTSYNCCALL, except
// QueryInterface, AddRef, Release and the connection point (so Disconnect works there).
//
//   ComPtr<EventSink> sink = EventSink::Make({
//       .progress = [](std::u16string_view path, double done, double total) {
//         return false;  // true cancels the transfer (result 180)
//       },
//       .itemDone = [](std::u16string_view path, int result) {}});
//   EventConnection events;
//   HRESULT hr = events.Connect(ftp.get(), sink.get());
//   ftp->DownloadFile(remote, local, &rc);   // the handlers run inside this call
//   events.Disconnect();                     // or when `events` ends
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/com_ptr.h>
#include <velkorftp/control.h>
#include <velkorftp/guids.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <new>
#include <string_view>
#include <utility>

namespace velkor {

inline constexpr DISPID DISPID_TransferProgress = 1;
inline constexpr DISPID DISPID_ItemDone = 2;
inline constexpr DISPID DISPID_SiteToSiteItemDone = 1;

// One IDispatch that serves any component's event interface: the two events are told apart by
// their parameter lists, so one sink may listen to several components at once.
class EventSink final : public IDispatch {
 public:
  struct Handlers {
    // Returns true to cancel the transfer.
    std::function<bool(std::u16string_view path, double done, double total)> progress = {};
    std::function<void(std::u16string_view path, int result)> itemDone = {};
  };

  // Null only when memory ran out.
  static ComPtr<EventSink> Make(Handlers handlers) {
    ComPtr<EventSink> sink;
    sink.Attach(new (std::nothrow) EventSink(std::move(handlers)));
    return sink;
  }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__IVKFTPEvents ||
        iid == DIID__IVKFTPProxyEvents || iid == DIID__IVKFTPSiteToSiteEvents) {
      *object = static_cast<IDispatch*>(this);
      AddRef();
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
  HRESULT GetIDsOfNames(const IID&, char16_t**, std::uint32_t, std::uint32_t, DISPID*) override {
    return E_NOTIMPL;
  }

  HRESULT Invoke(DISPID member, const IID&, std::uint32_t, std::uint16_t, DISPPARAMS* params,
                 VARIANT*, EXCEPINFO*, std::uint32_t*) override {
    if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr)) {
      return E_INVALIDARG;
    }
    const VARIANT* args = params->rgvarg;  // last argument first
    try {
      if (member == DISPID_TransferProgress && params->cArgs == 4 &&
          args[0].vt == (VT_BYREF | VT_BOOL) && args[0].pboolVal != nullptr) {
        if (handlers_.progress &&
            handlers_.progress(Text(args[3]), Number(args[2]), Number(args[1]))) {
          *args[0].pboolVal = VARIANT_TRUE;
        }
        return S_OK;
      }
      if ((member == DISPID_ItemDone || member == DISPID_SiteToSiteItemDone) &&
          params->cArgs == 2) {
        if (handlers_.itemDone) {
          handlers_.itemDone(Text(args[1]), static_cast<int>(Number(args[0])));
        }
        return S_OK;
      }
    } catch (...) {
      return DISP_E_EXCEPTION;  // nothing thrown crosses into the component
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  explicit EventSink(Handlers handlers) : handlers_(std::move(handlers)) {}
  ~EventSink() = default;

  static std::u16string_view Text(const VARIANT& v) {
    if (v.vt != VT_BSTR || v.bstrVal == nullptr) return {};
    return std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal));
  }
  static double Number(const VARIANT& v) {
    switch (v.vt) {
      case VT_R8:
        return v.dblVal;
      case VT_I4:
        return v.lVal;
      case VT_INT:
        return v.intVal;
      case VT_I2:
        return v.iVal;
      default:
        return 0;
    }
  }

  std::atomic<std::uint32_t> refs_{1};
  Handlers handlers_;
};

// A sink advised to a component's event interface while this object lives (move-only).
class EventConnection {
 public:
  EventConnection() = default;
  EventConnection(const EventConnection&) = delete;
  EventConnection& operator=(const EventConnection&) = delete;
  EventConnection(EventConnection&& other) noexcept
      : point_(std::move(other.point_)), cookie_(std::exchange(other.cookie_, 0)) {}
  EventConnection& operator=(EventConnection&& other) noexcept {
    if (this != &other) {
      Disconnect();
      point_ = std::move(other.point_);
      cookie_ = std::exchange(other.cookie_, 0);
    }
    return *this;
  }
  ~EventConnection() { Disconnect(); }

  // Finds the component's event interface (its default source) and advises `sink` to it.
  HRESULT Connect(IUnknown* component, IDispatch* sink) {
    Disconnect();
    if (component == nullptr || sink == nullptr) return E_POINTER;
    ComPtr<IProvideClassInfo2> info;
    HRESULT hr = component->QueryInterface(IID_IProvideClassInfo2, info.put_void());
    IID events{};
    if (SUCCEEDED(hr)) hr = info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events);
    ComPtr<IConnectionPointContainer> container;
    if (SUCCEEDED(hr)) {
      hr = component->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    }
    ComPtr<IConnectionPoint> point;
    if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events, point.put());
    std::uint32_t cookie = 0;
    if (SUCCEEDED(hr)) hr = point->Advise(sink, &cookie);
    if (FAILED(hr)) return hr;
    point_ = std::move(point);
    cookie_ = cookie;
    return S_OK;
  }

  // Unadvises the sink; works inside one of its events too. S_FALSE when not connected.
  HRESULT Disconnect() noexcept {
    if (!point_) return S_FALSE;
    ComPtr<IConnectionPoint> point = std::move(point_);
    return point->Unadvise(std::exchange(cookie_, 0));
  }

  bool connected() const noexcept { return static_cast<bool>(point_); }

 private:
  ComPtr<IConnectionPoint> point_;
  std::uint32_t cookie_ = 0;
};

}  // namespace velkor
