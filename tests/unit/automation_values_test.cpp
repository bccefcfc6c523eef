// BSTR layout and lifetimes, VARIANT clearing and copying, ComPtr reference handling.
#include <cstdint>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

namespace velkor {
namespace {

// Checks who owns what in the automation types, by making values, handing them over and looking at
// what is left. The BSTR tests compare the lengths the API reports with Prefix, which copies the
// four bytes in front of the characters, so the stored byte count is checked without trusting
// those functions. The VARIANT and ComPtr tests share CountingUnknown, whose counter shows
// references being taken and dropped. Each test builds its own values, so they can run in any
// order.
std::uint32_t Prefix(BSTR text) {
  std::uint32_t bytes;
  std::memcpy(&bytes, reinterpret_cast<const char*>(text) - 4, 4);
  return bytes;
}

TEST(AutomationBstr, LayoutIsByteCountCharsAndTerminator) {
  struct Case {
    std::u16string text;
  };
  // The embedded NUL needs the explicit length 3, or the string would end at "a". The last case
  // counts UTF-16 units, not characters: one for the accented letter and two for the surrogate
  // pair, so length 3 and prefix 6.
  const Case cases[] = {{u""}, {u"a"}, {u"FTP server"}, {std::u16string(u"a\0b", 3)},
                        {u"\u00e9\U0001F600"}};
  for (const Case& c : cases) {
    Bstr b(std::u16string_view(c.text));
    ASSERT_NE(b.get(), nullptr);
    EXPECT_EQ(Prefix(b.get()), c.text.size() * 2);
    EXPECT_EQ(SysStringLen(b.get()), c.text.size());
    EXPECT_EQ(SysStringByteLen(b.get()), c.text.size() * 2);
    EXPECT_EQ(b.get()[c.text.size()], u'\0');
    EXPECT_EQ(b.View(), c.text);
  }
}

TEST(AutomationBstr, NullFormsAndZeroFill) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);

  // SysAllocString stops at the first NUL; SysAllocStringLen does not.
  Bstr upToNul = Bstr::Adopt(SysAllocString(u"ab\0cd"));
  EXPECT_EQ(upToNul.Length(), 2u);
  Bstr zeros = Bstr::Adopt(SysAllocStringLen(nullptr, 3));
  ASSERT_EQ(zeros.Length(), 3u);
  // The view is given its length, because built from the literal alone it would stop at the first
  // NUL and be empty.
  EXPECT_EQ(zeros.View(), std::u16string_view(u"\0\0\0", 3));
}

TEST(AutomationBstr, OwnerFreesOnResetPutAndMove) {
  Bstr a(u"one");
  *a.put() = SysAllocString(u"two");  // put() frees "one"
  EXPECT_EQ(a.View(), u"two");
  Bstr b(std::move(a));
  EXPECT_EQ(a.get(), nullptr);
  EXPECT_EQ(b.View(), u"two");
  b = Bstr(u"three");
  EXPECT_EQ(b.View(), u"three");
  // Release() gives the string up without freeing it, so raw is now the only owner and must be
  // freed by hand.
  BSTR raw = b.Release();
  EXPECT_EQ(b.get(), nullptr);
  SysFreeString(raw);
}

// An IUnknown that counts its references, to see variants and ComPtr take and drop them.
struct CountingUnknown : IUnknown {
  // Starts at 1 for the test's own reference. Release() only counts and never deletes, because the
  // tests keep these objects on the stack.
  std::uint32_t refs = 1;
  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = this;
      ++refs;
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  std::uint32_t AddRef() override { return ++refs; }
  std::uint32_t Release() override { return --refs; }
};

