// What a host of embeddable controls gets from every component: the interfaces offered and
// refused, one identity, connection points that take sinks, the extent
// persisted through a property bag and a stream, the picture drawn through IViewObject2 and
// the class info.
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkorftp/control.h>
#include <velkorftp/velkorftp.h>

#include "automation/module_lifetime.h"
#include "automation/ref_counted.h"
#include "hosting/class_table.h"

namespace velkor::detail {
namespace {

// A property bag over a map, as a host's document would keep it.
class MapBag final : public RefCounted<IPropertyBag> {
 public:
  std::map<std::u16string, std::int32_t> values;
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(const char16_t* name, VARIANT* value, IErrorLog*) override {
    auto it = values.find(name);
    if (it == values.end()) return E_INVALIDARG;
    value->vt = VT_I4;
    value->lVal = it->second;
    return S_OK;
  }
  HRESULT Write(const char16_t* name, VARIANT* value) override {
    if (value->vt != VT_I4) return DISP_E_TYPEMISMATCH;
    values[name] = value->lVal;
    return S_OK;
  }
};

// A stream over a byte string: only reading and writing are needed.
class BytesStream final : public RefCounted<IStream> {
 public:
  std::string bytes;
  std::size_t at = 0;
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) override {
    const std::size_t n = std::min<std::size_t>(size, bytes.size() - at);
    std::memcpy(data, bytes.data() + at, n);
    at += n;
    *read = static_cast<std::uint32_t>(n);
    return S_OK;
  }
  HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    bytes.append(static_cast<const char*>(data), size);
    *written = size;
    return S_OK;
  }
  HRESULT Seek(std::int64_t, std::uint32_t, std::uint64_t*) override { return E_NOTIMPL; }
  HRESULT SetSize(std::uint64_t) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, std::uint64_t, std::uint64_t*, std::uint64_t*) override { return E_NOTIMPL; }
  HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(std::uint64_t, std::uint64_t, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Stat(void*, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

template <class T>
ComPtr<T> Query(IUnknown* object, const IID& iid) {
  ComPtr<T> out;
  EXPECT_EQ(object->QueryInterface(iid, out.put_void()), S_OK);
  return out;
}

TEST(HostingControl, InterfacesOfferedAndRefused) {
  const IID* offered[] = {&IID_IConnectionPointContainer, &IID_IProvideClassInfo,
                          &IID_IProvideClassInfo2,        &IID_IPersist,
                          &IID_IPersistStreamInit,        &IID_IPersistPropertyBag,
                          &IID_IViewObject,               &IID_IViewObject2,
                          &IID_ISupportErrorInfo};
  const IID* refused[] = {&IID_IOleObject,         &IID_IOleControl,
                          &IID_IOleInPlaceObject,  &IID_IOleInPlaceObjectWindowless,
                          &IID_IOleInPlaceActiveObject, &IID_IDataObject,
                          &IID_IPersistStorage,    &IID_IPersistStream,
                          &IID_ISpecifyPropertyPages, &IID_IQuickActivate};
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
    for (const IID* iid : offered) {
      void* out = nullptr;
      ASSERT_EQ(object->QueryInterface(*iid, &out), S_OK);
      auto* asked = static_cast<IUnknown*>(out);
      // One identity: every interface leads back to the same IUnknown.
      ComPtr<IUnknown> back;
      ASSERT_EQ(asked->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
      EXPECT_EQ(back.get(), object.get());
      asked->Release();
    }
    for (const IID* iid : refused) {
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(*iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
    auto errors = Query<ISupportErrorInfo>(object.get(), IID_ISupportErrorInfo);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*c.interfaceId), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  }
}

TEST(HostingControl, ConnectionPointsTakeSinksAndHoldTheModule) {
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    const long before = LiveObjectCount();
    const HRESULT unloadBefore = DllCanUnloadNow();  // other tests of the run may hold objects
    {
      ComPtr<IUnknown> object;
      ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
      auto container = Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
      ComPtr<IConnectionPoint> point;
      EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
      ASSERT_EQ(container->FindConnectionPoint(*c.eventsId, point.put()), S_OK);
      IID iid{};
      ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
      EXPECT_EQ(iid, *c.eventsId);

      // Any dispatch object can listen; a plain IUnknown cannot.
      ComPtr<IDispatch> sink;
      ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IDispatch, sink.put_void()), S_OK);
      std::uint32_t first = 0, second = 0;
      ASSERT_EQ(point->Advise(sink.get(), &first), S_OK);
      ASSERT_EQ(point->Advise(sink.get(), &second), S_OK);
      EXPECT_NE(first, second);
      ComPtr<ITypeLib> library;
      ASSERT_EQ(LoadVelkorTypeLibrary(library.put()), S_OK);
      std::uint32_t cookie = 7;
      EXPECT_EQ(point->Advise(library.get(), &cookie), CONNECT_E_CANNOTCONNECT);
      EXPECT_EQ(cookie, 0u);
      EXPECT_EQ(point->Unadvise(first), S_OK);
      EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
      EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
      // `second` stays advised: the object releases its sink when it goes.
    }
    EXPECT_EQ(LiveObjectCount(), before);
    EXPECT_EQ(DllCanUnloadNow(), unloadBefore);
  }
}

