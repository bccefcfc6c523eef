/*
 * Turns strings into BSTRs, calls the interface and folds a failed HRESULT into -1, or into a
 * fixed text for the response, so that tests compare plain values. The calls go through api_,
 * which is null after a failed creation or Release(), so created() must hold before them.
 */
#include "support/site_to_site_client.h"

#include "automation/bstr_text.h"

namespace velkor::test {

namespace {
// Byte for byte: the tests pass CR, LF and NUL through as they are.
Bstr Text(const std::string& text) {
  // The length comes from the iterators, so a NUL inside the text does not end it.
  return Bstr(std::u16string_view(std::u16string(text.begin(), text.end())));
}
}  // namespace

SiteToSiteClient::SiteToSiteClient(std::chrono::milliseconds bound) {
  if (CreateInstance(CLSID_DIRIRSiteToSite, IID_IVKFTPSiteToSite, api_.put_void()) != S_OK) {
    api_ = nullptr;
    return;
  }
  if (bound.count() > 0) component().SetWaitBound(bound);
}

int SiteToSiteClient::Login(const SiteLogin& first, const SiteLogin& second) {
  Bstr h1 = Text(first.host), u1 = Text(first.user), p1 = Text(first.password);
  Bstr h2 = Text(second.host), u2 = Text(second.user), p2 = Text(second.password);
  int rc = -1;
  if (api_->Login(h1.get(), first.port, u1.get(), p1.get(), h2.get(), second.port, u2.get(),
                  p2.get(), &rc) != S_OK) {
    return -1;
  }
  return rc;
}

int SiteToSiteClient::Logout() {
  int rc = -1;
  if (api_->Logout(&rc) != S_OK) return -1;
  return rc;
}

int SiteToSiteClient::TransmitFile(const std::string& source, const std::string& destination) {
  Bstr s = Text(source), d = Text(destination);
  int rc = -1;
  if (api_->TransmitFile(s.get(), d.get(), &rc) != S_OK) return -1;
  return rc;
}

std::string SiteToSiteClient::ServerResponse() {
  BSTR text = nullptr;
  if (api_->get_FTPServerResponse(&text) != S_OK) return "(no FTPServerResponse)";
  // Takes over the BSTR the getter handed out, so it is freed on return.
  const Bstr owned = Bstr::Adopt(text);
  return detail::FromBstr(owned.get());
}

}  // namespace velkor::test
