// Object identity and reference counts, class factories, and when the module may unload.
#include <cstdint>

#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include "automation/dispatch_object.h"
#include "automation/module_lifetime.h"

namespace velkor::detail {
namespace {

// The member table is a template argument of the class below, so it needs static storage and a
// constant value. It holds one entry, which borrows a method IDispatch already has.
inline constexpr MemberEntry kNoMembers[] = {
    Method<&IDispatch::GetTypeInfoCount>(1, u"TypeInfoCount", "method TypeInfoCount", "pctinfo"),
};

// A component with no interface of its own beyond IDispatch.
class Plain final : public DispatchObject<IDispatch, kNoMembers> {
 public:
  // Keeps counting across all tests in the process, so a test must compare against a value it
  // saved or reset the counter first.
  static inline int destroyed = 0;
  ~Plain() override { ++destroyed; }
};

TEST(AutomationModule, QueryInterfaceGivesOneIdentityAndCountsReferences) {
  // Other live objects may exist already, so the checks are made relative to this starting count.
  const long before = LiveObjectCount();
  ComPtr<IDispatch> proxy;
  ASSERT_EQ(CreateObject<Plain>(IID_IDispatch, proxy.put_void()), S_OK);
  EXPECT_EQ(LiveObjectCount(), before + 1);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);

  ComPtr<IUnknown> unknown;
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(proxy->QueryInterface(IID_IUnknown, unknown.put_void()), S_OK);
  ASSERT_EQ(proxy->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  // COM identity demands the same IUnknown pointer on every query. The casts to void* compare bare
  // addresses, so IDispatch must sit at that address too.
  EXPECT_EQ(static_cast<void*>(unknown.get()), static_cast<void*>(proxy.get()));
  EXPECT_EQ(static_cast<void*>(dispatch.get()), static_cast<void*>(proxy.get()));

  for (const IID* other : {&IID_IVKFTP, &IID_IClassFactory, &IID_NULL, &DIID__IVKFTPEvents}) {
    // Starts as a non-null dummy so the check below proves that a failed query writes null and
    // does not merely leave the variable alone.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(proxy->QueryInterface(*other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(proxy->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // Three ComPtrs hold it: AddRef and Release report the count.
  EXPECT_EQ(proxy->AddRef(), 4u);
  EXPECT_EQ(proxy->Release(), 3u);

  // The 9 shows that the call really stores its answer, since 0 is the expected count.
  std::uint32_t count = 9;
  EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
  // Descriptions come from the module's type library, which holds no plain IDispatch.
  EXPECT_EQ(count, 0u);
  ITypeInfo* info = nullptr;
  EXPECT_EQ(dispatch->GetTypeInfo(0, 0, &info), TYPE_E_ELEMENTNOTFOUND);

  const int destroyedBefore = Plain::destroyed;
  // Dropping two of the three references must leave the object alive; only the last release,
  // through proxy, destroys it.
  unknown = nullptr;
  dispatch = nullptr;
  EXPECT_EQ(Plain::destroyed, destroyedBefore);
  proxy = nullptr;
  EXPECT_EQ(Plain::destroyed, destroyedBefore + 1);
  EXPECT_EQ(LiveObjectCount(), before);
}

// The destroyed count rises by one because the object is constructed before its interface is
// queried. The failed query must then release it, bringing the live count back.
TEST(AutomationModule, CreateForAnUnsupportedInterfaceLeavesNothingBehind) {
  const long before = LiveObjectCount();
  const int destroyedBefore = Plain::destroyed;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(CreateObject<Plain>(IID_IVKFTP, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Plain::destroyed, destroyedBefore + 1);
  EXPECT_EQ(LiveObjectCount(), before);
  EXPECT_EQ(CreateObject<Plain>(IID_IDispatch, nullptr), E_POINTER);
}

TEST(AutomationModule, UnloadWaitsForObjectsAndLocks) {
  ASSERT_EQ(DllCanUnloadNow(), S_OK);
  ComPtr<IClassFactory> factory;
  ASSERT_EQ(DllGetClassObject(CLSID_DIRIR, IID_IClassFactory, factory.put_void()), S_OK);
  // A factory alone does not hold the module; a lock does, until it is released.
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // Locks are counted: two locks need two unlocks, so the module is still held after the first
  // one.
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
  // An unmatched unlock must not let a later lock go unnoticed.
  EXPECT_EQ(factory->LockServer(false), S_OK);
  // If the extra unlock took the count to -1, this lock would only bring it back to 0 and the
  // module would look free to unload while locked.
  EXPECT_EQ(factory->LockServer(true), S_OK);
  EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  EXPECT_EQ(factory->LockServer(false), S_OK);

  {
    ComPtr<IDispatch> object;
    ASSERT_EQ(CreateObject<Plain>(IID_IDispatch, object.put_void()), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
  }
  EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(AutomationModule, ClassFactoriesAndDirectCreation) {
  ComPtr<IClassFactory> factory;
  // Asks for IUnknown but stores the pointer in an IClassFactory holder, which works only because
  // both interfaces share one address in the factory.
  ASSERT_EQ(DllGetClassObject(CLSID_DIRIR, IID_IUnknown, factory.put_void()), S_OK);
  ComPtr<IUnknown> unknown;
  EXPECT_EQ(factory->QueryInterface(IID_IDispatch, unknown.put_void()), E_NOINTERFACE);

  // Aggregation is refused before anything is made.
  Plain::destroyed = 0;
  // Any live object will do as the outer one; what matters is that the pointer is not null.
  ComPtr<IDispatch> outer;
  ASSERT_EQ(CreateObject<Plain>(IID_IDispatch, outer.put_void()), S_OK);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(outer.get(), IID_IVKFTP, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);

  struct Case {
    const CLSID* clsid;
    HRESULT factoryHr;
  };
  const GUID unknownClass = {0x12345678, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
  // The second case passes an identifier the library does know, but as an interface, which must
  // not be accepted as a class.
  const Case cases[] = {{&unknownClass, CLASS_E_CLASSNOTAVAILABLE},
                        {&IID_IVKFTP, CLASS_E_CLASSNOTAVAILABLE}};
  for (const Case& c : cases) {
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(DllGetClassObject(*c.clsid, IID_IClassFactory, &out), c.factoryHr);
    EXPECT_EQ(out, nullptr);
    // Set again because the call before has already nulled it, and a stale null would hide a
    // missing write.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CreateInstance(*c.clsid, IID_IUnknown, &out), c.factoryHr);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(DllGetClassObject(CLSID_DIRIR, IID_IClassFactory, nullptr), E_POINTER);
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
}  // namespace velkor::detail
