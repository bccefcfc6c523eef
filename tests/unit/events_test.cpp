// The event machinery without a network: delivery to the sinks advised through a component's
// connection point (order, arguments, cancel, failing and throwing sinks, Unadvise from inside
// an event), calls into the component refused while an event is delivered, the pacing of
// progress reports, the event interfaces in the type library, and the public sink helper.
#include <gtest/gtest.h>
#include <velkorftp/control.h>
#include <velkorftp/velkorftp.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/event_sinks.h"
#include "automation/ref_counted.h"
#include "client/dirir.h"
#include "common/progress_reporter.h"
#include "hosting/class_table.h"

namespace velkor::detail {
namespace {

// What one sink saw of one event.
struct Seen {
  std::string sink;
  DISPID id = 0;
  std::u16string path;
  double done = 0, total = 0;
  std::int32_t result = 0;
  bool cancelOffered = false;  // the pbCancel value the sink found
};

// A sink whose answer to each event is `act` (S_OK unless it says otherwise).
class TestSink final : public RefCounted<IDispatch> {
 public:
  // The log is shared by reference between the sinks of a test, so its order is the order of
  // delivery across all of them. It must outlive the sinks.
  TestSink(std::string name, std::vector<Seen>& log) : name_(std::move(name)), log_(log) {}
  // cancel is null for ItemDone, which has no such argument. An act that writes through it can
  // only be used with progress events.
  std::function<HRESULT(VARIANT_BOOL* cancel)> act;

