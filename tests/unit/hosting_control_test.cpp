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

// A property bag over a map, as a host's document (or a page's PARAM tags) would keep it.
class MapBag final : public RefCounted<IPropertyBag> {
 public:
  std::map<std::u16string, Variant> values;
  // Indexing the map creates the entry when the name is new, so one call both adds a property and
  // replaces an earlier one. Setting `vt` before `lVal` makes the stored value a 32-bit integer,
  // the type under which Read then hands it out.
  void Set(const std::u16string& name, std::int32_t number) {
    VARIANT* v = values[name].put();
    v->vt = VT_I4;
    v->lVal = number;
  }
  // Refuses every interface, IUnknown included, so a component has to work through the
  // IPropertyBag pointer it was passed and gets no other view of the bag.
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // Copies the value out under the type it was stored with. A type the caller may have put into
  // `value` beforehand is not looked at, so conversion is left entirely to the component; the
  // conversion test below depends on that.
  HRESULT Read(const char16_t* name, VARIANT* value, IErrorLog*) override {
    auto it = values.find(name);
    // A name the bag lacks is an error, not an empty value. This is how a component learns that
    // "_cy" was erased.
    if (it == values.end()) return E_INVALIDARG;
    return VariantCopy(value, it->second.get());
  }
  // Takes a copy, so the bag's entry does not depend on what the component does with its own
  // VARIANT afterwards. Writing the same name again replaces the value.
  HRESULT Write(const char16_t* name, VARIANT* value) override {
    return VariantCopy(values[name].put(), value);
  }
};

// A stream over a byte string: only reading and writing are needed.
class BytesStream final : public RefCounted<IStream> {
 public:
  // `bytes` and `at` are open to the tests: they compare the saved form directly and move the read
  // position by hand, since Seek is not implemented. `at` must not exceed the size of `bytes`,
  // because Read subtracts the one from the other.
  std::string bytes;
  std::size_t at = 0;
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) override {
    // A request beyond the end is cut to what is left. With 8 bytes held and `at` at 4, asking for
    // 8 gives 4 and leaves `at` at 8; a further Read gives 0.
    const std::size_t n = std::min<std::size_t>(size, bytes.size() - at);
    std::memcpy(data, bytes.data() + at, n);
    at += n;
    *read = static_cast<std::uint32_t>(n);
    // A short read is still S_OK, as streams report it. A caller has to compare `*read` with the
    // size it asked for to notice that data ran out.
    return S_OK;
  }
  HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) override {
    // Writing appends and leaves `at` alone. A stream just filled by Save can therefore be given
    // to Load without rewinding, because its read position is still 0.
    bytes.append(static_cast<const char*>(data), size);
    *written = size;
    return S_OK;
  }
  // From here down the calls answer with an error instead of a false success, so a component that
  // came to rely on one of them would be told so.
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