TEST(AutomationVariant, ClearFreesOwnedValuesOnly) {
  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"owned");
  EXPECT_EQ(VariantClear(&v), S_OK);  // a leak here shows under the sanitizer
  EXPECT_EQ(v.vt, VT_EMPTY);

  Bstr held(u"held by caller");
  BSTR slot = held.get();
  // The variant now points at slot, not at a string of its own. Freeing through it would leave
  // held with a dangling pointer.
  v.vt = VT_BYREF | VT_BSTR;
  v.pbstrVal = &slot;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(held.View(), u"held by caller");  // by-reference owns nothing

  CountingUnknown unknown;
  // Storing a raw pointer in punkVal counts nothing, so the variant's reference is taken by hand:
  // 1 becomes 2, and the clear brings it back to 1.
  unknown.AddRef();
  v.vt = VT_UNKNOWN;
  v.punkVal = &unknown;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(unknown.refs, 1u);

  EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(AutomationVariant, CopyIsDeep) {
  Variant source;
  source->vt = VT_BSTR;
  source->bstrVal = SysAllocString(u"text");
  Variant target;
  target->vt = VT_BSTR;
  target->bstrVal = SysAllocString(u"old");  // freed by the copy
  ASSERT_EQ(VariantCopy(target.get(), source.get()), S_OK);
  EXPECT_NE(target->bstrVal, source->bstrVal);
  EXPECT_EQ(std::u16string(target->bstrVal), u"text");

  CountingUnknown unknown;
  Variant u1;
  u1->vt = VT_UNKNOWN;
  u1->punkVal = &unknown;
  unknown.AddRef();
  {
    Variant u2;
    ASSERT_EQ(VariantCopy(u2.get(), u1.get()), S_OK);
    // One reference each for the test, u1 and u2. Leaving the block destroys u2 and gives 2, as u1
    // still holds its own.
    EXPECT_EQ(unknown.refs, 3u);
  }
  EXPECT_EQ(unknown.refs, 2u);
}

TEST(AutomationComPtr, ReferencesFollowCopyMoveAndPut) {
  CountingUnknown unknown;
  {
    ComPtr<IUnknown> a(&unknown);
    EXPECT_EQ(unknown.refs, 2u);
    ComPtr<IUnknown> b = a;
    EXPECT_EQ(unknown.refs, 3u);
    ComPtr<IUnknown> c = std::move(b);
    EXPECT_EQ(unknown.refs, 3u);
    EXPECT_FALSE(b);
    ComPtr<IUnknown> d;
    // As() adds a reference for d: the test, a, c and d now hold one each, which makes 4.
    ASSERT_EQ(c.As(&d), S_OK);
    EXPECT_EQ(unknown.refs, 4u);
    EXPECT_EQ(d.get(), &unknown);
    d.put();  // drops the reference it held
    EXPECT_EQ(unknown.refs, 3u);
    // Detach() and Attach() move a reference without counting, so it passes from c to d at 3.
    // Clearing a gives 2, and the end of the block drops d's to leave 1.
    IUnknown* raw = c.Detach();
    EXPECT_EQ(unknown.refs, 3u);
    d.Attach(raw);
    a = nullptr;
    EXPECT_EQ(unknown.refs, 2u);
  }
  EXPECT_EQ(unknown.refs, 1u);
}

TEST(AutomationIdentifiers, AreDistinctAndWellKnownOnesHaveTheirValues) {
  const GUID* ids[] = {&CLSID_DIRIR,         &CLSID_DIRIRProxy,          &CLSID_DIRIRSiteToSite,
                       &IID_IUnknown,        &IID_IDispatch,             &IID_IClassFactory,
                       &IID_IVKFTP,          &IID_IVKFTPProxy,           &IID_IVKFTPSiteToSite,
                       &DIID__IVKFTPEvents,  &DIID__IVKFTPProxyEvents,   &DIID__IVKFTPSiteToSiteEvents,
                       &LIBID_VELKORFTPLib,  &IID_NULL};
  for (const GUID* a : ids) {
    // The right side compares addresses, so an entry must equal itself and differ from every
    // other; a GUID pasted twice fails here.
    for (const GUID* b : ids) EXPECT_EQ(*a == *b, a == b);
  }
  EXPECT_EQ(IID_IDispatch.Data1, 0x00020400u);
  EXPECT_EQ(IID_IClassFactory.Data1, 0x00000001u);
  EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
  EXPECT_EQ(IID_IUnknown.Data4[7], 0x46);
  static_assert(sizeof(VARIANT) == 24 && sizeof(GUID) == 16);
}

}  // namespace
}  // namespace velkor
