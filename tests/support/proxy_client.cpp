#include "support/proxy_client.h"

#include "platform/text_convert.h"

namespace velkor::test {
namespace {

Bstr Text(const std::string& text) { return Bstr(velkor::detail::Utf8ToUtf16(text)); }

}  // namespace

ProxyClient::ProxyClient(const std::string& proxyHost, int proxyPort) {
  if (CreateInstance(CLSID_DIRIRProxy, IID_IVKFTPProxy, proxy_.put_void()) != S_OK) return;
  SetText(&IVKFTPProxy::put_ProxyHost, proxyHost);
  SetNumber(&IVKFTPProxy::put_ProxyPort, proxyPort);
}

int ProxyClient::Login(const std::string& target, const std::string& user,
                       const std::string& password) {
  int rc = -100;
  Bstr t = Text(target), u = Text(user), p = Text(password);
  proxy_->Login(t.get(), u.get(), p.get(), &rc);
  return rc;
}

int ProxyClient::Logout() {
  int rc = -100;
  proxy_->Logout(&rc);
  return rc;
}

int ProxyClient::DirectoryInfo(const std::string& dir, const std::string& file) {
  int rc = -100;
  Bstr d = Text(dir), f = Text(file);
  proxy_->DirectoryInfo(d.get(), f.get(), &rc);
  return rc;
}

int ProxyClient::DownloadFile(const std::string& source, const std::string& destination) {
  int rc = -100;
  Bstr s = Text(source), d = Text(destination);
  proxy_->DownloadFile(s.get(), d.get(), &rc);
  return rc;
}

int ProxyClient::PresentDirectory(std::string* path) {
  int rc = -100;
  VARIANT v;
  VariantInit(&v);
  proxy_->PresentDirectory(&v, &rc);
  path->clear();
  if (v.vt == VT_BSTR && v.bstrVal != nullptr) {
    *path = velkor::detail::Utf16ToUtf8(std::u16string_view(v.bstrVal, SysStringLen(v.bstrVal)));
  }
  VariantClear(&v);
  return rc;
}

void ProxyClient::SetText(HRESULT (IVKFTPProxy::*put)(BSTR), const std::string& value) {
  Bstr b = Text(value);
  (proxy_.get()->*put)(b.get());
}

void ProxyClient::SetNumber(HRESULT (IVKFTPProxy::*put)(std::int32_t), std::int32_t value) {
  (proxy_.get()->*put)(value);
}

std::int32_t ProxyClient::TimeOut() {
  std::int32_t value = -100;
  proxy_->get_TimeOut(&value);
  return value;
}

std::int32_t ProxyClient::ProxyType() {
  std::int32_t value = -100;
  proxy_->get_ProxyType(&value);
  return value;
}

}  // namespace velkor::test
