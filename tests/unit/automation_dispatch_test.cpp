// The table-driven IDispatch over a small test interface: every argument form, every
// [out] form, properties, and the error codes a late-binding host can meet.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include "automation/dispatch_object.h"

namespace velkor {

// The signatures are chosen for their types: strings and 16- and 32-bit integers going in, the
// same and a VARIANT coming out, with a trailing pRetVal as the call's result. Name and Small can
// be read and written, Wide has only a getter, Secret only a setter, and NoResult has no pRetVal,
// which gives the error cases something to hit.
struct ITestDispatch : IDispatch {
  virtual HRESULT Echo(BSTR text, short small, int wide, BSTR* copy, VARIANT* tagged,
                       int* pRetVal) = 0;
  virtual HRESULT Count(std::int32_t* pCount, short* pSmall, int* pRetVal) = 0;
  virtual HRESULT Fail(BSTR* allocated, int* pRetVal) = 0;
  virtual HRESULT get_Name(BSTR* pVal) = 0;
  virtual HRESULT put_Name(BSTR newVal) = 0;
  virtual HRESULT get_Small(short* pVal) = 0;
  virtual HRESULT put_Small(short newVal) = 0;
  virtual HRESULT get_Wide(std::int32_t* pVal) = 0;
  virtual HRESULT put_Secret(std::int32_t newVal) = 0;
  virtual HRESULT NoResult(BSTR text) = 0;
};

// {5B0E39A4-0E55-4C3B-9D1A-3F6A2C7E9B10}, used by this test only.
const IID IID_ITestDispatch = {0x5B0E39A4, 0x0E55, 0x4C3B,
                               {0x9D, 0x1A, 0x3F, 0x6A, 0x2C, 0x7E, 0x9B, 0x10}};
// Ties the interface type to its IID. A specialization has to be declared before the first use
// that would instantiate the primary template, so it stays above the table and TestObject.
template <>
struct InterfaceId<ITestDispatch> {
  static const IID& Get() { return IID_ITestDispatch; }
};

namespace detail {
namespace {

// Numbering starts at 1 and runs to 8 for kNoResult. A property has one id for both its getter and
// its setter; the invoke flags pick between them. CallShapeErrors relies on 99 being unassigned.
enum : DISPID { kEcho = 1, kCount, kFail, kName, kSmall, kWide, kSecret, kNoResult };

// The order of the rows matters to EntriesDescribeTheirParameters, which reads rows 0, 5 and 6 by
// index. The names in the last string follow the C++ parameters in order, and their places are the
// ids of named arguments: for Echo `text` is 0, `small` 1, `wide` 2, `copy` 3 and `tagged` 4.
inline constexpr MemberEntry kTestMembers[] = {
    Method<&ITestDispatch::Echo>(kEcho, u"Echo", "method Echo",
                                 "text small wide copy tagged pRetVal"),
    Method<&ITestDispatch::Count>(kCount, u"Count", "method Count", "pCount pSmall pRetVal"),
    Method<&ITestDispatch::Fail>(kFail, u"Fail", "method Fail", "allocated pRetVal"),
    PropGet<&ITestDispatch::get_Name>(kName, u"Name", "property Name"),
    PropPut<&ITestDispatch::put_Name>(kName, u"Name", "property Name"),
    PropGet<&ITestDispatch::get_Small>(kSmall, u"Small", "property Small"),
    PropPut<&ITestDispatch::put_Small>(kSmall, u"Small", "property Small"),
    PropGet<&ITestDispatch::get_Wide>(kWide, u"Wide", "property Wide"),
    PropPut<&ITestDispatch::put_Secret>(kSecret, u"Secret", "property Secret"),
    Method<&ITestDispatch::NoResult>(kNoResult, u"NoResult", "method NoResult", "text"),
};

// Records what arrived and answers from what it was given.
class TestObject final : public DispatchObject<ITestDispatch, kTestMembers> {
 public:
  // Kept beside `text` because a null BSTR and an empty one both end up as an empty `text`.
  bool textWasNull = false;
  std::u16string text;
  short small = 0;
  int wide = 0;
  // Counted by Echo and NoResult only; the tests reset it and expect 0 to show that a rejected
  // call never reached the object.
  int calls = 0;
  std::u16string name = u"initial";
  short smallProp = 7;
  std::int32_t secret = 0;

