// DIRIR's control methods against real servers, in plain, "AUTH SSL" and "AUTH TLS" sessions.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::RealServer;
using test::ServerKind;

// Widens byte by byte without decoding UTF-8, so only ASCII input comes out as the same text.
std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }

struct SessionCase {
  ServerKind kind;
  int secureFtp;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
};

// secureFtp indexes kSession directly and so must stay within 0 to 2: a vsftpd case with 2 ends in
// "_authtls". GoogleTest needs a distinct name for each case, built from letters, digits and
// underscores.
std::string CaseName(const ::testing::TestParamInfo<SessionCase>& info) {
  static const char* kSession[] = {"plain", "authssl", "authtls"};
  return std::string(test::ServerName(info.param.kind)) + "_" + kSession[info.param.secureFtp];
}

// SetUp opens the session but does not log in; each test calls Login itself, which lets it log in
// again after a logout or a lost connection.
class DirirControl : public ::testing::TestWithParam<SessionCase> {
 protected:
  void SetUp() override {
    // A failed assertion leaves SetUp before the pointers are set, and GoogleTest then skips the
    // test body, so neither null pointer is used.
    ASSERT_TRUE(session_.Open(GetParam().kind, GetParam().secureFtp)) << session_.failure();
    server_ = &session_.server();
    ftp_ = &session_.ftp();
  }

  int Login() { return session_.Login(); }
  int Call(HRESULT (IVKFTP::*method)(BSTR, int*), const std::string& a) {
    return session_.Call(method, a);
  }
  int Call2(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
            const std::string& b) {
    return session_.Call(method, a, b);
  }

  test::DirirSession session_;
  RealServer* server_ = nullptr;
  IVKFTP* ftp_ = nullptr;
};