// A storage of named streams: only creating and opening them are needed.
class StreamsStorage final : public RefCounted<IStorage> {
 public:
  // The storage keeps its own reference to each stream, so a test can inspect the bytes after the
  // component has released the pointer it wrote through.
  std::map<std::u16string, ComPtr<BytesStream>> streams;
  HRESULT QueryInterface(const IID&, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT CreateStream(const char16_t* name, std::uint32_t, std::uint32_t, std::uint32_t,
                       IStream** out) override {
    // This is a reference to the map's slot, so attaching below stores the new stream under its
    // name. Creating a name that exists puts a fresh, empty stream in place of the old one.
    ComPtr<BytesStream>& stream = streams[name];
    stream.Attach(new BytesStream);
    // The slot holds one reference and the caller gets another, which it must release. Without
    // this AddRef the caller's Release would take away the storage's own reference.
    stream->AddRef();
    *out = stream.get();
    return S_OK;
  }
  HRESULT OpenStream(const char16_t* name, void*, std::uint32_t, std::uint32_t,
                     IStream** out) override {
    auto it = streams.find(name);
    *out = nullptr;
    if (it == streams.end()) return MakeHresult(0x80030002u);  // STG_E_FILENOTFOUND
    // Opening starts at the first byte again, since an earlier reader may have left the position
    // at the end. Two openers would share this one position.
    it->second->at = 0;
    it->second->AddRef();
    *out = it->second.get();
    return S_OK;
  }
  HRESULT CreateStorage(const char16_t*, std::uint32_t, std::uint32_t, std::uint32_t,
                        IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT OpenStorage(const char16_t*, IStorage*, std::uint32_t, SNB, std::uint32_t,
                      IStorage**) override {
    return E_NOTIMPL;
  }
  HRESULT CopyTo(std::uint32_t, const IID*, SNB, IStorage*) override { return E_NOTIMPL; }
  HRESULT MoveElementTo(const char16_t*, IStorage*, const char16_t*, std::uint32_t) override {
    return E_NOTIMPL;
  }
  // The extent test expects Save to return S_OK on this storage, so saving must not depend on
  // Commit, nor on SetClass below, succeeding.
  HRESULT Commit(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT EnumElements(std::uint32_t, void*, std::uint32_t, IEnumSTATSTG**) override {
    return E_NOTIMPL;
  }
  HRESULT DestroyElement(const char16_t*) override { return E_NOTIMPL; }
  HRESULT RenameElement(const char16_t*, const char16_t*) override { return E_NOTIMPL; }
  HRESULT SetElementTimes(const char16_t*, const FILETIME*, const FILETIME*,
                          const FILETIME*) override {
    return E_NOTIMPL;
  }
  HRESULT SetClass(const CLSID&) override { return E_NOTIMPL; }
  HRESULT SetStateBits(std::uint32_t, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG*, std::uint32_t) override { return E_NOTIMPL; }
};

// Asks for an interface and returns it with its reference held by the ComPtr. A failure is
// recorded with EXPECT because ASSERT needs a function returning void; the test therefore runs on
// after a refused query.
template <class T>
ComPtr<T> Query(IUnknown* object, const IID& iid) {
  ComPtr<T> out;
  EXPECT_EQ(object->QueryInterface(iid, out.put_void()), S_OK);
  return out;
}

// Runs the same lists against each class that can be created, so adding an interface to one
// component but not to the others fails here.
TEST(HostingControl, EveryControlInterfaceLeadsBackToTheComponent) {
  const IID* offered[] = {&IID_IConnectionPointContainer,
                          &IID_IProvideClassInfo,
                          &IID_IProvideClassInfo2,
                          &IID_IPersist,
                          &IID_IPersistStreamInit,
                          &IID_IPersistStream,
                          &IID_IPersistStorage,
                          &IID_IPersistPropertyBag,
                          &IID_IViewObject,
                          &IID_IViewObject2,
                          &IID_ISupportErrorInfo,
                          &IID_IOleObject,
                          &IID_IOleControl,
                          &IID_IOleWindow,
                          &IID_IOleInPlaceObject,
                          &IID_IOleInPlaceObjectWindowless,
                          &IID_IOleInPlaceActiveObject,
                          &IID_IQuickActivate,
                          &IID_IDataObject,
                          &IID_ISpecifyPropertyPages};
  // What a component is not: a factory, a type description, a connection point.
  const IID* refused[] = {&IID_IClassFactory, &IID_ITypeInfo, &IID_IConnectionPoint,
                          &IID_IEnumFORMATETC};
  for (const ClassEntry& c : Classes()) {
    // A table entry without a creation function has no object to examine.
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    ComPtr<IUnknown> object;
    // The object is asked for as IUnknown from the start, because that pointer is the one COM
    // defines as an object's identity. The comparisons in the loop use it as their reference.
    ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
    for (const IID* iid : offered) {
      void* out = nullptr;
      ASSERT_EQ(object->QueryInterface(*iid, &out), S_OK);
      // Each COM interface begins with the three IUnknown methods, so the untyped pointer can be
      // viewed this way for QueryInterface and Release, whichever interface was asked for.
      auto* asked = static_cast<IUnknown*>(out);
      // One identity: every interface leads back to the same IUnknown, and to itself.
      ComPtr<IUnknown> back;
      ASSERT_EQ(asked->QueryInterface(IID_IUnknown, back.put_void()), S_OK);
      // Only the IUnknown pointer has to be equal by COM's rules; the other interfaces may sit at
      // different addresses in the object.
      EXPECT_EQ(back.get(), object.get());
      void* again = nullptr;
      ASSERT_EQ(asked->QueryInterface(*iid, &again), S_OK);
      // Stricter than the identity rule: asking an interface for itself has to give the very same
      // pointer, so a component that built a new helper object for each query would fail.
      EXPECT_EQ(again, out);
      // Two raw references were taken in this round, `again` and `asked`, and both are given back
      // here. `asked` goes last because it was still needed for the queries above.
      static_cast<IUnknown*>(again)->Release();
      asked->Release();
    }
    for (const IID* iid : refused) {
      // Starts from a value that is not null, so the check below proves that the refused query
      // cleared the pointer instead of leaving it untouched.
      void* out = reinterpret_cast<void*>(1);
      EXPECT_EQ(object->QueryInterface(*iid, &out), E_NOINTERFACE);
      EXPECT_EQ(out, nullptr);
    }
    auto errors = Query<ISupportErrorInfo>(object.get(), IID_ISupportErrorInfo);
    // S_OK promises rich error information for the component's own interface. S_FALSE for
    // IDispatch is a plain "no", not a failure.
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(*c.interfaceId), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  }
}

// A connection point is an object of its own: it answers for itself, its IUnknown is stable,
// and its container leads back to the component.
TEST(HostingControl, AConnectionPointKeepsTheIdentityRules) {
  ComPtr<IUnknown> object;
  ASSERT_EQ(CreateInstance(CLSID_DIRIRProxy, IID_IUnknown, object.put_void()), S_OK);
  auto container = Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(container->FindConnectionPoint(DIID__IVKFTPProxyEvents, point.put()), S_OK);
  auto self = Query<IConnectionPoint>(point.get(), IID_IConnectionPoint);
  EXPECT_EQ(self.get(), point.get());
  auto identity = Query<IUnknown>(point.get(), IID_IUnknown);
  // Goes the way back: from the point's IUnknown to its connection point interface, which has to
  // end at the pointer the container gave out. Together with the query for itself above, this
  // checks that queries are reflexive and symmetric.
  auto selfFromIdentity = Query<IConnectionPoint>(identity.get(), IID_IConnectionPoint);
  EXPECT_EQ(selfFromIdentity.get(), point.get());
  // The same question asked by another route must give the same IUnknown. The temporary pointers
  // live to the end of the statement, long enough to compare addresses.
  EXPECT_EQ(Query<IUnknown>(self.get(), IID_IUnknown).get(), identity.get());
  void* other = reinterpret_cast<void*>(1);
  // The component answers to IDispatch but its connection point must not, or a host could take the
  // two for one object.
  EXPECT_EQ(point->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
  ComPtr<IConnectionPointContainer> back;
  ASSERT_EQ(point->GetConnectionPointContainer(back.put()), S_OK);
  // The container pointer itself may differ from the component's IUnknown, so both sides are
  // brought to IUnknown before they are compared.
  EXPECT_EQ(Query<IUnknown>(back.get(), IID_IUnknown).get(), object.get());
}

TEST(HostingControl, ConnectionPointsTakeSinksAndHoldTheModule) {
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    // Counted anew for each class, so an object left behind is reported under the class that
    // caused it.
    const long before = LiveObjectCount();
    const HRESULT unloadBefore = DllCanUnloadNow();  // other tests of the run may hold objects
    {
      // The inner block exists for its end: the object, point, sink and library are all released
      // there, before the counts are compared.
      ComPtr<IUnknown> object;
      ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
      auto container = Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
      ComPtr<IConnectionPoint> point;
      // IDispatch is refused even though event sinks are dispatch objects: a point is found by the
      // exact id of the event interface.
      EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, point.put()), CONNECT_E_NOCONNECTION);
      ASSERT_EQ(container->FindConnectionPoint(*c.eventsId, point.put()), S_OK);
      IID iid{};
      ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
      EXPECT_EQ(iid, *c.eventsId);

      // Any dispatch object can listen; a plain IUnknown cannot.
      ComPtr<IDispatch> sink;
      // The sink is simply another component, used because it offers IDispatch. It counts as a
      // live object too, so a reference kept by mistake would show in the final count.
      ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IDispatch, sink.put_void()), S_OK);
      std::uint32_t first = 0, second = 0;
      // Connections are counted by call and not by sink. Advising the same sink twice makes two
      // connections, each with a cookie that ends only its own.
      ASSERT_EQ(point->Advise(sink.get(), &first), S_OK);
      ASSERT_EQ(point->Advise(sink.get(), &second), S_OK);
      EXPECT_NE(first, second);
      ComPtr<ITypeLib> library;
      ASSERT_EQ(LoadVelkorTypeLibrary(library.put()), S_OK);
      // The 7 stands for an old cookie. A refused Advise must overwrite it with 0, so that a host
      // cannot mistake it for a live connection.
      std::uint32_t cookie = 7;
      EXPECT_EQ(point->Advise(library.get(), &cookie), CONNECT_E_CANNOTCONNECT);
      EXPECT_EQ(cookie, 0u);
      EXPECT_EQ(point->Unadvise(first), S_OK);
      // The cookie is spent after the first Unadvise. The second call must report that and must
      // not touch the connection behind `second`.
      EXPECT_EQ(point->Unadvise(first), CONNECT_E_NOCONNECTION);
      EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
      // `second` stays advised: the object releases its sink when it goes.
    }
    // Equal counts show that the object let go of the sink still advised under `second`; had it
    // not, the sink would remain in the count.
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
  // Attach takes over the reference that the new object starts with, so no AddRef is needed here.
  bag.Attach(new MapBag);
  // The two flags ask to clear the dirty state and to save all properties, defaults included, so
  // the count checked next covers everything the component would write.
  ASSERT_EQ(bagged->Save(bag.get(), 1, 1), S_OK);
  EXPECT_EQ(bag->values.size(), 2u);  // the extent and nothing else
  bag->Set(u"_cx", 1234);
  bag->Set(u"_cy", 567);
  ASSERT_EQ(bagged->Load(bag.get(), nullptr), S_OK);
  SIZEL extent{};
  // The -1 asks for the whole picture rather than a part of it, and the null means no particular
  // target device.
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 567);
  // A bag without "_cy" changes nothing.
  bag->values.erase(u"_cy");
  // The 1 can be read without trouble, yet the width must remain 1234. Load therefore has to read
  // both values before it applies either one; storing "_cx" at once would leave 1 by 567.
  bag->Set(u"_cx", 1);
  EXPECT_TRUE(FAILED(bagged->Load(bag.get(), nullptr)));
  ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);

  ComPtr<BytesStream> stream;
  stream.Attach(new BytesStream);
  ASSERT_EQ(streamed->Save(stream.get(), 1), S_OK);
  std::uint64_t size = 0;
  ASSERT_EQ(streamed->GetSizeMax(&size), S_OK);
  // GetSizeMax may by its contract be an upper limit, but here it has to be the exact number of
  // bytes written.
  EXPECT_EQ(stream->bytes.size(), size);
  ComPtr<IUnknown> other;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IUnknown, other.put_void()), S_OK);
  auto otherStreamed = Query<IPersistStreamInit>(other.get(), IID_IPersistStreamInit);
  // A fresh object has to take the extent from the stream alone. Reading starts at byte 0 because
  // Save's writes did not move `at`.
  ASSERT_EQ(otherStreamed->Load(stream.get()), S_OK);
  auto otherView = Query<IViewObject2>(other.get(), IID_IViewObject2);
  ASSERT_EQ(otherView->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 567);
  // Starting at byte 4 leaves four bytes fewer than the saved form. The stream answers that short
  // read with S_OK, so the component itself must notice the missing bytes and return
  // STG_E_READFAULT.
  stream->at = 4;  // a cut stream
  EXPECT_EQ(otherStreamed->Load(stream.get()), STG_E_READFAULT);
  // After the failed load the object is still usable, and InitNew puts its own starting extent in
  // place of the 1234 by 567 loaded before.
  EXPECT_EQ(otherStreamed->InitNew(), S_OK);
  ASSERT_EQ(otherView->GetExtent(DVASPECT_CONTENT, -1, nullptr, &extent), S_OK);
  EXPECT_NE(extent.cx, 1234);

  // The plain stream form is the same bytes, and a storage holds them as "Contents".
  auto plain = Query<IPersistStream>(other.get(), IID_IPersistStream);
  // Rewinds by hand, as the stream has no Seek. This load also brings 1234 by 567 back after
  // InitNew, so the bytes saved to the storage can be compared with the first object's.
  stream->at = 0;
  ASSERT_EQ(plain->Load(stream.get()), S_OK);
  ComPtr<StreamsStorage> storage;
  storage.Attach(new StreamsStorage);
  auto stored = Query<IPersistStorage>(other.get(), IID_IPersistStorage);
  ASSERT_EQ(stored->Save(storage.get(), 1), S_OK);
  ASSERT_EQ(storage->streams.count(u"Contents"), 1u);
  EXPECT_EQ(storage->streams[u"Contents"]->bytes, stream->bytes);
  ComPtr<IUnknown> third;
  // A component of another class reads what the first class saved: the stored form holds the
  // extent and does not tie it to the class that wrote it.
  ASSERT_EQ(CreateInstance(CLSID_DIRIRSiteToSite, IID_IUnknown, third.put_void()), S_OK);
  auto thirdStored = Query<IPersistStorage>(third.get(), IID_IPersistStorage);
  // The storage rewinds "Contents" when it is opened, so nothing has to be reset between Save and
  // Load.
  ASSERT_EQ(thirdStored->Load(storage.get()), S_OK);
  auto thirdOle = Query<IOleObject>(third.get(), IID_IOleObject);
  ASSERT_EQ(thirdOle->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
  EXPECT_EQ(extent.cx, 1234);
  EXPECT_EQ(extent.cy, 567);
  // With no streams left, OpenStream finds no "Contents" and fails. The test asks for a failure of
  // Load but does not fix which code it is.
  storage->streams.clear();
  EXPECT_TRUE(FAILED(thirdStored->Load(storage.get())));
}