  // Writes through its three output pointers without a null check, so the dispatcher must supply
  // storage even for outputs the caller omitted. The strings allocated here pass to the caller,
  // and the result s + w lets a test check both converted integers at once.
  HRESULT Echo(BSTR t, short s, int w, BSTR* copy, VARIANT* tagged, int* pRetVal) override {
    ++calls;
    textWasNull = t == nullptr;
    // SysStringLen reads the stored length, so the text is not cut at an embedded null, and it is
    // only paired with a non-null pointer.
    text = t == nullptr ? u"" : std::u16string(t, SysStringLen(t));
    small = s;
    wide = w;
    *copy = SysAllocString((u"copy:" + text).c_str());
    tagged->vt = VT_BSTR;
    tagged->bstrVal = SysAllocString((u"tag:" + text).c_str());
    *pRetVal = s + w;
    return S_OK;
  }
  // 100000 does not fit in 16 bits and -2 needs its sign kept when widened, so a wrong output
  // width or a lost sign changes the value seen by IntegerOutForms.
  HRESULT Count(std::int32_t* pCount, short* pSmall, int* pRetVal) override {
    *pCount = 100000;
    *pSmall = -2;
    *pRetVal = 0;
    return S_OK;
  }
  // Allocates an output and then fails: the dispatcher must free it and write nothing.
  HRESULT Fail(BSTR* allocated, int* pRetVal) override {
    *allocated = SysAllocString(u"dropped");
    *pRetVal = 5;
    return E_NOTIMPL;
  }
  HRESULT get_Name(BSTR* pVal) override {
    *pVal = SysAllocString(name.c_str());
    return S_OK;
  }
  HRESULT put_Name(BSTR v) override {
    name = v == nullptr ? u"" : std::u16string(v, SysStringLen(v));
    return S_OK;
  }
  HRESULT get_Small(short* pVal) override {
    *pVal = smallProp;
    return S_OK;
  }
  HRESULT put_Small(short v) override {
    smallProp = v;
    return S_OK;
  }
  // Below the 16-bit minimum of -32768, so a getter result cut to a short would not compare equal.
  HRESULT get_Wide(std::int32_t* pVal) override {
    *pVal = -70000;
    return S_OK;
  }
  HRESULT put_Secret(std::int32_t v) override {
    secret = v;
    return S_OK;
  }
  HRESULT NoResult(BSTR) override {
    ++calls;
    return S_OK;
  }
};

// Arguments in call order (first argument first); reversed into DISPPARAMS as hosts do.
struct Call {
  HRESULT hr;
  Variant result;
  // Starts at a value that is no argument position, so an index the dispatcher did not write
  // cannot pass for position 0.
  std::uint32_t argErr = 0xFFFFFFFF;
};

// Calls with `args` in reading order. The VARIANTs are copied bit by bit and never cleared here,
// so the strings and targets they point to must outlive the call. The reversal sets how argErr
// reads: with n arguments, argument i (from 0) sits at n - 1 - i, so the first of three is
// reported as 2. With `namedPut` the last argument is marked as the value of a property put.
Call Invoke(IDispatch* object, DISPID id, std::uint16_t flags, std::vector<VARIANT> args,
            bool namedPut = false, const IID& iid = IID_NULL) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{reversed.data(), namedPut ? &named : nullptr,
                    static_cast<std::uint32_t>(reversed.size()), namedPut ? 1u : 0u};
  Call call;
  call.hr = object->Invoke(id, iid, 0, flags, &params, call.result.put(), nullptr, &call.argErr);
  return call;
}

// Sets only the type tag; the caller fills in the matching payload, except for types such as
// VT_EMPTY and VT_NULL that have none.
VARIANT Of(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I2(short x) {
  VARIANT v = Of(VT_I2);
  v.iVal = x;
  return v;
}
VARIANT I4(std::int32_t x) {
  VARIANT v = Of(VT_I4);
  v.lVal = x;
  return v;
}
VARIANT Str(BSTR s) {
  VARIANT v = Of(VT_BSTR);
  v.bstrVal = s;  // borrowed: the test's Bstr keeps it
  return v;
}
// Refers to the caller's variant without copying it: as an input the dispatcher reads through it,
// as an output it writes into it.
VARIANT RefVariant(VARIANT* target) {
  VARIANT v = Of(VT_BYREF | VT_VARIANT);
  v.pvarVal = target;
  return v;
}
// The Automation convention for an optional argument left out in the middle or at the end of a
// call: an error variant with this particular code.
VARIANT Missing() {
  VARIANT v = Of(VT_ERROR);
  v.scode = DISP_E_PARAMNOTFOUND;
  return v;
}

class AutomationDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<TestObject>(IID_ITestDispatch, object_.put_void()), S_OK);
    // The cast is valid because the object was just created as a TestObject. impl_ takes no
    // reference of its own and is usable only while object_ holds the object; the tests call
    // through object_ and inspect through impl_.
    impl_ = static_cast<TestObject*>(object_.get());
  }
  ComPtr<ITestDispatch> object_;
  TestObject* impl_ = nullptr;
  Bstr hello_{u"hello"};
};