// One session runs through all the steps, and later ones build on earlier ones: the folder made
// here receives the file, is emptied, moved and then removed.
TEST_P(DirirControl, RunsTheControlMethods) {
  // Server and session kind go into every path, so cases cannot meet each other's leftovers if
  // they share a root.
  const std::string tag = std::string(test::ServerName(GetParam().kind)) +
                          std::to_string(GetParam().secureFtp);
  const std::string dir = "/ctl-" + tag;
  const std::string moved = "/moved-" + tag;
  ASSERT_TRUE(test::PlaceOnServer(*server_, "f-" + tag + ".txt", "hello"));

  ASSERT_EQ(Login(), 0);
  Bstr present;
  int rc = -1;
  ftp_->PresentDirectory(present.put(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(present.View(), u"/");
  Variant system;
  ftp_->OperatingSystemType(system.get(), &rc);
  EXPECT_EQ(rc, 0);
  // This is the reply "215 UNIX Type: L8" without its three digits; the space before the text and
  // the closing CR LF stay.
  EXPECT_EQ(std::u16string(system->bstrVal), u" UNIX Type: L8\r\n");

  EXPECT_EQ(Call(&IVKFTP::CreateRemoteDirectory, dir), 0);
  EXPECT_EQ(Call(&IVKFTP::CreateRemoteDirectory, dir), 166);  // exists: 550
  EXPECT_EQ(Call(&IVKFTP::CurrentWorkingDir, dir), 0);
  Variant cwd;
  ftp_->ChangeToPresentDirectory(cwd.get(), &rc);
  EXPECT_EQ(std::u16string(cwd->bstrVal), Text(dir));
  ftp_->ChangeToParentDirectory(&rc);
  EXPECT_EQ(rc, 0);

  // The new name carries no folder. The file is expected in the root, which is both the old file's
  // folder and, after the step to the parent, the session's current one.
  EXPECT_EQ(Call2(&IVKFTP::RenameFile, "/f-" + tag + ".txt", "g-" + tag + ".txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(server_->root() + "/g-" + tag + ".txt"));
  EXPECT_EQ(Call2(&IVKFTP::MoveFileFolder, "/g-" + tag + ".txt", dir + "/h.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(server_->root() + dir + "/h.txt"));
  EXPECT_EQ(Call2(&IVKFTP::RenameFile, "/nosuch-" + tag, "x"), 166);
  EXPECT_EQ(Call(&IVKFTP::DeleteFile, dir + "/h.txt"), 0);
  EXPECT_EQ(Call(&IVKFTP::DeleteFile, dir + "/h.txt"), 166);
  // The folder is empty again by now, which the removal after the move depends on.
  EXPECT_EQ(Call2(&IVKFTP::MoveFileFolder, dir, moved), 0);
  EXPECT_EQ(Call(&IVKFTP::DeleteRemoteDirectory, moved), 0);
  EXPECT_FALSE(std::filesystem::exists(server_->root() + moved));

  EXPECT_EQ(Call(&IVKFTP::ExecuteCommand, std::string("NOOP")), 0);
  // An unknown verb gives 144, apart from the 166 that the refused file operations above give.
  EXPECT_EQ(Call(&IVKFTP::ExecuteCommand, std::string("NOSUCHVERB")), 144);

  ftp_->Logout(&rc);
  EXPECT_EQ(rc, 0);
  // The same call that worked after Login now gives 114, so Logout has to reset the component's
  // own state too.
  EXPECT_EQ(Call(&IVKFTP::CreateRemoteDirectory, dir), 114);
}

TEST_P(DirirControl, SessionEndedByTheServerGives114) {
  ASSERT_EQ(Login(), 0);
  server_->KillSessions();
  EXPECT_EQ(Call(&IVKFTP::CreateRemoteDirectory, std::string("/never")), 114);
  // Repeated to show that the loss is remembered: the second call must give 114 as well, not some
  // other result from the dead connection.
  EXPECT_EQ(Call(&IVKFTP::CreateRemoteDirectory, std::string("/never")), 114);
  ASSERT_EQ(Login(), 0);  // and a new login works again
  int rc = -1;
  ftp_->Logout(&rc);
  EXPECT_EQ(rc, 0);
}

// pure-ftpd with session kind 1 is left out because these tests need a login that succeeds; that
// pair has its own test below.
INSTANTIATE_TEST_SUITE_P(Servers, DirirControl,
                         ::testing::Values(SessionCase{ServerKind::kVsftpd, 0},
                                           SessionCase{ServerKind::kVsftpd, 1},
                                           SessionCase{ServerKind::kVsftpd, 2},
                                           SessionCase{ServerKind::kProftpd, 0},
                                           SessionCase{ServerKind::kProftpd, 1},
                                           SessionCase{ServerKind::kProftpd, 2},
                                           SessionCase{ServerKind::kPureftpd, 0},
                                           SessionCase{ServerKind::kPureftpd, 2}),
                         CaseName);

// pure-ftpd has no "AUTH SSL": the secure login must fail with 101 and close its connection.
TEST(DirirSecureLogin, pureftpdRefusesAuthSsl) {
  setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  RealServer* server = nullptr;
  try {
    server = &test::SharedServer(ServerKind::kPureftpd);
  } catch (const std::exception& e) {
    // FAIL returns from the test, so server is never null past this block.
    FAIL() << e.what();
  }
  ComPtr<IVKFTP> ftp;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ftp->put_ClientPort(server->port());
  ftp->put_SecureFTP(1);
  Bstr host(Text(server->host())), user(Text(server->user())), pass(Text(server->password()));
  // Starts at -1 so that a Login that leaves the result unwritten cannot pass for one of its
  // codes.
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  EXPECT_EQ(rc, 101);
}

// A certificate that names another host is refused before anything is sent after the handshake.
TEST(DirirSecureLogin, vsftpdWithCertificateForAnotherName) {
  // With the test CA as the trusted one, the name in the certificate is what is left for the login
  // to refuse.
  setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  std::unique_ptr<RealServer> server;
  try {
    test::ServerOptions options;
    options.cert = test::ServerCert::kOtherName;
    // A server of its own, since the certificate is chosen at start and the shared one must keep
    // its own.
    server = RealServer::Start(ServerKind::kVsftpd, options);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  ComPtr<IVKFTP> ftp;
  ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ftp->put_ClientPort(server->port());
  ftp->put_SecureFTP(2);
  Bstr host(Text(server->host())), user(Text(server->user())), pass(Text(server->password()));
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  // The same 101 as for a refused "AUTH SSL": the code says that the secure login failed, not at
  // which step.
  EXPECT_EQ(rc, 101);
}

}  // namespace
}  // namespace velkor