TEST(HostingControl, ExtentPersistsThroughPropertyBagAndStream) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IUnknown, object.put_void()), S_OK);
  auto bagged = Query<IPersistPropertyBag>(object.get(), IID_IPersistPropertyBag);
  auto streamed = Query<IPersistStreamInit>(object.get(), IID_IPersistStreamInit);
  auto view = Query<IViewObject2>(object.get(), IID_IViewObject2);
  CLSID clsid{};
  ASSERT_EQ(bagged->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DIRIR);

  ComPtr<MapBag> bag;
  bag.Attach(new MapBag);
  ASSERT_EQ(bagged->Save(bag.get(), 1, 1), S_OK);
  EXPECT_EQ(bag->values.size(), 2u);  // the extent and nothing else
  bag->values[u"_cx"] = 1234;
  bag->values[u"_cy"] = 567;
  ASSERT_EQ(bagged->Load(bag.get(), nullptr), S_OK);
  SIZEL extent{};
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 567);
  // A bag without "_cy" changes nothing.
  bag->values.erase(u"_cy");
  bag->values[u"_cx"] = 1;
  EXPECT_TRUE(FAILED(bagged->Load(bag.get(), nullptr)));
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);

  ComPtr<BytesStream> stream;
  stream.Attach(new BytesStream);
  ASSERT_EQ(streamed->Save(stream.get(), 1), S_OK);
  std::uint64_t size = 0;
  ASSERT_EQ(streamed->GetSizeMax(&size), S_OK);
  EXPECT_EQ(stream->bytes.size(), size);
  ComPtr<IUnknown> other;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IUnknown, other.put_void()), S_OK);
  auto otherStreamed = Query<IPersistStreamInit>(other.get(), IID_IPersistStreamInit);
  ASSERT_EQ(otherStreamed->Load(stream.get()), S_OK);
  auto otherView = Query<IViewObject2>(other.get(), IID_IViewObject2);
  ASSERT_EQ(otherView->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 567);
  stream->at = 4;  // a cut stream
  EXPECT_EQ(otherStreamed->Load(stream.get()), STG_E_READFAULT);
  EXPECT_EQ(otherStreamed->InitNew(), S_OK);
  ASSERT_EQ(otherView->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_NE(extent.cx, 1234);
}

TEST(HostingControl, DrawsThroughTheViewAndTellsItsClass) {
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
    auto view = Query<IViewObject2>(object.get(), IID_IViewObject2);
    auto viaView = DrawingContext::Create(120, 40);
    auto direct = DrawingContext::Create(120, 40);
    const RECTL bounds{0, 0, 120, 40};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, viaView.get(), &bounds,
                         nullptr, nullptr, 0),
              S_OK);
    ASSERT_EQ(DrawDesignTime(*c.clsid, direct.get(), bounds), S_OK);
    int differing = 0;
    for (int y = 0; y < 40; ++y) {
      for (int x = 0; x < 120; ++x) differing += viaView->Pixel(x, y) != direct->Pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds,
                         nullptr, nullptr, 0),
              E_INVALIDARG);

    auto info = Query<IProvideClassInfo2>(object.get(), IID_IProvideClassInfo2);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(coclass.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, *c.clsid);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    coclass->ReleaseTypeAttr(attr);
    GUID events{};
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, *c.eventsId);
    EXPECT_EQ(info->GetGUID(2, &events), E_INVALIDARG);
  }
}

}  // namespace
}  // namespace velkor::detail
