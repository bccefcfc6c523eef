// DIRIRSiteToSite between real servers on loopback: a file of a few MiB with CR, LF and CR LF
// bytes goes from the first server straight to the second, twice in a row, and arrives intact.
#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <thread>

#include "support/real_servers.h"
#include "support/site_to_site_client.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;

// Several MiB of mixed bytes, with every kind of line end a server in ASCII mode would rewrite.
std::string BinaryWithLineEnds() {
  std::string bytes = PatternBytes(std::size_t{3} << 20, 8);
  for (std::size_t at = 0; at + 16 < bytes.size(); at += 4093) {
    bytes.replace(at, 8, "a\nb\r\nc\rd");
  }
  return bytes + "\n\r\n\r";
}

// The second server writes the file after TransmitFile has returned: wait (bounded) until it
// holds as many bytes as were sent, then read it.
std::string WaitForFile(const std::string& path, std::size_t size) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::string bytes;
  while (std::chrono::steady_clock::now() < end) {
    bytes = ReadFileBytes(path);
    if (bytes.size() >= size) break;
    std::this_thread::sleep_for(milliseconds(50));
  }
  return bytes;
}

struct Pair {
  const char* name;  // no server's lowercase name: these run in integration_sitetosite
  ServerKind first, second;
};

class SiteToSite : public ::testing::TestWithParam<Pair> {
 protected:
  // Two of each kind, started once for the suite: a pair may use the same kind twice.
  static void SetUpTestSuite() {
    try {
      for (ServerKind kind : {ServerKind::kVsftpd, ServerKind::kProftpd}) {
        for (auto& server : servers_[Slot(kind)]) server = RealServer::Start(kind);
      }
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    for (auto& kind : servers_) {
      for (auto& server : kind) server.reset();
    }
  }
  static std::size_t Slot(ServerKind kind) { return kind == ServerKind::kVsftpd ? 0 : 1; }
  static RealServer& Server(ServerKind kind, int which) { return *servers_[Slot(kind)][which]; }
  static SiteLogin LoginOf(const RealServer& s) {
    return {s.host(), s.port(), s.user(), s.password()};
  }

  static inline std::unique_ptr<RealServer> servers_[2][2];
  static inline std::string failure_;
};

TEST_P(SiteToSite, TransmitFileTwiceAndLogout) {
  ASSERT_EQ(failure_, "");
  const Pair& p = GetParam();
  RealServer& first = Server(p.first, 0);
  RealServer& second = Server(p.second, p.first == p.second ? 1 : 0);
  const std::string content = BinaryWithLineEnds();
  ASSERT_TRUE(PlaceOnServer(first, "source.bin", content));

  SiteToSiteClient client;  // the default bound of 60 s
  ASSERT_TRUE(client.created());
  ASSERT_EQ(client.Login(LoginOf(first), LoginOf(second)), 0);
  EXPECT_EQ(client.TransmitFile("source.bin", "copy1.bin"), 0);
  const std::string copy1 = WaitForFile(second.root() + "/copy1.bin", content.size());
  EXPECT_EQ(copy1.size(), content.size());
  EXPECT_TRUE(copy1 == content) << "the first copy differs";
  // Right after: the first transfer's completion replies are read before these commands.
  EXPECT_EQ(client.TransmitFile("/source.bin", "/copy2.bin"), 0);
  const std::string copy2 = WaitForFile(second.root() + "/copy2.bin", content.size());
  EXPECT_TRUE(copy2 == content) << "the second copy differs";
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_FALSE(client.component().siteLoggedIn());
  if (HasFailure()) ADD_FAILURE() << first.LogTail() << "\n" << second.LogTail();
}

// A missing source and a refused destination give their codes, and the session goes on.
TEST_P(SiteToSite, RefusalsKeepTheSession) {
  ASSERT_EQ(failure_, "");
  const Pair& p = GetParam();
  RealServer& first = Server(p.first, 0);
  RealServer& second = Server(p.second, p.first == p.second ? 1 : 0);
  ASSERT_TRUE(PlaceOnServer(first, "small.bin", "small\r\nfile\n"));
  SiteToSiteClient client;
  ASSERT_EQ(client.Login(LoginOf(first), LoginOf(second)), 0);
  EXPECT_EQ(client.TransmitFile("no-such.bin", "x.bin"), 118);
  EXPECT_EQ(client.TransmitFile("small.bin", "small-copy.bin"), 0);
  EXPECT_EQ(WaitForFile(second.root() + "/small-copy.bin", 12), "small\r\nfile\n");
  EXPECT_EQ(client.Logout(), 0);
}

TEST(SiteToSiteLogin, WrongPasswordOnTheSecondSite) {
  std::unique_ptr<RealServer> a, b;
  ASSERT_NO_THROW(a = RealServer::Start(ServerKind::kProftpd));
  ASSERT_NO_THROW(b = RealServer::Start(ServerKind::kProftpd));
  SiteToSiteClient client;
  SiteLogin wrong{b->host(), b->port(), b->user(), "not-the-password"};
  EXPECT_EQ(client.Login({a->host(), a->port(), a->user(), a->password()}, wrong), 119);
  EXPECT_FALSE(client.component().siteLoggedIn());
  EXPECT_EQ(client.TransmitFile("a", "b"), 114);
}

INSTANTIATE_TEST_SUITE_P(RealServers, SiteToSite,
                         ::testing::Values(Pair{"VsftpdToVsftpd", ServerKind::kVsftpd,
                                                ServerKind::kVsftpd},
                                           Pair{"ProftpdToVsftpd", ServerKind::kProftpd,
                                                ServerKind::kVsftpd},
                                           Pair{"VsftpdToProftpd", ServerKind::kVsftpd,
                                                ServerKind::kProftpd},
                                           Pair{"ProftpdToProftpd", ServerKind::kProftpd,
                                                ServerKind::kProftpd}),
                         [](const ::testing::TestParamInfo<Pair>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velkor::test