// A bag gives the extent in the form its host wrote it: a page's PARAM tags are strings, a
// script's numbers may be doubles. Values are taken as automation converts them; a value that is
// no number or does not fit leaves the extent as it was.
TEST(HostingControl, APropertyBagsExtentIsConvertedAsAutomationConverts) {
  // A VT_BSTR value must come from SysAllocString, since a BSTR carries its length in front of the
  // text; a plain string pointer would not do.
  const auto text = [](const char16_t* t) {
    Variant v;
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocString(t);
    return v;
  };
  const auto real = [](double d) {
    Variant v;
    v->vt = VT_R8;
    v->dblVal = d;
    return v;
  };
  const auto small = [](std::int16_t n) {
    Variant v;
    v->vt = VT_I2;
    v->iVal = n;
    return v;
  };
  // One value for "_cx", the result Load should return and the width that should be left. The
  // height is derived from `hr` in the loop.
  struct Case {
    const char* what;
    Variant cx;
    HRESULT hr;
    std::int32_t expected;  // the extent's cx afterwards
  };
  // The text "12px" is refused as a whole and not read as 12. Both 99999999999 and 3e9 lie above
  // 2147483647, the largest 32-bit width, so they overflow instead of wrapping. 12.5 lies halfway
  // and goes to the even 12, where 13.5 would go to 14. The array is not const because the loop
  // moves each value out.
  Case cases[] = {
      {"string", text(u"1234"), S_OK, 1234},
      {"string with spaces and sign", text(u" -20 "), S_OK, -20},
      {"double rounded half to even", real(12.5), S_OK, 12},
      {"16-bit", small(300), S_OK, 300},
      {"string that is no number", text(u"12px"), DISP_E_TYPEMISMATCH, 4321},
      {"string too large", text(u"99999999999"), DISP_E_OVERFLOW, 4321},
      {"double too large", real(3e9), DISP_E_OVERFLOW, 4321},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IUnknown, object.put_void()), S_OK);
    auto ole = Query<IOleObject>(object.get(), IID_IOleObject);
    // A known extent that no good case uses, so an untouched width (4321) and height (99) can be
    // told from loaded ones.
    SIZEL before{4321, 99};
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &before), S_OK);
    ComPtr<MapBag> bag;
    bag.Attach(new MapBag);
    bag->values[u"_cx"] = std::move(c.cx);
    // The height is good in every case, so a failure can only come from "_cx".
    bag->values[u"_cy"] = text(u"567");
    auto bagged = Query<IPersistPropertyBag>(object.get(), IID_IPersistPropertyBag);
    EXPECT_EQ(bagged->Load(bag.get(), nullptr), c.hr);
    SIZEL extent{};
    ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &extent), S_OK);
    EXPECT_EQ(extent.cx, c.expected);
    // On failure the height must stay 99 although "567" could be converted: the two values are
    // applied together or not at all.
    EXPECT_EQ(extent.cy, c.hr == S_OK ? 567 : 99);
  }
}

