// The control surface of every component: the interfaces a host of embeddable controls asks
// for, in one companion object whose IUnknown is the component's. Its connection point advises
// into the component's own sink list, which the component fires; nothing here opens windows,
// the controls are invisible at run time.
#include <velkorftp/control.h>
#include <velkorftp/guids.h>

#include <cstring>
#include <new>
#include <utility>

#include "automation/control_hook.h"
#include "automation/event_sinks.h"
#include "automation/type_info_lookup.h"
#include "hosting/class_table.h"

namespace velkor::detail {

namespace {

constexpr HRESULT DV_E_DVASPECT = MakeHresult(0x8004006Bu);
constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHresult(0x80040003u);
constexpr std::uint32_t kStreamVersion = 0x00010000;
// 200 x 60 pixels at 96 dots per inch, in hundredths of a millimetre.
constexpr SIZEL kDefaultExtent = {5292, 1588};

HRESULT ReadExtentValue(IPropertyBag* bag, const char16_t* name, IErrorLog* log,
                        std::int32_t* out) {
  VARIANT value;
  VariantInit(&value);
  HRESULT hr = bag->Read(name, &value, log);
  if (SUCCEEDED(hr)) {
    switch (value.vt) {
      case VT_I2: *out = value.iVal; break;
      case VT_I4: *out = value.lVal; break;
      case VT_INT: *out = value.intVal; break;
      default: hr = DISP_E_TYPEMISMATCH;
    }
  }
  VariantClear(&value);
  return hr;
}

}  // namespace

class ControlSurface final : public IConnectionPointContainer,
                             public IConnectionPoint,
                             public IProvideClassInfo2,
                             public IPersistStreamInit,
                             public IPersistPropertyBag,
                             public IViewObject2,
                             public ISupportErrorInfo {
 public:
  ControlSurface(IUnknown* outer, const ClassEntry& entry, EventSinks& events)
      : outer_(outer), entry_(entry), events_(events) {}

  void* Find(const IID& iid) {
    if (iid == IID_IConnectionPointContainer) return static_cast<IConnectionPointContainer*>(this);
    if (iid == IID_IProvideClassInfo || iid == IID_IProvideClassInfo2) {
      return static_cast<IProvideClassInfo2*>(this);
    }
    if (iid == IID_IPersist || iid == IID_IPersistStreamInit) {
      return static_cast<IPersistStreamInit*>(this);
    }
    if (iid == IID_IPersistPropertyBag) return static_cast<IPersistPropertyBag*>(this);
    if (iid == IID_IViewObject || iid == IID_IViewObject2) return static_cast<IViewObject2*>(this);
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    return nullptr;
  }

  // IUnknown: the component's.
  HRESULT QueryInterface(const IID& iid, void** object) override {
    return outer_->QueryInterface(iid, object);
  }
  std::uint32_t AddRef() override { return outer_->AddRef(); }
  std::uint32_t Release() override { return outer_->Release(); }

  // IConnectionPointContainer: one point, for the class's event interface.
  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (!(iid == *entry_.eventsId)) return CONNECT_E_NOCONNECTION;
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }

