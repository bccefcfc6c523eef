// A DIRIR component pointed at one real server, for the tests of DIRIR's methods.
//
//   DirirSession s;
//   ASSERT_TRUE(s.Open(ServerKind::kVsftpd, /*secureFtp=*/2));  // failure text in s.failure()
//   EXPECT_EQ(s.Login(), 0);
//   EXPECT_EQ(s.Call(&IVKFTP::CreateRemoteDirectory, "/d"), 0);
#pragma once

#include <velkorftp/velkorftp.h>

#include <string>

#include "support/real_servers.h"

namespace velkor::test {

std::u16string Wide(const std::string& text);  // ASCII text as UTF-16
std::string Narrow(BSTR text);                 // ASCII text of a BSTR (null: empty)

class DirirSession {
 public:
  // Starts (or finds) the shared server and makes a DIRIR set up for it; false on failure.
  bool Open(ServerKind kind, int secureFtp, int timeOutSeconds = 10);
  const std::string& failure() const { return failure_; }

  int Login();   // with the server's test login; the result code
  int Logout();  // the result code

  int Call(HRESULT (IVKFTP::*method)(BSTR, int*), const std::string& a);
  int Call(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
           const std::string& b);

  RealServer& server() { return *server_; }
  IVKFTP& ftp() { return *ftp_; }
  IVKFTP* operator->() { return ftp_.get(); }

 private:
  RealServer* server_ = nullptr;
  ComPtr<IVKFTP> ftp_;
  std::string failure_;
};

}  // namespace velkor::test