  // Answers to IUnknown and IDispatch only, not to the DIID of the event interface. That Advise
  // still succeeds shows that a plain IDispatch is enough for the connection point.
  HRESULT QueryInterface(const IID& iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT GetTypeInfoCount(std::uint32_t* n) override { return *n = 0, S_OK; }
  HRESULT GetTypeInfo(std::uint32_t, std::uint32_t, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(const IID&, char16_t**, std::uint32_t, std::uint32_t, DISPID*) override {
    return E_NOTIMPL;
  }
  HRESULT Invoke(DISPID id, const IID&, std::uint32_t, std::uint16_t flags, DISPPARAMS* p, VARIANT*,
                 EXCEPINFO*, std::uint32_t*) override {
    EXPECT_EQ(flags, DISPATCH_METHOD);
    Seen seen;
    seen.sink = name_;
    seen.id = id;
    VARIANT_BOOL* cancel = nullptr;
    // Automation passes arguments in reverse, so for the four of a progress event a[3] is the
    // path, a[2] the bytes done, a[1] the total and a[0] the cancel flag. The argument count tells
    // the two events apart here.
    const VARIANT* a = p->rgvarg;  // last argument first
    if (p->cArgs == 4) {
      EXPECT_EQ(a[3].vt, VT_BSTR);
      EXPECT_EQ(a[2].vt, VT_R8);
      EXPECT_EQ(a[1].vt, VT_R8);
      EXPECT_EQ(a[0].vt, VT_BYREF | VT_BOOL);
      // Copied into the record, because the string belongs to the caller and need not outlive this
      // call.
      seen.path = a[3].bstrVal;
      seen.done = a[2].dblVal;
      seen.total = a[1].dblVal;
      cancel = a[0].pboolVal;
      // Read before act runs, so the record shows what earlier sinks left in the flag and not what
      // this one puts there.
      seen.cancelOffered = *cancel != VARIANT_FALSE;
    } else {
      EXPECT_EQ(p->cArgs, 2u);
      EXPECT_EQ(a[0].vt, VT_I4);
      seen.path = a[1].bstrVal;
      seen.result = a[0].lVal;
    }
    // Logged before act is called, so a sink that then fails or throws still counts as having been
    // reached.
    log_.push_back(seen);
    return act ? act(cancel) : S_OK;
  }

 private:
  std::string name_;
  std::vector<Seen>& log_;
};

ComPtr<TestSink> MakeSink(std::string name, std::vector<Seen>& log) {
  ComPtr<TestSink> sink;
  sink.Attach(new TestSink(std::move(name), log));
  return sink;
}

// A DIRIR, its connection point, and the engine's event entry that its transfers report to.
struct Component {
  ComPtr<IVKFTP> ftp;
  ComPtr<IConnectionPoint> point;
  // Borrowed from the engine inside ftp, so it is valid only while the component lives.
  TransferEvents* events = nullptr;

  Component() {
    EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
    ComPtr<IConnectionPointContainer> container;
    EXPECT_EQ(ftp->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    EXPECT_EQ(container->FindConnectionPoint(DIID__IVKFTPEvents, point.put()), S_OK);
    // The cast to the concrete class reaches the entry point that transfers report to. The tests
    // call it directly and so raise events without any connection.
    events = static_cast<DIRIR*>(ftp.get())->engine().transferEvents();
  }
  std::uint32_t Advise(IDispatch* sink) {
    std::uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(sink, &cookie), S_OK);
    return cookie;
  }
};

TEST(Events, DeliveredInAdviseOrderWithTheirArguments) {
  Component c;
  ASSERT_NE(c.events, nullptr);
  EXPECT_FALSE(c.events->Listening());  // nobody listens: a transfer reports nothing
  std::vector<Seen> log;
  auto first = MakeSink("first", log);
  auto second = MakeSink("second", log);
  c.Advise(first.get());
  c.Advise(second.get());
  EXPECT_TRUE(c.events->Listening());

  // Sizes past 4 GiB travel exactly as doubles; an unknown total is -1; paths are UTF-16.
  const int64_t big = (int64_t{5} << 32) + 7;
  // The path goes in as UTF-8 and must come out as UTF-16: C3 BC becomes U+00FC and C3 9F becomes
  // U+00DF. The byte count is 5 * 2^32 + 7 = 21474836487, which does not fit in 32 bits but is far
  // below 2^53, up to which a double holds every integer.
  EXPECT_FALSE(c.events->Progress("/pub/gr\xC3\xBC\xC3\x9F.bin", big, -1));
  c.events->ItemDone("/pub/a.txt", 166);
  // Two events to two sinks. Each event reaches both sinks before the next one starts, so entries
  // 0 and 1 are the progress report and entries 2 and 3 the finished item.
  ASSERT_EQ(log.size(), 4u);
  EXPECT_EQ(log[0].sink, "first");
  EXPECT_EQ(log[1].sink, "second");
  for (int i : {0, 1}) {
    EXPECT_EQ(log[i].id, DISPID_TransferProgress);
    EXPECT_EQ(log[i].path, u"/pub/gr\u00FC\u00DF.bin");
    EXPECT_EQ(log[i].done, static_cast<double>(big));
    EXPECT_EQ(log[i].total, -1.0);
    EXPECT_FALSE(log[i].cancelOffered);
  }
  EXPECT_EQ(log[2].id, DISPID_ItemDone);
  EXPECT_EQ(log[2].path, u"/pub/a.txt");
  EXPECT_EQ(log[2].result, 166);
  EXPECT_EQ(log[3].sink, "second");
}

TEST(Events, CancelIsWhatTheSinksLeaveAndFailingSinksAreIgnored) {
  // Builds a sink answer that first sets the flag and then returns the given HRESULT, so that the
  // same cancel can be tried with success and with failure.
  const auto setCancel = [](HRESULT answer) {
    return [answer](VARIANT_BOOL* cancel) {
      *cancel = VARIANT_TRUE;
      return answer;
    };
  };
  // The return type is spelled out because a body that only throws would be deduced as void.
  const auto throws = [](VARIANT_BOOL* cancel) -> HRESULT {
    *cancel = VARIANT_TRUE;
    throw std::runtime_error("a sink's own failure");
  };
  // One flag travels through the sinks in turn, and its value after the last one is what Progress
  // returns. A sink that fails or throws has its change undone before the next sink looks: after
  // E_FAIL the second finds the flag unset and the result is false. A later sink may also clear
  // what an earlier one set, so a true seen by the second can still end as false.
  const struct {
    const char* name;
    std::function<HRESULT(VARIANT_BOOL*)> first, second;
    bool cancelled;
    bool secondSawCancel;
  } cases[] = {
      {"nobody cancels", nullptr, nullptr, false, false},
      {"the second cancels", nullptr, setCancel(S_OK), true, false},
      {"the first cancels, the second sees it", setCancel(S_OK), nullptr, true, true},
      {"a failing sink's cancel is ignored", setCancel(E_FAIL), nullptr, false, false},
      {"a throwing sink's cancel is ignored", throws, nullptr, false, false},
      {"a sink may take a cancel back", setCancel(S_OK),
       [](VARIANT_BOOL* cancel) {
         *cancel = VARIANT_FALSE;
         return S_OK;
       },
       false, true},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    // A new component for each row, since sinks advised on a shared one would pile up and spoil
    // the count of log entries.
    Component c;
    std::vector<Seen> log;
    auto first = MakeSink("first", log);
    auto second = MakeSink("second", log);
    first->act = row.first;
    second->act = row.second;
    c.Advise(first.get());
    c.Advise(second.get());
    EXPECT_EQ(c.events->Progress("/f", 1, 2), row.cancelled);
    ASSERT_EQ(log.size(), 2u);  // a failure of the first does not keep the event from the second
    EXPECT_EQ(log[1].cancelOffered, row.secondSawCancel);
    // Each event starts uncancelled.
    first->act = second->act = nullptr;
    // Neither sink touches the flag this time, so a true here could only be left over from the
    // event before.
    EXPECT_FALSE(c.events->Progress("/f", 2, 2));
  }
}

TEST(Events, CallsIntoTheComponentAreRefusedInsideAnEvent) {
  Component c;
  std::vector<Seen> log;
  auto sink = MakeSink("sink", log);
  struct Answers {
    // Each starting value is the opposite of what is expected: S_OK where a refusal must be
    // written, E_FAIL for the query that must succeed. If the sink were never called, the checks
    // would fail.
    HRESULT invokeMethod = S_OK, invokeGet = S_OK, invokePut = S_OK, logout = S_OK, download = S_OK,
            query = E_FAIL;
    int rc = -7;
  } inside;
  sink->act = [&](VARIANT_BOOL*) {
    VARIANT result;
    VariantInit(&result);
    inside.invokeMethod = c.ftp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, nullptr, &result, nullptr,
                                        nullptr);  // Logout
    inside.invokeGet = c.ftp->Invoke(44, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result,
                                     nullptr, nullptr);  // Mode
    VARIANT mode;
    VariantInit(&mode);
    mode.vt = VT_I2;
    mode.iVal = 0;
    // A property put has to name its value argument DISPID_PROPERTYPUT. Without it the call could
    // be turned down for its arguments, which would hide the refusal this test is about.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&mode, &named, 1, 1};
    inside.invokePut =
        c.ftp->Invoke(44, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
    // The same guard has to hold for direct interface calls as for those through Invoke, so both
    // routes are tried, with a quick method and with one that would start a transfer.
    inside.logout = c.ftp->Logout(&inside.rc);
    Bstr remote(u"/a"), local(u"/tmp/a");
    inside.download = c.ftp->DownloadFile(remote.get(), local.get(), &inside.rc);
    ComPtr<IDispatch> again;
    // Asking for an interface stays allowed during an event; only the component's own methods and
    // properties are refused.
    inside.query = c.ftp->QueryInterface(IID_IDispatch, again.put_void());
    return S_OK;
  };
  c.Advise(sink.get());
  c.events->Progress("/f", 0, 1);
  EXPECT_EQ(inside.invokeMethod, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(inside.invokeGet, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(inside.invokePut, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(inside.logout, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(inside.download, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(inside.rc, -7);  // nothing was done, not even the result written
  EXPECT_EQ(inside.query, S_OK);
  // 5 is neither the value that the refused put carried, 0, nor the expected 1, so the 1 must have
  // been read from the component.
  short mode = 5;
  EXPECT_EQ(c.ftp->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 1);  // the refused put changed nothing

  // Once the event is over the component answers again.
  int rc = 0;
  EXPECT_EQ(c.ftp->Logout(&rc), S_OK);
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(
      c.ftp->Invoke(44, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, &result, nullptr, nullptr),
      S_OK);
}

TEST(Events, UnadviseInsideAnEventWorks) {
  Component c;
  std::vector<Seen> log;
  auto self = MakeSink("self", log);
  auto other = MakeSink("other", log);
  auto last = MakeSink("last", log);
  const std::uint32_t selfCookie = c.Advise(self.get());
  const std::uint32_t otherCookie = c.Advise(other.get());
  c.Advise(last.get());
  HRESULT selfGone = E_FAIL, otherGone = E_FAIL;
  // The first sink removes itself and the one after it while the event is being delivered. The
  // removed neighbour must be skipped at once, and the walk must still go on to the last sink.
  self->act = [&](VARIANT_BOOL*) {
    selfGone = c.point->Unadvise(selfCookie);
    otherGone = c.point->Unadvise(otherCookie);  // before its turn in this very event
    return S_OK;
  };
  // The component holds the only other references: the sinks live until the event is over.
  self = nullptr;
  other = nullptr;
  // With the test's own references gone, Unadvise gives up the component's reference to a sink
  // whose act is still running. Delivery therefore has to keep the sink alive until Invoke has
  // returned, or the running function would be destroyed under itself.
  c.events->ItemDone("/a", 0);
  EXPECT_EQ(selfGone, S_OK);
  EXPECT_EQ(otherGone, S_OK);
  c.events->ItemDone("/b", 0);
  std::vector<std::string> order;
  for (const Seen& s : log)
    order.push_back(s.sink + ":" + std::string(s.path.begin(), s.path.end()));
  // The second sink is missing even from the first event, because it was unadvised before its
  // turn. For "/b" only the last sink is still connected.
  EXPECT_EQ(order, (std::vector<std::string>{"self:/a", "last:/a", "last:/b"}));
}

// A listener that records every report and can cancel at the n-th.
struct CountingEvents final : TransferEvents {
  bool listening = true;
  int cancelAt = -1;
  std::vector<int64_t> done;
  bool Listening() const override { return listening; }
  bool Progress(std::string_view, int64_t d, int64_t) override {
    done.push_back(d);
    // Compared after the push, so cancelAt counts from 1: with 1 the very first report is
    // cancelled. The default of -1 matches no count.
    return static_cast<int>(done.size()) == cancelAt;
  }
  void ItemDone(std::string_view, int) override {}
};

TEST(ProgressPacing, FirstAndLastAlwaysAndAtMostOnePer100msBetween) {
  CountingEvents events;
  // Taken before the reporter exists, and the end is taken after Finish, so the measured time
  // covers all its reports and the limit derived from it cannot be too low.
  const auto started = std::chrono::steady_clock::now();
  ProgressReporter progress(&events, "/f", 1'000'000, 500);
  EXPECT_FALSE(progress.Start());
  // 200,000 moves of 5 bytes are 1,000,000 on top of the 500 already there, hence the last report
  // of 1,000,500.
  for (int i = 0; i < 200'000; ++i) progress.Moved(5);
  EXPECT_FALSE(progress.Finish());
  const auto elapsed = std::chrono::steady_clock::now() - started;
  ASSERT_GE(events.done.size(), 2u);
  EXPECT_EQ(events.done.front(), 500);  // the resumed part is done from the start
  EXPECT_EQ(events.done.back(), 1'000'500);
  // Equal neighbours are allowed, as a report made just before the end may already carry the final
  // count.
  EXPECT_TRUE(std::is_sorted(events.done.begin(), events.done.end()));
  // However slow the machine: start, end, and one per full 100 ms at most.
  EXPECT_LE(events.done.size(),
            2 + static_cast<std::size_t>(elapsed / ProgressReporter::kInterval));

  // Blocks further apart than the interval are each reported.
  CountingEvents slow;
  ProgressReporter paced(&slow, "/f", -1);
  paced.Start();
  for (int i = 0; i < 3; ++i) {
    // The extra 10 ms put each move clearly past the interval. Moves closer together could be
    // merged, and the exact list below would no longer hold.
    std::this_thread::sleep_for(ProgressReporter::kInterval + std::chrono::milliseconds(10));
    paced.Moved(1);
  }
  // The leading 0 comes from Start. Finish is not called, so there is no closing report.
  EXPECT_EQ(slow.done, (std::vector<int64_t>{0, 1, 2, 3}));
}

TEST(ProgressPacing, CancelIsPassedOnAndNobodyListeningCostsNothing) {
  CountingEvents events;
  events.cancelAt = 1;
  // The first report is made by Start itself, so a listener can stop a transfer before any byte
  // has moved.
  EXPECT_TRUE(ProgressReporter(&events, "/f", 10).Start());

  CountingEvents deaf;
  deaf.listening = false;
  // Having no listener and having one that is not listening must look the same to a transfer: the
  // reporter is inactive and never asks for a cancel. The casts give both list elements one type,
  // which the loop needs to deduce its list.
  for (TransferEvents* listener :
       {static_cast<TransferEvents*>(nullptr), static_cast<TransferEvents*>(&deaf)}) {
    ProgressReporter progress(listener, "/f", 10);
    EXPECT_FALSE(progress.active());
    EXPECT_FALSE(progress.Start());
    EXPECT_FALSE(progress.Moved(10));
    EXPECT_FALSE(progress.Finish());
  }
  EXPECT_TRUE(deaf.done.empty());
}

TEST(EventInterfaces, TypeLibraryDescribesEachEvent) {
  struct Event {
    DISPID id;
    std::vector<std::string> names;
    // For a parameter passed by pointer this is the type pointed to, so pbCancel is listed as
    // VT_BOOL.
    std::vector<std::pair<VARTYPE, std::uint16_t>> params;  // type (pointee), flags
  };
  const Event progress{DISPID_TransferProgress,
                       {"TransferProgress", "strPath", "dBytesDone", "dBytesTotal", "pbCancel"},
                       {{VT_BSTR, PARAMFLAG_FIN},
                        {VT_R8, PARAMFLAG_FIN},
                        {VT_R8, PARAMFLAG_FIN},
                        {VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOUT}}};
  const Event itemDone{DISPID_ItemDone,
                       {"ItemDone", "strPath", "iResult"},
                       {{VT_BSTR, PARAMFLAG_FIN}, {VT_I4, PARAMFLAG_FIN}}};
  // Same names and parameters as the other ItemDone, but under its own DISPID, so code that
  // handles several of these interfaces cannot go by the number alone.
  Event siteItemDone = itemDone;
  siteItemDone.id = DISPID_SiteToSiteItemDone;
  const struct {
    const IID* iid;
    std::vector<Event> events;
  } interfaces[] = {{&DIID__IVKFTPEvents, {progress, itemDone}},
                    {&DIID__IVKFTPProxyEvents, {progress}},
                    {&DIID__IVKFTPSiteToSiteEvents, {siteItemDone}}};
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadVelkorTypeLibrary(library.put()), S_OK);
  for (const auto& interface : interfaces) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*interface.iid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Has to match exactly and stops the test otherwise, because the loop below uses the position
    // in the expected list as the function index in the type library. The events must therefore be
    // declared in the order given above.
    ASSERT_EQ(attr->cFuncs, interface.events.size());
    info->ReleaseTypeAttr(attr);
    for (std::uint32_t i = 0; i < interface.events.size(); ++i) {
      const Event& want = interface.events[i];
      SCOPED_TRACE(want.names[0]);
      FUNCDESC* f = nullptr;
      ASSERT_EQ(info->GetFuncDesc(i, &f), S_OK);
      EXPECT_EQ(f->memid, want.id);
      EXPECT_EQ(f->funckind, FUNC_DISPATCH);
      EXPECT_EQ(f->invkind, INVOKE_FUNC);
      ASSERT_EQ(static_cast<std::size_t>(f->cParams), want.params.size());
      for (std::size_t p = 0; p < want.params.size(); ++p) {
        const ELEMDESC& e = f->lprgelemdescParam[p];
        // A by-reference parameter is described as VT_PTR with the real type behind lptdesc. Only
        // the cancel flag may be one; the other parameters are passed by value.
        const bool byReference = e.tdesc.vt == VT_PTR;
        EXPECT_EQ(byReference ? e.tdesc.lptdesc->vt : e.tdesc.vt, want.params[p].first);
        EXPECT_EQ(byReference, want.params[p].first == VT_BOOL);
        EXPECT_EQ(e.paramdesc.wParamFlags, want.params[p].second);
      }
      info->ReleaseFuncDesc(f);
      // GetNames gives the method's name first and then its parameters, at most five here, so
      // eight places are enough. Each returned string belongs to the caller, which is why the loop
      // frees it after copying.
      BSTR names[8] = {};
      std::uint32_t count = 0;
      ASSERT_EQ(info->GetNames(want.id, names, 8, &count), S_OK);
      std::vector<std::string> got;
      for (std::uint32_t n = 0; n < count; ++n) {
        got.emplace_back(names[n], names[n] + SysStringLen(names[n]));
        SysFreeString(names[n]);
      }
      EXPECT_EQ(got, want.names);
    }
  }
}

TEST(EventSinkHelper, ForwardsBothEventsAndDisconnectsFromInsideOne) {
  Component c;
  std::vector<std::string> heard;
  // Declared before the sink because the itemDone callback disconnects it while the event is still
  // being delivered.
  EventConnection connection;
  auto sink =
      EventSink::Make({.progress =
                           [&](std::u16string_view path, double done, double total) {
                             heard.push_back(std::string(path.begin(), path.end()) + " " +
                                             std::to_string(static_cast<int64_t>(done)) + "/" +
                                             std::to_string(static_cast<int64_t>(total)));
                             return done >= 2;  // cancels the third report
                           },
                       .itemDone =
                           [&](std::u16string_view path, int result) {
                             heard.push_back(std::string(path.begin(), path.end()) + " = " +
                                             std::to_string(result));
                             EXPECT_EQ(connection.Disconnect(), S_OK);
                           }});
  ASSERT_EQ(connection.Connect(c.ftp.get(), sink.get()), S_OK);
  EXPECT_TRUE(connection.connected());
  EXPECT_FALSE(c.events->Progress("/f", 1, 3));
  // 3 is not below the callback's limit of 2, so its true travels through the helper into the
  // cancel flag and back out as the result of Progress.
  EXPECT_TRUE(c.events->Progress("/f", 3, 3));
  c.events->ItemDone("/f", 180);
  c.events->ItemDone("/g", 0);  // disconnected: not heard
  EXPECT_FALSE(c.events->Listening());
  EXPECT_EQ(heard, (std::vector<std::string>{"/f 1/3", "/f 3/3", "/f = 180"}));
  // The callback has already disconnected, so there is nothing left to do, which is S_FALSE and
  // not an error.
  EXPECT_EQ(connection.Disconnect(), S_FALSE);

  // The site-to-site component's ItemDone has DISPID 1, as the progress event elsewhere.
  ComPtr<IUnknown> site;
  ASSERT_EQ(CreateInstance(CLSID_DIRIRSiteToSite, IID_IUnknown, site.put_void()), S_OK);
  // The connection is made again because the itemDone callback expects its Disconnect to return
  // S_OK, and after the first part of the test it would find nothing connected.
  ASSERT_EQ(connection.Connect(site.get(), sink.get()), S_OK);
  EventSinks direct;  // the payloads a component builds, straight to the helper
  std::uint32_t cookie = 0;
  // The sink is advised here for the site-to-site events, separately from the connection above, so
  // the callback's Disconnect does not touch this registration.
  ASSERT_EQ(direct.Advise(sink.get(), DIID__IVKFTPSiteToSiteEvents, &cookie), S_OK);
  heard.clear();
  direct.ItemDone(DISPID_SiteToSiteItemDone, "/copy", 0);
  // Had the helper gone by the DISPID alone, 1 would have led to the progress callback. The
  // finished item must arrive as such, with its path and result.
  EXPECT_EQ(heard, (std::vector<std::string>{"/copy = 0"}));
}

}  // namespace
}  // namespace velkor::detail