  // IConnectionPoint. Sinks are held until Unadvise; the component raises its events to them.
  HRESULT GetConnectionInterface(IID* iid) override {
    if (iid == nullptr) return E_POINTER;
    *iid = *entry_.eventsId;
    return S_OK;
  }
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override {
    if (out == nullptr) return E_POINTER;
    *out = static_cast<IConnectionPointContainer*>(this);
    AddRef();
    return S_OK;
  }
  HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override {
    return events_.Advise(sink, *entry_.eventsId, cookie);
  }
  HRESULT Unadvise(std::uint32_t cookie) override { return events_.Unadvise(cookie); }
  HRESULT EnumConnections(IEnumConnections** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

  // IProvideClassInfo2
  HRESULT GetClassInfo(ITypeInfo** info) override {
    return ClassTypeInfoByInterface(*entry_.interfaceId, info);
  }
  HRESULT GetGUID(std::uint32_t kind, GUID* out) override {
    if (out == nullptr) return E_POINTER;
    if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
    *out = *entry_.eventsId;
    return S_OK;
  }

  // IPersist (of both persistence forms)
  HRESULT GetClassID(CLSID* out) override {
    if (out == nullptr) return E_POINTER;
    *out = *entry_.clsid;
    return S_OK;
  }
  HRESULT InitNew() override {
    extent_ = kDefaultExtent;
    dirty_ = false;
    return S_OK;
  }

  // IPersistStreamInit: the extent only.
  HRESULT IsDirty() override { return dirty_ ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override {
    if (stream == nullptr) return E_POINTER;
    std::uint8_t data[12];
    std::uint32_t read = 0;
    const HRESULT hr = stream->Read(data, sizeof data, &read);
    if (FAILED(hr)) return hr;
    if (read != sizeof data) return STG_E_READFAULT;
    std::uint32_t version;
    std::int32_t cx, cy;
    std::memcpy(&version, data, 4);
    std::memcpy(&cx, data + 4, 4);
    std::memcpy(&cy, data + 8, 4);
    if (version != kStreamVersion) return E_UNEXPECTED;
    extent_ = {cx, cy};
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(IStream* stream, int clearDirty) override {
    if (stream == nullptr) return E_POINTER;
    std::uint8_t data[12];
    std::memcpy(data, &kStreamVersion, 4);
    std::memcpy(data + 4, &extent_.cx, 4);
    std::memcpy(data + 8, &extent_.cy, 4);
    std::uint32_t written = 0;
    const HRESULT hr = stream->Write(data, sizeof data, &written);
    if (FAILED(hr)) return hr;
    if (written != sizeof data) return STG_E_WRITEFAULT;
    if (clearDirty) dirty_ = false;
    return S_OK;
  }
  HRESULT GetSizeMax(std::uint64_t* size) override {
    if (size == nullptr) return E_POINTER;
    *size = 12;
    return S_OK;
  }

  // IPersistPropertyBag: the extent only, as "_cx" and "_cy".
  HRESULT Load(IPropertyBag* bag, IErrorLog* log) override {
    if (bag == nullptr) return E_POINTER;
    SIZEL extent{};
    HRESULT hr = ReadExtentValue(bag, u"_cx", log, &extent.cx);
    if (SUCCEEDED(hr)) hr = ReadExtentValue(bag, u"_cy", log, &extent.cy);
    if (FAILED(hr)) return hr;  // a half-read extent is not taken
    extent_ = extent;
    dirty_ = false;
    return S_OK;
  }
  HRESULT Save(IPropertyBag* bag, int clearDirty, int) override {
    if (bag == nullptr) return E_POINTER;
    for (const auto& [name, value] : {std::pair{u"_cx", extent_.cx}, std::pair{u"_cy", extent_.cy}}) {
      VARIANT v;
      VariantInit(&v);
      v.vt = VT_I4;
      v.lVal = value;
      const HRESULT hr = bag->Write(name, &v);
      if (FAILED(hr)) return hr;
    }
    if (clearDirty) dirty_ = false;
    return S_OK;
  }

  // IViewObject2: the design-time picture into the host's drawing context.
  HRESULT Draw(std::uint32_t aspect, std::int32_t, void*, void*, void*, void* drawContext,
               const RECTL* bounds, const RECTL*, int (*)(std::uintptr_t), std::uintptr_t) override {
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    if (drawContext == nullptr || bounds == nullptr) return E_INVALIDARG;
    return DrawDesignTime(*entry_.clsid, static_cast<DrawingContext*>(drawContext), *bounds);
  }
  HRESULT GetColorSet(std::uint32_t, std::int32_t, void*, void*, void*, void** colorSet) override {
    if (colorSet != nullptr) *colorSet = nullptr;
    return S_FALSE;  // no palette of its own
  }
  HRESULT Freeze(std::uint32_t, std::int32_t, void*, std::uint32_t* freeze) override {
    if (freeze != nullptr) *freeze = 0;
    return E_NOTIMPL;
  }
  HRESULT Unfreeze(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT SetAdvise(std::uint32_t, std::uint32_t, IAdviseSink*) override {
    return OLE_E_ADVISENOTSUPPORTED;  // the picture never changes
  }
  HRESULT GetAdvise(std::uint32_t*, std::uint32_t*, IAdviseSink** sink) override {
    if (sink != nullptr) *sink = nullptr;
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT GetExtent(std::uint32_t aspect, std::int32_t, void*, SIZEL* extent) override {
    if (extent == nullptr) return E_POINTER;
    if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
    *extent = extent_;
    return S_OK;
  }

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override {
    return iid == *entry_.interfaceId ? S_OK : S_FALSE;
  }

 private:
  IUnknown* outer_;  // not held: the component owns this object
  const ClassEntry& entry_;
  SIZEL extent_ = kDefaultExtent;
  bool dirty_ = false;
  EventSinks& events_;  // the component's
};

ControlSurface* CreateControlSurface(IUnknown* outer, const IID& defaultIid,
                                     EventSinks& events) noexcept {
  const ClassEntry* entry = FindClassByInterface(defaultIid);
  if (entry == nullptr || outer == nullptr) return nullptr;
  return new (std::nothrow) ControlSurface(outer, *entry, events);
}

void DestroyControlSurface(ControlSurface* surface) noexcept { delete surface; }

void* FindControlInterface(ControlSurface* surface, const IID& iid) noexcept {
  return surface != nullptr ? surface->Find(iid) : nullptr;
}

}  // namespace velkor::detail
