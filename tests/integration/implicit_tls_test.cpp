// SecureFTP 3 against vsftpd with implicit_ssl=YES: TLS from the first byte, then the login and
// passive transfers both ways, byte for byte; a certificate for another name is refused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/ftp_engine.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::RealServer;
using test::ServerKind;
namespace fs = std::filesystem;

// Each call starts a server of its own because the certificate is part of the options given to
// Start, and the two tests need different ones. The caller owns the result.
std::unique_ptr<RealServer> StartImplicit(test::ServerCert cert) {
  test::ServerOptions options;
  options.implicitTls = true;
  options.requireTls = true;  // a plain data connection would be refused, not silently taken
  options.cert = cert;
  return RealServer::Start(ServerKind::kVsftpd, options);
}

class ImplicitTls : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before a session is opened, so that the test CA is the trust root when the server's
    // certificate is checked. The 1 replaces a value inherited from the environment.
    setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
    std::string templ = (fs::temp_directory_path() / "velkor-implicit-XXXXXX").string();
    // mkdtemp rewrites the XXXXXX inside templ, so templ names the real folder only after this
    // call.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
  }
  void TearDown() override { fs::remove_all(local_); }

  // Must run before OpenSession: the port, the TLS kind and the passive mode (1) have to be in
  // place when the connection is made.
  static void Configure(FtpEngine& engine, const RealServer& server) {
    engine.settings.SecureFTP = 3;
    engine.settings.ClientPort = server.port();
    engine.settings.TimeOut = 20;
    engine.settings.Mode = 1;
  }
  std::string Local(const std::string& name) const { return local_ + "/" + name; }

  std::string local_;
};

TEST_F(ImplicitTls, vsftpdLogsInAndTransfersBothWaysPassive) {
  std::unique_ptr<RealServer> server = StartImplicit(test::ServerCert::kTrusted);
  FtpEngine engine;
  Configure(engine, *server);
  ASSERT_EQ(engine.OpenSession(server->host(), server->user(), server->password()), 0)
      << engine.lastReplyText() << server->LogTail();

  // 1 MiB plus 7 bytes, 1048583 in all, so the data does not end on a power-of-two block boundary.
  const std::string up = test::PatternBytes((1u << 20) + 7, 3);
  test::WriteFileBytes(Local("up.bin"), up);
  ASSERT_EQ(engine.StoreFile(Local("up.bin"), "/up.bin"), 0) << server->LogTail();
  // Compared inside EXPECT_TRUE, so a mismatch prints the short message and not a megabyte of both
  // strings.
  EXPECT_TRUE(test::ReadFileBytes(server->root() + "/up.bin") == up) << "upload differs";

  ASSERT_TRUE(test::PlaceOnServer(*server, "down.bin", test::PatternBytes(300001, 4)));
  ASSERT_EQ(engine.RetrieveFile("/down.bin", Local("down.bin")), 0) << server->LogTail();
  EXPECT_TRUE(test::ReadFileBytes(Local("down.bin")) ==
              test::ReadFileBytes(server->root() + "/down.bin"))
      << "download differs";

  EXPECT_EQ(engine.CloseSession(), 0);
}

TEST_F(ImplicitTls, vsftpdCertificateForAnotherNameIsRefused) {
  std::unique_ptr<RealServer> server = StartImplicit(test::ServerCert::kOtherName);
  FtpEngine engine;
  Configure(engine, *server);
  // Host, user, password and settings match the other test; the certificate alone differs, so 101
  // comes from that.
  EXPECT_EQ(engine.OpenSession(server->host(), server->user(), server->password()), 101);
  EXPECT_FALSE(engine.loggedIn());
}

}  // namespace
}  // namespace velkor::detail