TEST(HostingControl, DrawsThroughTheViewAndTellsItsClass) {
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateInstance(*c.clsid, IID_IUnknown, object.put_void()), S_OK);
    auto view = Query<IViewObject2>(object.get(), IID_IViewObject2);
    // Two surfaces of equal size, one drawn through the control and one by calling the drawing
    // function directly, so the second serves as the expected picture.
    auto viaView = DrawingContext::Create(120, 40);
    auto direct = DrawingContext::Create(120, 40);
    const RECTL bounds{0, 0, 120, 40};
    ASSERT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, viaView.get(), &bounds,
                         nullptr, nullptr, 0),
              S_OK);
    ASSERT_EQ(DrawDesignTime(*c.clsid, direct.get(), bounds), S_OK);
    int differing = 0;
    for (int y = 0; y < 40; ++y) {
      // Each comparison adds 1 when the pixels differ. Counting over all 120 × 40 = 4800 pixels
      // gives one number to report instead of a message for each pixel.
      for (int x = 0; x < 120; ++x) differing += viaView->Pixel(x, y) != direct->Pixel(x, y);
    }
    EXPECT_EQ(differing, 0);
    // Without a surface to draw on, the view must answer with an error code rather than try to
    // draw.
    EXPECT_EQ(view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, nullptr, &bounds,
                         nullptr, nullptr, 0),
              E_INVALIDARG);

    auto info = Query<IProvideClassInfo2>(object.get(), IID_IProvideClassInfo2);
    ComPtr<ITypeInfo> coclass;
    ASSERT_EQ(info->GetClassInfo(coclass.put()), S_OK);
    // The attributes belong to the type information, which lends them until ReleaseTypeAttr. The
    // checks in between use EXPECT, so a mismatch still reaches the release, and `attr` must not
    // be used after it.
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->guid, *c.clsid);
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    coclass->ReleaseTypeAttr(attr);
    GUID events{};
    ASSERT_EQ(info->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &events), S_OK);
    EXPECT_EQ(events, *c.eventsId);
    // Only the default source interface is known as a kind of GUID; another number is refused
    // rather than answered with the same id.
    EXPECT_EQ(info->GetGUID(2, &events), E_INVALIDARG);
  }
}

}  // namespace
}  // namespace velkor::detail
