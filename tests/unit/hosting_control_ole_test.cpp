// The OLE side of every control as a container meets it: sizing through the OLE object, the
// client site, verbs that show nothing, the windowless in-place form, quick activation, and a
// data object and property-page list with nothing in them.
#include <gtest/gtest.h>
#include <velkorftp/control.h>
#include <velkorftp/velkorftp.h>

#include <cstdint>

#include "automation/module_lifetime.h"
#include "automation/ref_counted.h"
#include "hosting/class_table.h"

namespace velkor::detail {
namespace {

// Asks the object for one more interface and hands it back as an owning pointer, so the reference
// QueryInterface adds is dropped when the result goes out of scope. A refusal is recorded as a
// test failure but doesn't stop the test.
template <class T>
ComPtr<T> Query(IUnknown* object, const IID& iid) {
  ComPtr<T> out;
  EXPECT_EQ(object->QueryInterface(iid, out.put_void()), S_OK);
  return out;
}

// A container's site; it only counts who holds it.
class Site final : public RefCounted<IOleClientSite> {
 public:
  // Answers for IUnknown and the site interface only. A successful answer adds a reference that
  // the caller must release; any other id gets a null pointer with E_NOINTERFACE, so no stale
  // pointer is left behind.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IOleClientSite) {
      *out = static_cast<IOleClientSite*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT SaveObject() override { return E_NOTIMPL; }
  HRESULT GetMoniker(std::uint32_t, std::uint32_t, IMoniker** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT GetContainer(IOleContainer** out) override {
    *out = nullptr;
    return E_NOTIMPL;
  }
  HRESULT ShowObject() override { return S_OK; }
  HRESULT OnShowWindow(int) override { return S_OK; }
  HRESULT RequestNewObjectLayout() override { return E_NOTIMPL; }
  // Release returns the count that remains, so taking a reference and dropping it at once reads
  // the count without changing it. The caller must hold a reference of its own, or the Release
  // here would be the last one.
  std::uint32_t Holders() {
    AddRef();
    return Release();  // what is left besides this call's own reference
  }
};

ComPtr<IUnknown> Make(const CLSID& clsid) {
  ComPtr<IUnknown> object;
  EXPECT_EQ(CreateInstance(clsid, IID_IUnknown, object.put_void()), S_OK);
  return object;
}

TEST(HostingControlOle, TheOleObjectSizesTheControlAndHoldsItsSite) {
  for (const ClassEntry& c : Classes()) {
    // An entry without a create function has nothing to instantiate, so it is passed over.
    if (c.create == nullptr) continue;
    SCOPED_TRACE(c.className);
    ComPtr<IUnknown> object = Make(*c.clsid);
    auto ole = Query<IOleObject>(object.get(), IID_IOleObject);
    auto persist = Query<IPersistStreamInit>(object.get(), IID_IPersistStreamInit);
    auto view = Query<IViewObject2>(object.get(), IID_IViewObject2);
    // A new control must start clean; otherwise the S_OK from IsDirty further down would not show
    // that SetExtent marked it as changed.
    ASSERT_EQ(persist->IsDirty(), S_FALSE);

    // The extent a host sets is the one the control draws with and saves.
    SIZEL wanted{2540, 1270};
    // Extents are in hundredths of a millimetre, so 2540 by 1270 is one inch by half an inch. The
    // size is set through IOleObject and read back through IViewObject2, which proves that both
    // interfaces work on the same value.
    ASSERT_EQ(ole->SetExtent(DVASPECT_CONTENT, &wanted), S_OK);
    SIZEL seen{};
    ASSERT_EQ(view->GetExtent(DVASPECT_CONTENT, -1, nullptr, &seen), S_OK);
    EXPECT_EQ(seen.cx, 2540);
    EXPECT_EQ(seen.cy, 1270);
    EXPECT_EQ(persist->IsDirty(), S_OK);
    constexpr std::uint32_t kThumbnail = 2;
    EXPECT_EQ(ole->SetExtent(kThumbnail, &wanted), DV_E_DVASPECT);
    EXPECT_EQ(ole->GetExtent(kThumbnail, &seen), DV_E_DVASPECT);

    std::uint32_t status = 0;
    ASSERT_EQ(ole->GetMiscStatus(DVASPECT_CONTENT, &status), S_OK);
    EXPECT_EQ(status, 140689u);  // as registered
    CLSID clsid{};
    ASSERT_EQ(ole->GetUserClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, *c.clsid);

    ComPtr<Site> site;
    // Attach takes over the reference the new object starts with, without adding another. The
    // count is therefore 1 here, and 2 once the control holds the site as well.
    site.Attach(new Site);
    ASSERT_EQ(ole->SetClientSite(site.get()), S_OK);
    EXPECT_EQ(site->Holders(), 2u);
    ComPtr<IOleClientSite> back;
    ASSERT_EQ(ole->GetClientSite(back.put()), S_OK);
    EXPECT_EQ(back.get(), site.get());
    // GetClientSite returned a reference of its own. It has to go before the last count, which
    // would otherwise be 2 instead of 1 after the control lets go.
    back = nullptr;
    ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
    EXPECT_EQ(site->Holders(), 1u);

    // Activation shows nothing; the control has no verbs of its own.
    for (std::int32_t verb : {OLEIVERB_PRIMARY, OLEIVERB_SHOW, OLEIVERB_INPLACEACTIVATE,
                              OLEIVERB_UIACTIVATE, OLEIVERB_HIDE}) {
      EXPECT_EQ(ole->DoVerb(verb, nullptr, nullptr, 0, nullptr, nullptr), S_OK) << verb;
    }
    // OLEOBJ_S_INVALIDVERB is a success code, so the exact value is compared; a plain test for
    // success could not tell it from S_OK.
    EXPECT_EQ(ole->DoVerb(7, nullptr, nullptr, 0, nullptr, nullptr), OLEOBJ_S_INVALIDVERB);
    // The pointer starts as a non-null dummy that is never dereferenced, so finding null
    // afterwards proves that EnumVerbs cleared it.
    IEnumOLEVERB* verbs = reinterpret_cast<IEnumOLEVERB*>(1);
    EXPECT_EQ(ole->EnumVerbs(&verbs), OLEOBJ_E_NOVERBS);
    EXPECT_EQ(verbs, nullptr);
  }
}

TEST(HostingControlOle, InPlaceTheControlIsWindowless) {
  ComPtr<IUnknown> object = Make(CLSID_DIRIR);
  auto windowless =
      Query<IOleInPlaceObjectWindowless>(object.get(), IID_IOleInPlaceObjectWindowless);
  auto active = Query<IOleInPlaceActiveObject>(object.get(), IID_IOleInPlaceActiveObject);
  auto window = Query<IOleWindow>(object.get(), IID_IOleWindow);
  auto control = Query<IOleControl>(object.get(), IID_IOleControl);
  // GetWindow is called through each interface that inherits it as well as through IOleWindow
  // itself, so all three routes must give the same answer.
  for (IOleWindow* w : {static_cast<IOleWindow*>(windowless.get()),
                        static_cast<IOleWindow*>(active.get()), window.get()}) {
    HWND handle = reinterpret_cast<HWND>(1);
    EXPECT_EQ(w->GetWindow(&handle), E_FAIL);
    EXPECT_EQ(handle, nullptr);
  }
  const RECTL rect{0, 0, 200, 60};
  EXPECT_EQ(windowless->SetObjectRects(&rect, &rect), S_OK);
  LRESULT result = 7;
  EXPECT_EQ(windowless->OnWindowMessage(0x0201, 0, 0, &result), S_FALSE);  // a click: not ours
  EXPECT_EQ(result, 0);
  EXPECT_EQ(windowless->InPlaceDeactivate(), S_OK);
  EXPECT_EQ(active->TranslateAccelerator(nullptr), S_FALSE);
  // Handle and counts start with junk, so the zeros below must have been written by
  // GetControlInfo.
  CONTROLINFO info{sizeof(CONTROLINFO), reinterpret_cast<HACCEL>(1), 9, 9};
  ASSERT_EQ(control->GetControlInfo(&info), S_OK);
  EXPECT_EQ(info.hAccel, nullptr);
  EXPECT_EQ(info.cAccel, 0);
  EXPECT_EQ(control->FreezeEvents(1), S_OK);
}

// One call gives the control its site and the container's event sink, and returns what the
// container would otherwise ask for one by one.
TEST(HostingControlOle, QuickActivationTakesTheSiteAndTheEventSink) {
  ComPtr<IUnknown> object = Make(CLSID_DIRIRSiteToSite);
  auto quick = Query<IQuickActivate>(object.get(), IID_IQuickActivate);
  ComPtr<Site> site;
  site.Attach(new Site);
  ComPtr<IDispatch> sink;  // any dispatch object can listen
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IDispatch, sink.put_void()), S_OK);
  QACONTAINER container{};
  // Both structures carry their size, which the caller fills in before the call; the control
  // checks the container's, as the shortened copy below shows.
  container.cbSize = sizeof container;
  container.pClientSite = site.get();
  container.pUnkEventSink = sink.get();
  QACONTROL control{};
  control.cbSize = sizeof control;
  ASSERT_EQ(quick->QuickActivate(&container, &control), S_OK);
  EXPECT_EQ(control.dwMiscStatus, 140689u);
  EXPECT_NE(control.dwEventCookie, 0u);
  auto ole = Query<IOleObject>(object.get(), IID_IOleObject);
  ComPtr<IOleClientSite> held;
  ASSERT_EQ(ole->GetClientSite(held.put()), S_OK);
  EXPECT_EQ(held.get(), site.get());
  // The sink was advised to the class's connection point: that point knows its cookie.
  auto points = Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
  ComPtr<IConnectionPoint> point;
  ASSERT_EQ(points->FindConnectionPoint(DIID__IVKFTPSiteToSiteEvents, point.put()), S_OK);
  // Unadvise also ends the subscription that quick activation made, so the control no longer has
  // this sink connected.
  EXPECT_EQ(point->Unadvise(control.dwEventCookie), S_OK);