TEST_F(AutomationDispatch, NamesResolveWithoutRegardToCase) {
  struct Case {
    const char16_t* name;
    HRESULT hr;
    DISPID id;
  };
  const Case cases[] = {{u"Echo", S_OK, kEcho},        {u"echo", S_OK, kEcho},
                        {u"ECHO", S_OK, kEcho},        {u"name", S_OK, kName},
                        {u"Secret", S_OK, kSecret},    {u"Ech", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                        {u"Echoo", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                        {u"", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}};
  for (const Case& c : cases) {
    std::u16string n = c.name;
    char16_t* names[] = {n.data()};
    // A value no case expects, so the failing cases prove that DISPID_UNKNOWN was really written.
    DISPID id = 12345;
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names, 1, 0, &id), c.hr);
    EXPECT_EQ(id, c.id);
  }

  // After the member, its parameters' names give their positions; the retval is no argument.
  struct Named {
    std::vector<std::u16string> names;
    HRESULT hr;
    std::vector<DISPID> ids;
  };
  // An unknown name does not stop the lookup: "bogus" gets DISPID_UNKNOWN, yet `small` after it
  // still resolves to 1 while the call as a whole reports failure. The value of a property put has
  // no name to look up either, so "newVal" is unknown.
  const Named named[] = {
      {{u"Echo", u"text"}, S_OK, {kEcho, 0}},
      {{u"echo", u"WIDE", u"Tagged"}, S_OK, {kEcho, 2, 4}},
      {{u"Echo", u"pRetVal"}, DISP_E_UNKNOWNNAME, {kEcho, DISPID_UNKNOWN}},
      {{u"Echo", u"bogus", u"small"}, DISP_E_UNKNOWNNAME, {kEcho, DISPID_UNKNOWN, 1}},
      {{u"Name", u"newVal"}, DISP_E_UNKNOWNNAME, {kName, DISPID_UNKNOWN}},
  };
  // Taken by value because GetIDsOfNames wants pointers to mutable characters, and the table is
  // const.
  for (Named n : named) {
    std::vector<char16_t*> names;
    for (std::u16string& name : n.names) names.push_back(name.data());
    std::vector<DISPID> ids(names.size(), 12345);
    EXPECT_EQ(object_->GetIDsOfNames(IID_NULL, names.data(),
                                     static_cast<std::uint32_t>(names.size()), 0, ids.data()),
              n.hr);
    EXPECT_EQ(ids, n.ids);
  }
  std::u16string member = u"Echo";
  char16_t* one[] = {member.data()};
  DISPID id = 0;
  // The interface id argument is reserved and has to be IID_NULL, even though the name itself
  // would resolve.
  EXPECT_EQ(object_->GetIDsOfNames(IID_IDispatch, one, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
}

// Sends each integer form through Echo's `small` and `wide` and compares what arrived. The failing
// rows also show that conversion is finished before the member is called: the call count stays 0
// and the result stays empty.
TEST_F(AutomationDispatch, IntegerArgumentForms) {
  short s16 = -5;
  std::int32_t s32 = 40000;
  int sint = -400;
  VARIANT inner = I2(9);
  struct Case {
    const char* what;
    VARIANT small;
    VARIANT wide;
    HRESULT hr;
    std::uint32_t argErr;  // position in rgvarg of five: `small` is 3, `wide` is 2
    short gotSmall;
    int gotWide;
  };
  // Tags the variant first and then lets the lambda fill the one payload field that belongs to the
  // tag.
  auto with = [](VARTYPE vt, auto set) {
    VARIANT v = Of(vt);
    set(v);
    return v;
  };
  // VARIANT_TRUE is -1, so a boolean given for `wide` arrives as -1, and the byte 200 stays 200
  // because VT_UI1 is unsigned. For a short, 40000 is above 32767 and -32769 is just below -32768,
  // so both overflow instead of wrapping. A null reference is refused as a type mismatch.
  const Case cases[] = {
      {"I2 and I4", I2(-3), I4(-100000), S_OK, 0, -3, -100000},
      {"INT", with(VT_INT, [](VARIANT& v) { v.intVal = 12; }),
       with(VT_INT, [](VARIANT& v) { v.intVal = -12; }), S_OK, 0, 12, -12},
      {"UI1 and BOOL", with(VT_UI1, [](VARIANT& v) { v.bVal = 200; }),
       with(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }), S_OK, 0, 200, -1},
      {"by reference", with(VT_BYREF | VT_I2, [&](VARIANT& v) { v.piVal = &s16; }),
       with(VT_BYREF | VT_I4, [&](VARIANT& v) { v.plVal = &s32; }), S_OK, 0, -5, 40000},
      {"byref INT, byref variant", with(VT_BYREF | VT_INT, [&](VARIANT& v) { v.pintVal = &sint; }),
       RefVariant(&inner), S_OK, 0, -400, 9},
      {"empty is zero", Of(VT_EMPTY), Of(VT_EMPTY), S_OK, 0, 0, 0},
      {"I4 too big for a short", I4(40000), I4(1), DISP_E_OVERFLOW, 3, 0, 0},
      {"I4 too small for a short", I4(-32769), I4(1), DISP_E_OVERFLOW, 3, 0, 0},
      {"string that is no number", I2(1), Str(hello_.get()), DISP_E_TYPEMISMATCH, 2, 0, 0},
      {"null by-reference", with(VT_BYREF | VT_I2, [](VARIANT& v) { v.piVal = nullptr; }), I4(1),
       DISP_E_TYPEMISMATCH, 3, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // One object serves the whole loop, so the count has to be cleared before each case.
    impl_->calls = 0;
    Call call = Invoke(object_.get(), kEcho, DISPATCH_METHOD,
                       {Str(hello_.get()), c.small, c.wide, Missing(), Missing()});
    EXPECT_EQ(call.hr, c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(call.argErr, c.argErr);
      EXPECT_EQ(impl_->calls, 0);
      EXPECT_EQ(call.result->vt, VT_EMPTY);
      continue;
    }
    EXPECT_EQ(impl_->small, c.gotSmall);
    EXPECT_EQ(impl_->wide, c.gotWide);
    ASSERT_EQ(call.result->vt, VT_I4);
    // Echo returns the sum, so the first row must give -3 + -100000 = -100003.
    EXPECT_EQ(call.result->lVal, c.gotSmall + c.gotWide);
  }
}

// Script hosts pass numbers in whatever form they hold them; values are converted as
// VariantChangeType converts them.
TEST_F(AutomationDispatch, IntegerArgumentsAreConvertedAsAutomationConverts) {
  // These must live until the end of the test, since Str only borrows their pointers. 40000 fits
  // 32 bits but not a short, while the twenty nines exceed even an unsigned 64-bit integer.
  Bstr twelve(u"12"), spaced(u" -7 "), exponent(u"1e2"), half(u"2.5"), big(u"40000"),
      huge(u"99999999999999999999"), unit(u"12px"), hex(u"0x10"), blank(u""),
      beyondDouble(u"1e999"), beyondDoubleNegative(u"-2.5e400"),
      longDigits(std::u16string(400, u'9') + u".5"), belowDouble(u"1e-999");
  auto with = [](VARTYPE vt, auto set) {
    VARIANT v = Of(vt);
    set(v);
    return v;
  };
  struct Case {
    const char* what;
    VARIANT small;
    HRESULT hr;
    short got;
  };
  // Halves go to the even neighbour: "2.5" gives 2 and 3.5 gives 4. By the same rule 32767.5
  // becomes 32768, one too many for a short, so it overflows. The limits -32768 and 32767
  // themselves must pass. Text that is not wholly a decimal number, such as "12px", "0x10" or an
  // empty string, is a type mismatch and not an overflow.
  const Case cases[] = {
      {"string", Str(twelve.get()), S_OK, 12},
      {"string with spaces and a sign", Str(spaced.get()), S_OK, -7},
      {"string with an exponent", Str(exponent.get()), S_OK, 100},
      {"string rounded half to even", Str(half.get()), S_OK, 2},
      {"double rounded half to even", with(VT_R8, [](VARIANT& v) { v.dblVal = 3.5; }), S_OK, 4},
      {"float", with(VT_R4, [](VARIANT& v) { v.fltVal = -2.4f; }), S_OK, -2},
      {"boolean false", with(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_FALSE; }), S_OK, 0},
      {"64-bit", with(VT_I8, [](VARIANT& v) { v.llVal = -32768; }), S_OK, -32768},
      {"unsigned", with(VT_UI4, [](VARIANT& v) { v.ulVal = 32767; }), S_OK, 32767},
      {"signed byte", with(VT_I1, [](VARIANT& v) { v.cVal = -5; }), S_OK, -5},
      {"string too large for a short", Str(big.get()), DISP_E_OVERFLOW, 0},
      {"string too large for anything", Str(huge.get()), DISP_E_OVERFLOW, 0},
      // Beyond what a double holds: too large, not read as 0; too small is 0.
      {"string beyond a double", Str(beyondDouble.get()), DISP_E_OVERFLOW, 0},
      {"negative string beyond a double", Str(beyondDoubleNegative.get()), DISP_E_OVERFLOW, 0},
      {"digits beyond a double", Str(longDigits.get()), DISP_E_OVERFLOW, 0},
      {"string below a double", Str(belowDouble.get()), S_OK, 0},
      {"double too large", with(VT_R8, [](VARIANT& v) { v.dblVal = 32767.5; }), DISP_E_OVERFLOW, 0},
      {"unsigned too large", with(VT_UI8, [](VARIANT& v) { v.ullVal = ~0ull; }), DISP_E_OVERFLOW,
       0},
      {"string with a unit", Str(unit.get()), DISP_E_TYPEMISMATCH, 0},
      {"hexadecimal string", Str(hex.get()), DISP_E_TYPEMISMATCH, 0},
      {"empty string", Str(blank.get()), DISP_E_TYPEMISMATCH, 0},
      {"null", Of(VT_NULL), DISP_E_TYPEMISMATCH, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    impl_->calls = 0;
    Call call = Invoke(object_.get(), kEcho, DISPATCH_METHOD, {Str(hello_.get()), c.small, I4(1)});
    EXPECT_EQ(call.hr, c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(call.argErr, 1u);  // `small`, the second of three
      EXPECT_EQ(impl_->calls, 0);
      continue;
    }
    EXPECT_EQ(impl_->small, c.got);
  }
  // A property put converts the same way.
  Bstr minusOne(u"-1");
  EXPECT_EQ(Invoke(object_.get(), kSmall, DISPATCH_PROPERTYPUT, {Str(minusOne.get())}, true).hr,
            S_OK);
  EXPECT_EQ(impl_->smallProp, -1);
  EXPECT_EQ(Invoke(object_.get(), kSmall, DISPATCH_PROPERTYPUT, {Str(big.get())}, true).hr,
            DISP_E_OVERFLOW);
  // Still -1 from the put before: a value that fails to convert must not change the property.
  EXPECT_EQ(impl_->smallProp, -1);
}

TEST_F(AutomationDispatch, StringArgumentForms) {
  // A by-reference BSTR needs the address of a pointer, so the string's pointer is copied into a
  // local that outlives the calls.
  BSTR slot = hello_.get();
  VARIANT inner = Str(hello_.get());
  VARIANT byrefBstr = Of(VT_BYREF | VT_BSTR);
  byrefBstr.pbstrVal = &slot;
  VARIANT real = Of(VT_R8);
  real.dblVal = 2.5;
  VARIANT boolean = Of(VT_BOOL);
  boolean.boolVal = VARIANT_TRUE;
  struct Case {
    const char* what;
    VARIANT text;
    HRESULT hr;
    bool gotNull;
    // The default covers the rows that pass "hello"; the failing rows never compare it.
    std::u16string got = u"hello";
  };
  // VT_EMPTY and a null BSTR both reach the member as a null pointer. Numbers are turned into
  // their text, but a boolean and VT_NULL are refused. The omitted marker has an error of its own,
  // because `text` is a required input and "missing" is no wrong type.
  const Case cases[] = {
      {"BSTR", Str(hello_.get()), S_OK, false},
      {"byref BSTR", byrefBstr, S_OK, false},
      {"byref variant", RefVariant(&inner), S_OK, false},
      {"empty is a null string", Of(VT_EMPTY), S_OK, true, u""},
      {"null BSTR", Str(nullptr), S_OK, true, u""},
      {"integer as its text", I4(-3), S_OK, false, u"-3"},
      {"double as its text", real, S_OK, false, u"2.5"},
      {"boolean", boolean, DISP_E_TYPEMISMATCH, false},
      {"null", Of(VT_NULL), DISP_E_TYPEMISMATCH, false},
      {"omitted", Missing(), DISP_E_PARAMNOTOPTIONAL, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call = Invoke(object_.get(), kEcho, DISPATCH_METHOD, {c.text, I2(1), I4(2)});
    EXPECT_EQ(call.hr, c.hr);
    if (FAILED(c.hr)) {
      EXPECT_EQ(call.argErr, 2u);  // the first of three arguments
      continue;
    }
    EXPECT_EQ(impl_->textWasNull, c.gotNull);
    EXPECT_EQ(impl_->text, c.got);
  }
}

TEST_F(AutomationDispatch, OutArgumentForms) {
  // Variants and strings that already hold a value: the dispatcher frees the old one
  // (a leak or a double free shows under the sanitizer).
  Variant copyVar, tagVar;
  copyVar->vt = VT_BSTR;
  copyVar->bstrVal = SysAllocString(u"stale");
  Bstr copyStr(u"stale too");
  // Points at the slot inside copyStr, so whatever the dispatcher stores there is what
  // copyStr.View() shows after the call.
  VARIANT byrefCopy = Of(VT_BYREF | VT_BSTR);
  byrefCopy.pbstrVal = copyStr.put();
  *byrefCopy.pbstrVal = SysAllocString(u"stale too");

  Call call = Invoke(object_.get(), kEcho, DISPATCH_METHOD,
                     {Str(hello_.get()), I2(1), I4(2), RefVariant(copyVar.get()),
                      RefVariant(tagVar.get())});
  ASSERT_EQ(call.hr, S_OK);
  ASSERT_EQ(copyVar->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(copyVar->bstrVal), u"copy:hello");
  ASSERT_EQ(tagVar->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(tagVar->bstrVal), u"tag:hello");

  // The second call writes the string into a typed BSTR slot instead of a variant, and gives
  // VT_EMPTY in the place of `tagged`, which is accepted for an output that nobody wants.
  call = Invoke(object_.get(), kEcho, DISPATCH_METHOD,
                {Str(hello_.get()), I2(1), I4(2), byrefCopy, Of(VT_EMPTY)});
  ASSERT_EQ(call.hr, S_OK);
  EXPECT_EQ(copyStr.View(), u"copy:hello");

  // Omitted outputs: left off the end, or passed as "missing". Outputs are discarded.
  for (std::vector<VARIANT> args :
       {std::vector<VARIANT>{Str(hello_.get()), I2(1), I4(2)},
        std::vector<VARIANT>{Str(hello_.get()), I2(1), I4(2), Missing()},
        std::vector<VARIANT>{Str(hello_.get()), I2(1), I4(2), Missing(), Missing()}}) {
    // The result is still 1 + 2 = 3, so leaving out outputs does not disturb the return value.
    call = Invoke(object_.get(), kEcho, DISPATCH_METHOD, args);
    EXPECT_EQ(call.hr, S_OK);
    EXPECT_EQ(call.result->lVal, 3);
  }

  // A typed reference of the wrong type, or a plain value where a reference belongs.
  std::int32_t notAString = 0;
  VARIANT wrongRef = Of(VT_BYREF | VT_I4);
  wrongRef.plVal = &notAString;
  // The bad value is the last of four arguments and therefore position 0 in the reversed array.
  // The plain string fails here although its type is right for `copy`: an output needs somewhere
  // to write.
  for (VARIANT bad : {wrongRef, Str(hello_.get()), I4(0)}) {
    call = Invoke(object_.get(), kEcho, DISPATCH_METHOD,
                  {Str(hello_.get()), I2(1), I4(2), bad});
    EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(call.argErr, 0u);
  }
  // A VARIANT* output takes only a variant reference.
  call = Invoke(object_.get(), kEcho, DISPATCH_METHOD,
                {Str(hello_.get()), I2(1), I4(2), Missing(), byrefCopy});
  EXPECT_EQ(call.hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(call.argErr, 0u);
}

TEST_F(AutomationDispatch, IntegerOutForms) {
  std::int32_t count = 0;
  int countInt = 0;
  short small = 0;
  std::int32_t smallWide = 0;
  Variant countVar, smallVar;
  struct Case {
    const char* what;
    VARIANT count;
    VARIANT small;
    HRESULT hr;
  };
  // Stores the pointer in the untyped `byref` field, so `vt` must name the type that `p` really
  // points at.
  auto ref = [](VARTYPE vt, void* p) {
    VARIANT v = Of(VT_BYREF | vt);
    v.byref = p;
    return v;
  };
  // A 16-bit output may go into a 32-bit reference, but not the other way round: the last row is
  // refused even though some values would fit.
  const Case cases[] = {
      {"byref I4 and I2", ref(VT_I4, &count), ref(VT_I2, &small), S_OK},
      {"byref INT and I4", ref(VT_INT, &countInt), ref(VT_I4, &smallWide), S_OK},
      {"variants", RefVariant(countVar.get()), RefVariant(smallVar.get()), S_OK},
      {"32-bit into a 16-bit reference", ref(VT_I2, &small), Missing(), DISP_E_TYPEMISMATCH},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Call call = Invoke(object_.get(), kCount, DISPATCH_METHOD, {c.count, c.small});
    EXPECT_EQ(call.hr, c.hr);
  }
  EXPECT_EQ(count, 100000);
  // Also checks the refused last row, which pointed at this same variable: had it stored 100000
  // cut to 16 bits, -31072 would stand here.
  EXPECT_EQ(small, -2);
  EXPECT_EQ(countInt, 100000);
  EXPECT_EQ(smallWide, -2);
  ASSERT_EQ(countVar->vt, VT_I4);
  EXPECT_EQ(countVar->lVal, 100000);
  // A variant takes the output's own type, so the short arrives as VT_I2 and is not widened.
  ASSERT_EQ(smallVar->vt, VT_I2);
  EXPECT_EQ(smallVar->iVal, -2);
}

TEST_F(AutomationDispatch, ResultAndFailurePassThrough) {
  // No result variant: the retval is dropped without a leak.
  std::vector<VARIANT> args{Str(hello_.get()), I2(1), I4(2)};
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.data(), nullptr, 3, 0};
  // The exception info and the argument index are null here as well, so a host that wants no
  // details can leave out all three.
  EXPECT_EQ(object_->Invoke(kEcho, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr,
                            nullptr),
            S_OK);

  // A failing member's HRESULT comes back as is; its outputs are freed, not written.
  Variant out;
  // Fail allocates its string and sets 5 as its return value before it fails, so both `out` and
  // the result would show it if outputs were copied regardless of the HRESULT.
  Call call = Invoke(object_.get(), kFail, DISPATCH_METHOD, {RefVariant(out.get())});
  EXPECT_EQ(call.hr, E_NOTIMPL);
  EXPECT_EQ(out->vt, VT_EMPTY);
  EXPECT_EQ(call.result->vt, VT_EMPTY);

  // A method without a retval leaves the result empty.
  call = Invoke(object_.get(), kNoResult, DISPATCH_METHOD, {Str(hello_.get())});
  EXPECT_EQ(call.hr, S_OK);
  EXPECT_EQ(call.result->vt, VT_EMPTY);
}

// Named arguments come first in rgvarg, their positions in rgdispidNamedArgs (as GetIDsOfNames
// gives them); positional ones follow, the last first.
Call InvokeNamed(IDispatch* object, DISPID id, std::vector<VARIANT> positional,
                 std::vector<std::pair<DISPID, VARIANT>> named) {
  // With positional {text} and named {{2, wide}, {1, small}}, rgvarg becomes {wide, small, text}
  // and the positions {2, 1}, with three arguments of which two are named. An error index for a
  // named argument is thus its place in the `named` list.
  std::vector<VARIANT> rgvarg;
  std::vector<DISPID> positions;
  for (const auto& [position, value] : named) {
    rgvarg.push_back(value);
    positions.push_back(position);
  }
  rgvarg.insert(rgvarg.end(), positional.rbegin(), positional.rend());
  DISPPARAMS params{rgvarg.data(), positions.data(), static_cast<std::uint32_t>(rgvarg.size()),
                    static_cast<std::uint32_t>(named.size())};
  Call call;
  call.hr = object->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, call.result.put(), nullptr,
                           &call.argErr);
  return call;
}

TEST_F(AutomationDispatch, NamedArguments) {
  // Filled by the one row that names output 4 and checked after the loop, so the rows that follow
  // must leave it alone.
  Variant tagged;
  Bstr seven(u"7");
  struct Case {
    const char* what;
    std::vector<VARIANT> positional;
    std::vector<std::pair<DISPID, VARIANT>> named;
    HRESULT hr;
    std::uint32_t argErr;  // for failures
    short small;
    int wide;
  };
  // Position 5 would be pRetVal, which is no argument, and -1 is DISPID_UNKNOWN, what
  // GetIDsOfNames gives for it; both are refused. In the row given twice, `small` is already taken
  // by the second positional value, so the named one at index 1 is blamed. 70000 is too large for
  // a short, which shows that named values go through the same range check.
  const Case cases[] = {
      {"all named, in any order",
       {},
       {{2, I4(20)}, {0, Str(hello_.get())}, {1, I2(10)}},
       S_OK,
       0,
       10,
       20},
      {"positional, then named", {Str(hello_.get())}, {{2, I4(5)}, {1, I2(4)}}, S_OK, 0, 4, 5},
      {"a named output",
       {Str(hello_.get()), I2(1), I4(2)},
       {{4, RefVariant(tagged.get())}},
       S_OK,
       0,
       1,
       2},
      {"a named value converted",
       {Str(hello_.get()), I2(1)},
       {{2, Str(seven.get())}},
       S_OK,
       0,
       1,
       7},
      {"no such parameter",
       {Str(hello_.get()), I2(1), I4(2)},
       {{5, I4(0)}},
       DISP_E_PARAMNOTFOUND,
       0,
       0,
       0},
      {"the retval is no parameter",
       {Str(hello_.get()), I2(1), I4(2)},
       {{-1, I4(0)}},
       DISP_E_PARAMNOTFOUND,
       0,
       0,
       0},
      {"given by position and by name",
       {Str(hello_.get()), I2(1)},
       {{2, I4(3)}, {1, I2(2)}},
       DISP_E_PARAMNOTFOUND,
       1,
       0,
       0},
      {"a required one missing",
       {Str(hello_.get())},
       {{2, I4(3)}},
       DISP_E_PARAMNOTOPTIONAL,
       0,
       0,
       0},
      {"a named value that does not fit",
       {Str(hello_.get())},
       {{2, I4(3)}, {1, I4(70000)}},
       DISP_E_OVERFLOW,
       1,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    impl_->calls = 0;
    Call call = InvokeNamed(object_.get(), kEcho, c.positional, c.named);
    EXPECT_EQ(call.hr, c.hr);
    if (FAILED(c.hr)) {
      // A missing argument has no place in rgvarg, so there is no index to compare.
      if (c.hr != DISP_E_PARAMNOTOPTIONAL) {
        EXPECT_EQ(call.argErr, c.argErr);
      }
      EXPECT_EQ(impl_->calls, 0);
      continue;
    }
    EXPECT_EQ(impl_->text, u"hello");
    EXPECT_EQ(impl_->small, c.small);
    EXPECT_EQ(impl_->wide, c.wide);
    EXPECT_EQ(call.result->lVal, c.small + c.wide);
  }
  ASSERT_EQ(tagged->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(tagged->bstrVal), u"tag:hello");

  // More names than arguments is a malformed call.
  VARIANT one = I4(1);
  // Two positions for a single argument: the named count of 2 exceeds the total of 1. No argument
  // index can describe this, and the call fails as a whole.
  DISPID positions[] = {0, 1};
  DISPPARAMS params{&one, positions, 1, 2};
  EXPECT_EQ(
      object_->Invoke(kEcho, IID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
      E_INVALIDARG);
}

// Covers calls that are wrong before any value is looked at: the number of arguments, the kind of
// access, the member id and the use of the put's name.
TEST_F(AutomationDispatch, CallShapeErrors) {
  struct Case {
    const char* what;
    DISPID id;
    std::uint16_t flags;
    std::vector<VARIANT> args;
    bool namedPut;
    HRESULT hr;
  };
  // Echo takes three to five arguments, so two and six are both a bad count; a purely positional
  // shortage is reported this way, unlike the missing argument in NamedArguments. A put must mark
  // its value with DISPID_PROPERTYPUT, and a method must not receive that mark. Asking for an
  // accessor that a property lacks is the same error as an unknown member.
  const Case cases[] = {
      {"too few", kEcho, DISPATCH_METHOD, {Str(hello_.get()), I2(1)}, false, DISP_E_BADPARAMCOUNT},
      {"too many",
       kEcho,
       DISPATCH_METHOD,
       {Str(hello_.get()), I2(1), I4(2), Missing(), Missing(), Missing()},
       false,
       DISP_E_BADPARAMCOUNT},
      {"the put's name for a method's argument",
       kEcho,
       DISPATCH_METHOD,
       {Str(hello_.get()), I2(1), I4(2)},
       true,
       DISP_E_PARAMNOTFOUND},
      {"unknown member", 99, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND},
      {"put to a method", kEcho, DISPATCH_PROPERTYPUT, {I4(1)}, true, DISP_E_MEMBERNOTFOUND},
      {"get of a put-only property",
       kSecret,
       DISPATCH_PROPERTYGET,
       {},
       false,
       DISP_E_MEMBERNOTFOUND},
      {"put of a get-only property",
       kWide,
       DISPATCH_PROPERTYPUT,
       {I4(1)},
       true,
       DISP_E_MEMBERNOTFOUND},
      {"put without the named argument",
       kSmall,
       DISPATCH_PROPERTYPUT,
       {I2(1)},
       false,
       DISP_E_PARAMNOTFOUND},
      {"put with two values",
       kSmall,
       DISPATCH_PROPERTYPUT,
       {I2(1), I2(2)},
       true,
       DISP_E_BADPARAMCOUNT},
      {"get with an argument", kSmall, DISPATCH_PROPERTYGET, {I2(1)}, false, DISP_E_BADPARAMCOUNT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    impl_->calls = 0;
    EXPECT_EQ(Invoke(object_.get(), c.id, c.flags, c.args, c.namedPut).hr, c.hr);
    // The property accessors do not count their calls, so for those rows the HRESULT above is the
    // real check.
    EXPECT_EQ(impl_->calls, 0);
  }
  // The call is otherwise valid, so the failure comes from the interface id alone; as in
  // GetIDsOfNames it has to be IID_NULL.
  EXPECT_EQ(Invoke(object_.get(), kNoResult, DISPATCH_METHOD, {Str(hello_.get())}, false,
                   IID_IDispatch)
                .hr,
            DISP_E_UNKNOWNINTERFACE);
}

// Goes through the getters and setters in turn, and the order matters: Small is read as 7 before
// the put changes it, and Name as "initial" before it becomes "hello".
TEST_F(AutomationDispatch, Properties) {
  Call call = Invoke(object_.get(), kName, DISPATCH_PROPERTYGET, {});
  ASSERT_EQ(call.hr, S_OK);
  ASSERT_EQ(call.result->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(call.result->bstrVal), u"initial");

  EXPECT_EQ(Invoke(object_.get(), kName, DISPATCH_PROPERTYPUT, {Str(hello_.get())}, true).hr,
            S_OK);
  EXPECT_EQ(impl_->name, u"hello");

  // Hosts that write `x = obj.Small` ask for a method or a property get at once.
  call = Invoke(object_.get(), kSmall, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {});
  ASSERT_EQ(call.hr, S_OK);
  ASSERT_EQ(call.result->vt, VT_I2);
  EXPECT_EQ(call.result->iVal, 7);

  EXPECT_EQ(Invoke(object_.get(), kSmall, DISPATCH_PROPERTYPUT, {I4(-1)}, true).hr, S_OK);
  EXPECT_EQ(impl_->smallProp, -1);
  // 32768 is the first value above the range of a short.
  EXPECT_EQ(Invoke(object_.get(), kSmall, DISPATCH_PROPERTYPUT, {I4(32768)}, true).hr,
            DISP_E_OVERFLOW);

  call = Invoke(object_.get(), kWide, DISPATCH_PROPERTYGET, {});
  ASSERT_EQ(call.result->vt, VT_I4);
  EXPECT_EQ(call.result->lVal, -70000);

  // Shows that the put-only property does work, so its failed get in CallShapeErrors is due to the
  // missing getter.
  EXPECT_EQ(Invoke(object_.get(), kSecret, DISPATCH_PROPERTYPUT, {I4(1)}, true).hr, S_OK);
  EXPECT_EQ(impl_->secret, 1);
}

// Checks the table itself, without an object: types, directions and argument limits are derived
// from the C++ signatures, so an error here explains failures in the tests above.
TEST(AutomationDispatchTable, EntriesDescribeTheirParameters) {
  const MemberEntry& echo = kTestMembers[0];
  EXPECT_EQ(echo.kind, MemberKind::kMethod);
  EXPECT_STREQ(echo.helpString, "method Echo");
  ASSERT_EQ(echo.paramCount, 6u);
  const ParamInfo expected[] = {{VT_BSTR, ParamDirection::kIn},  {VT_I2, ParamDirection::kIn},
                                {VT_I4, ParamDirection::kIn},    {VT_BSTR, ParamDirection::kOut},
                                {VT_VARIANT, ParamDirection::kOut},
                                {VT_I4, ParamDirection::kRetVal}};
  for (std::uint32_t i = 0; i < echo.paramCount; ++i) {
    EXPECT_EQ(echo.params[i].vt, expected[i].vt) << i;
    EXPECT_EQ(echo.params[i].direction, expected[i].direction) << i;
  }
  // Only the three inputs are required. The two outputs may be given, which makes five, and
  // pRetVal is counted in paramCount but never as an argument.
  EXPECT_EQ(echo.minArgs, 3u);
  EXPECT_EQ(echo.maxArgs, 5u);

  // Row 5 is the getter of Small and row 6 its setter; a row inserted above them in the table
  // shifts both indexes.
  const MemberEntry& getSmall = kTestMembers[5];
  EXPECT_EQ(getSmall.kind, MemberKind::kPropertyGet);
  ASSERT_EQ(getSmall.paramCount, 1u);
  EXPECT_EQ(getSmall.params[0].direction, ParamDirection::kRetVal);
  EXPECT_EQ(getSmall.params[0].vt, VT_I2);
  // The getter's only parameter is the return value, so it accepts no arguments, which is why a
  // get with one is a bad count.
  EXPECT_EQ(getSmall.maxArgs, 0u);
  const MemberEntry& putSmall = kTestMembers[6];
  EXPECT_EQ(putSmall.minArgs, 1u);
  EXPECT_EQ(putSmall.params[0].direction, ParamDirection::kIn);
}

}  // namespace
}  // namespace detail
}  // namespace velkor
