/*
 * Connects a DIRIR component to a shared test server and turns its calls into plain integer
 * results. Open has to return true first, because it sets the server and component that the other
 * calls dereference. Text goes in as temporary BSTRs that live until the call returns.
 */
#include "support/dirir_session.h"

#include <cstdlib>
#include <exception>

#include "support/test_pki.h"

namespace velkor::test {

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The length comes from the BSTR itself, not from a terminator, so embedded nulls are kept.
std::string Narrow(BSTR text) {
  const std::u16string_view v = text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
  return std::string(v.begin(), v.end());
}

// Sets the CA file for the whole process, before the component is made.
bool DirirSession::Open(ServerKind kind, int secureFtp, int timeOutSeconds) {
  ::setenv("SSL_CERT_FILE", GetTestPki().caFile.c_str(), 1);
  try {
    server_ = &SharedServer(kind);
  } catch (const std::exception& e) {
    failure_ = e.what();
    return false;
  }
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp_.put_void()) != S_OK || !ftp_) {
    failure_ = "CreateInstance(CLSID_DIRIR) failed";
    return false;
  }
  ftp_->put_ClientPort(server_->port());
  ftp_->put_SecureFTP(secureFtp);
  ftp_->put_TimeOut(timeOutSeconds);
  return true;
}

int DirirSession::Login() {
  Bstr host(Wide(server_->host())), user(Wide(server_->user())), pass(Wide(server_->password()));
  // Starts at -1 so that a call that fails without writing a code is not taken for 0.
  int rc = -1;
  ftp_->Login(host.get(), user.get(), pass.get(), &rc);
  return rc;
}

int DirirSession::Logout() {
  int rc = -1;
  ftp_->Logout(&rc);
  return rc;
}

int DirirSession::Call(HRESULT (IVKFTP::*method)(BSTR, int*), const std::string& a) {
  Bstr arg(Wide(a));
  int rc = -1;
  // Any HRESULT but S_OK gives -1, even if the method also wrote a code.
  if (((*ftp_).*method)(arg.get(), &rc) != S_OK) return -1;
  return rc;
}

int DirirSession::Call(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
                       const std::string& b) {
  Bstr first(Wide(a)), second(Wide(b));
  int rc = -1;
  if (((*ftp_).*method)(first.get(), second.get(), &rc) != S_OK) return -1;
  return rc;
}

}  // namespace velkor::test