  SIZEL extent{1000, 500};
  ASSERT_EQ(quick->SetContentExtent(&extent), S_OK);
  SIZEL seen{};
  ASSERT_EQ(ole->GetExtent(DVASPECT_CONTENT, &seen), S_OK);
  EXPECT_EQ(seen.cx, 1000);
  // This overwrites the size just read through IOleObject, so width is checked by one route and
  // height by the other.
  ASSERT_EQ(quick->GetContentExtent(&seen), S_OK);
  EXPECT_EQ(seen.cy, 500);

  // The copy keeps the same site and sink and changes only the size field, so the refusal can come
  // from nothing else.
  QACONTAINER older = container;
  older.cbSize = 8;  // a layout this control does not know
  EXPECT_EQ(quick->QuickActivate(&older, &control), E_INVALIDARG);
  // The control still holds the site from the successful activation; clearing it leaves the test's
  // pointer as the owner.
  ASSERT_EQ(ole->SetClientSite(nullptr), S_OK);
}

TEST(HostingControlOle, NoFormatsToTransferAndNoPropertyPages) {
  ComPtr<IUnknown> object = Make(CLSID_DIRIRProxy);
  auto data = Query<IDataObject>(object.get(), IID_IDataObject);
  constexpr CLIPFORMAT kText = 1;
  FORMATETC format{kText, nullptr, DVASPECT_CONTENT, -1, 1};
  // The data pointer starts non-null to show that a refused GetData still clears the medium,
  // leaving the caller nothing to free.
  STGMEDIUM medium{1, reinterpret_cast<void*>(1), nullptr};
  EXPECT_EQ(data->QueryGetData(&format), DV_E_FORMATETC);
  EXPECT_EQ(data->GetData(&format, &medium), DV_E_FORMATETC);
  EXPECT_EQ(medium.data, nullptr);
  std::uint32_t connection = 9;
  EXPECT_EQ(data->DAdvise(&format, 0, nullptr, &connection), OLE_E_ADVISENOTSUPPORTED);

  // Counted after the control and its data interface exist, so any later difference comes from the
  // enumerators alone.
  const long before = LiveObjectCount();
  {
    ComPtr<IEnumFORMATETC> formats;
    ASSERT_EQ(data->EnumFormatEtc(DATADIR_GET, formats.put()), S_OK);
    EXPECT_EQ(LiveObjectCount(), before + 1);  // it holds the module while it lives
    std::uint32_t fetched = 5;
    EXPECT_EQ(formats->Next(1, &format, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
    ComPtr<IEnumFORMATETC> copy;
    ASSERT_EQ(formats->Clone(copy.put()), S_OK);
    EXPECT_EQ(copy->Next(4, &format, &fetched), S_FALSE);
    // Asking the clone for its own interface must give the same pointer. The temporary reference
    // ends with this statement and so doesn't disturb the count checked after the block.
    EXPECT_EQ(Query<IUnknown>(copy.get(), IID_IEnumFORMATETC).get(), copy.get());
  }
  // Both enumerators were released at the end of the block, so the count must be back where it
  // began.
  EXPECT_EQ(LiveObjectCount(), before);

  auto pages = Query<ISpecifyPropertyPages>(object.get(), IID_ISpecifyPropertyPages);
  // The list starts with a false count and pointer, so an empty result must have been written by
  // GetPages.
  CAUUID list{7, reinterpret_cast<GUID*>(1)};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  EXPECT_EQ(list.cElems, 0u);
  EXPECT_EQ(list.pElems, nullptr);
}

}  // namespace
}  // namespace velkor::detail
