// Secure data connections when TLS 1.2 is the most either side speaks: every data connection
// must still resume the control connection's session. Runs only as the ctest "integration_tls12",
// which points OPENSSL_CONF at tests/tls12/openssl.cnf for this process and its servers.
#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <filesystem>
#include <string>

#include "support/dirir_session.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::ServerKind;
namespace fs = std::filesystem;

// Downloads, uploads and downloads again: three data connections, each resuming the session.
void ThreeTransfers(test::DirirSession& s, const std::string& local, const std::string& tag) {
  const std::string content = test::PatternBytes(200000, 5);
  ASSERT_TRUE(test::PlaceOnServer(s.server(), tag + ".bin", content));
  EXPECT_EQ(s.Call(&IVKFTP::DownloadFile, "/" + tag + ".bin", local + "/a"), 0);
  EXPECT_EQ(s.Call(&IVKFTP::UploadFile, local + "/a", "/\\" + tag + "-up.bin"), 0);
  EXPECT_EQ(s.Call(&IVKFTP::DownloadFile, "/" + tag + "-up.bin", local + "/b"), 0);
  EXPECT_TRUE(test::ReadFileBytes(local + "/b") == content);
}

TEST(Tls12Only, DataConnectionsResumeTheControlSession) {
  {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    ASSERT_NE(ctx, nullptr);
    const long cap = SSL_CTX_get_max_proto_version(ctx);
    SSL_CTX_free(ctx);
    ASSERT_EQ(cap, TLS1_2_VERSION) << "OPENSSL_CONF does not cap TLS at 1.2 in this run";
  }
  std::string local = (fs::temp_directory_path() / "velkor-tls12-XXXXXX").string();
  ASSERT_NE(mkdtemp(local.data()), nullptr);

  struct Case {
    ServerKind kind;
    int secureFtp;
  };
  for (Case c : {Case{ServerKind::kVsftpd, 2}, Case{ServerKind::kVsftpd, 1},
                 Case{ServerKind::kProftpd, 2}, Case{ServerKind::kPureftpd, 2}}) {
    const std::string tag =
        std::string(test::ServerName(c.kind)) + "-tls12-" + std::to_string(c.secureFtp);
    SCOPED_TRACE(tag);
    test::DirirSession s;
    ASSERT_TRUE(s.Open(c.kind, c.secureFtp, 20)) << s.failure();
    ASSERT_EQ(s.Login(), 0) << s.server().LogTail();
    ThreeTransfers(s, local, tag);
    EXPECT_EQ(s.Logout(), 0);
    if (c.kind == ServerKind::kProftpd) {
      // proftpd says what it agreed to, for the control and for each data connection.
      const std::string log = test::ReadFileBytes(s.server().folder() + "/tls.log");
      EXPECT_NE(log.find("TLSv1.2 data connection accepted"), std::string::npos) << log;
      EXPECT_NE(log.find("resumed session"), std::string::npos) << log;
      EXPECT_EQ(log.find("TLSv1.3"), std::string::npos) << log;
    }
  }
  fs::remove_all(local);
}

}  // namespace
}  // namespace velkor
