// DIRIRSiteToSite between real servers listening on ::1 only: EPSV to the first, EPRT with the
// first one's address to the second, and a file with CR, LF and CR LF bytes arrives intact.
#include <gtest/gtest.h>

#include <exception>
#include <memory>
#include <string>

#include "support/real_servers.h"
#include "support/site_to_site_client.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

std::string MixedBytes() {
  std::string bytes = PatternBytes((std::size_t{1} << 20) + 13, 6);
  for (std::size_t at = 0; at + 16 < bytes.size(); at += 4099) bytes.replace(at, 8, "a\nb\r\nc\rd");
  return bytes;
}

struct Pair6 {
  const char* name;  // no server's lowercase name: these run in integration_sitetosite
  ServerKind first, second;
};

class SiteToSiteIPv6 : public ::testing::TestWithParam<Pair6> {
 protected:
  static void SetUpTestSuite() {
    try {
      ServerOptions options;
      options.address = "::1";
      vsftpd_[0] = RealServer::Start(ServerKind::kVsftpd, options);
      vsftpd_[1] = RealServer::Start(ServerKind::kVsftpd, options);
      proftpd_[0] = RealServer::Start(ServerKind::kProftpd, options);
      proftpd_[1] = RealServer::Start(ServerKind::kProftpd, options);
    } catch (const std::exception& e) {
      failure_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    for (auto& server : vsftpd_) server.reset();
    for (auto& server : proftpd_) server.reset();
  }
  // The second is another instance when both are of one kind.
  static RealServer& First(ServerKind kind) { return *Of(kind)[0]; }
  static RealServer& Second(ServerKind kind, ServerKind first) {
    return *Of(kind)[kind == first ? 1 : 0];
  }
  static std::unique_ptr<RealServer>* Of(ServerKind kind) {
    return kind == ServerKind::kVsftpd ? vsftpd_ : proftpd_;
  }

  static inline std::unique_ptr<RealServer> vsftpd_[2];
  static inline std::unique_ptr<RealServer> proftpd_[2];
  static inline std::string failure_;
};

TEST_P(SiteToSiteIPv6, TransmitFileOverIPv6) {
  ASSERT_EQ(failure_, "");
  const Pair6& p = GetParam();
  RealServer& first = First(p.first);
  RealServer& second = Second(p.second, p.first);
  const std::string content = MixedBytes();
  const std::string source = std::string("six-") + p.name + ".bin";
  const std::string copy = std::string("six-copy-") + p.name + ".bin";
  ASSERT_TRUE(PlaceOnServer(first, source, content));

  SiteToSiteClient client;
  // The literal bare for one site and in brackets for the other.
  ASSERT_EQ(client.Login({"::1", first.port(), first.user(), first.password()},
                         {"[::1]", second.port(), second.user(), second.password()}),
            0);
  EXPECT_EQ(client.TransmitFile(source, copy), 0);
  // Logout reads both completion replies first: a 0 means the copy was stored whole.
  EXPECT_EQ(client.Logout(), 0);
  const std::string stored = ReadFileBytes(second.root() + "/" + copy);
  EXPECT_EQ(stored.size(), content.size());
  EXPECT_TRUE(stored == content) << "the copy differs";
  if (HasFailure()) ADD_FAILURE() << first.LogTail() << "\n" << second.LogTail();
}

INSTANTIATE_TEST_SUITE_P(RealServers, SiteToSiteIPv6,
                         ::testing::Values(Pair6{"VsftpdToVsftpd", ServerKind::kVsftpd,
                                                 ServerKind::kVsftpd},
                                           Pair6{"ProftpdToVsftpd", ServerKind::kProftpd,
                                                 ServerKind::kVsftpd},
                                           Pair6{"VsftpdToProftpd", ServerKind::kVsftpd,
                                                 ServerKind::kProftpd},
                                           Pair6{"ProftpdToProftpd", ServerKind::kProftpd,
                                                 ServerKind::kProftpd}),
                         [](const ::testing::TestParamInfo<Pair6>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace velkor::test
