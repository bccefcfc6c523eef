// The three components called the way script hosts call them: names looked up with
// GetIDsOfNames (the member and its parameters), arguments passed by name and in the form the
// script holds them ("1" or 2.0 for an integer), and the outcome read from the result.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velkor {
namespace {

VARIANT Text(const Bstr& text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = text.get();  // borrowed: the test's Bstr keeps it
  return v;
}
VARIANT Real(double d) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_R8;
  v.dblVal = d;
  return v;
}

struct Outcome {
  HRESULT hr;
  Variant result;
  std::uint32_t argErr = 0xFFFFFFFF;
};

// `member`(name := value, ...) with every name resolved by the object, as a host does.
Outcome CallByName(IDispatch* object, std::u16string member,
                   std::vector<std::pair<std::u16string, VARIANT>> named) {
  std::vector<char16_t*> names{member.data()};
  for (auto& [name, value] : named) names.push_back(name.data());
  std::vector<DISPID> ids(names.size());
  Outcome out;
  out.hr = object->GetIDsOfNames(IID_NULL, names.data(), static_cast<std::uint32_t>(names.size()),
                                 0, ids.data());
  if (FAILED(out.hr)) return out;
  std::vector<VARIANT> values;
  for (auto& [name, value] : named) values.push_back(value);
  DISPPARAMS params{values.data(), ids.data() + 1, static_cast<std::uint32_t>(values.size()),
                    static_cast<std::uint32_t>(values.size())};
  out.hr = object->Invoke(ids[0], IID_NULL, 0, DISPATCH_METHOD, &params, out.result.put(), nullptr,
                          &out.argErr);
  return out;
}

HRESULT Put(IDispatch* object, std::u16string name, VARIANT value) {
  char16_t* names[] = {name.data()};
  DISPID id = 0;
  HRESULT hr = object->GetIDsOfNames(IID_NULL, names, 1, 0, &id);
  if (FAILED(hr)) return hr;
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  return object->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
}

ComPtr<IDispatch> Make(const CLSID& clsid) {
  ComPtr<IDispatch> object;
  EXPECT_EQ(CreateInstance(clsid, IID_IDispatch, object.put_void()), S_OK);
  return object;
}

TEST(AutomationLateBinding, MethodsTakeTheirArgumentsByName) {
  const Bstr empty(u""), user(u"anonymous"), secret(u"x"), host(u"127.0.0.2"), port(u"21"),
      notAPort(u"twenty-one"), source(u"/pub/a"), target(u"/in/a");
  // Site-to-site Login by name, with the first port, the first user and the second port given.
  const auto siteLogin = [&](VARIANT firstPort, VARIANT firstUser, VARIANT secondPort) {
    return std::vector<std::pair<std::u16string, VARIANT>>{
        {u"strFirstSiteName", Text(host)},      {u"FirstSidePort", firstPort},
        {u"strFirstSiteUserName", firstUser},   {u"strFirstSitePassword", Text(secret)},
        {u"strSecondSiteName", Text(host)},     {u"SecondSitePort", secondPort},
        {u"strSecondSiteUserName", Text(user)}, {u"strSecondSitePassword", Text(secret)}};
  };
  struct Case {
    const char* what;
    const CLSID* clsid;
    std::u16string member;
    std::vector<std::pair<std::u16string, VARIANT>> named;
    HRESULT hr;
    int result;            // the component's result code when hr is S_OK
    std::uint32_t argErr;  // the failing argument's place in rgvarg otherwise
  };
  const Case cases[] = {
      // Login(strProxyHost=..., ...) in another order than declared: an empty target gives 1.
      {"proxy Login",
       &CLSID_DIRIRProxy,
       u"Login",
       {{u"strPassword", Text(secret)}, {u"strUserID", Text(user)}, {u"strProxyHost", Text(empty)}},
       S_OK,
       1,
       0},
      {"proxy Logout without Login", &CLSID_DIRIRProxy, u"logout", {}, S_OK, 13, 0},
      // The ports as the strings a form field gives; an empty first user name gives 100.
      {"site-to-site Login", &CLSID_DIRIRSiteToSite, u"Login",
       siteLogin(Text(port), Text(empty), Real(21.0)), S_OK, 100, 0},
      {"site-to-site TransmitFile before Login",
       &CLSID_DIRIRSiteToSite,
       u"TransmitFile",
       {{u"strDestinationPath", Text(target)}, {u"strSourcePath", Text(source)}},
       S_OK,
       114,
       0},
      {"a port that is no number", &CLSID_DIRIRSiteToSite, u"Login",
       siteLogin(Text(notAPort), Text(user), Text(port)), DISP_E_TYPEMISMATCH, 0, 1},
      {"DIRIR DeleteFile before Login",
       &CLSID_DIRIR,
       u"DeleteFile",
       {{u"strRemoteFilePath", Text(source)}},
       S_OK,
       114,
       0},
      {"a name the member does not have",
       &CLSID_DIRIR,
       u"DeleteFile",
       {{u"strPath", Text(source)}},
       DISP_E_UNKNOWNNAME,
       0,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<IDispatch> object = Make(*c.clsid);
    Outcome out = CallByName(object.get(), c.member, c.named);
    ASSERT_EQ(out.hr, c.hr);
    if (c.hr == DISP_E_TYPEMISMATCH) {
      EXPECT_EQ(out.argErr, c.argErr);
    }
    if (FAILED(c.hr)) continue;
    ASSERT_EQ(out.result->vt, VT_I4);
    EXPECT_EQ(out.result->lVal, c.result);
  }
}

TEST(AutomationLateBinding, PropertiesTakeWhatScriptsHold) {
  ComPtr<IDispatch> ftp = Make(CLSID_DIRIR);
  ComPtr<IVKFTP> typed;
  ASSERT_EQ(ftp->QueryInterface(IID_IVKFTP, typed.put_void()), S_OK);
  const Bstr zero(u"0"), big(u"70000"), word(u"passive");
  short mode = -1;
  ASSERT_EQ(Put(ftp.get(), u"Mode", Text(zero)), S_OK);
  ASSERT_EQ(typed->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 0);
  ASSERT_EQ(Put(ftp.get(), u"mode", Real(1.0)), S_OK);
  ASSERT_EQ(typed->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(Put(ftp.get(), u"Mode", Text(big)), DISP_E_OVERFLOW);  // a 16-bit property
  EXPECT_EQ(Put(ftp.get(), u"Mode", Text(word)), DISP_E_TYPEMISMATCH);
  ASSERT_EQ(typed->get_Mode(&mode), S_OK);
  EXPECT_EQ(mode, 1);
  ASSERT_EQ(Put(ftp.get(), u"PacketSize", Text(big)), S_OK);  // a 32-bit one takes it
  std::int32_t packet = 0;
  ASSERT_EQ(typed->get_PacketSize(&packet), S_OK);
  EXPECT_EQ(packet, 70000);
}

}  // namespace
}  // namespace velkor
