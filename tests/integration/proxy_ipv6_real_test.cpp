// DIRIRProxy over IPv6 end to end: a squid listening on [::1] fetching from a vsftpd on ::1, the
// FTP host written "[::1]:<port>" in the target, ProxyHost as a literal and as names from a
// lookup the test controls. Listing and downloads compared byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/proxy_client.h"
#include "support/real_servers.h"
#include "support/scoped_name_lookup.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kText = "line one\nline two\r\nline three\n";
const std::size_t kBinarySize = 3 * 1024 * 1024 + 77;
constexpr int kTimeOut = 4;

bool ListsLine(const std::string& text, const std::string& wanted) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == wanted) return true;
  }
  return false;
}

class ThroughSquidIpv6 : public ::testing::Test {
 protected:
  // One vsftpd and one squid for the suite, both on ::1 only.
  static void SetUpTestSuite() {
    try {
      ServerOptions options;
      options.tls = false;
      options.address = "::1";
      server_ = RealServer::Start(ServerKind::kVsftpd, options).release();
      proxy_ = RealProxy::Start(ProxyKind::kSquid, "::1").release();
      const std::string pub = server_->root() + "/pub";
      fs::create_directories(pub);
      if (!GiveToServerUser(*server_, pub) || !PlaceOnServer(*server_, "pub/a.txt", kText) ||
          !PlaceOnServer(*server_, "pub/big.bin", PatternBytes(kBinarySize, 5))) {
        error_ = "cannot place the test files under " + server_->root();
      }
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    delete proxy_;
    proxy_ = nullptr;
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(error_.empty()) << error_;
    folder_.emplace("velkor-proxy6real");
    ASSERT_TRUE(folder_->made());
  }
  void TearDown() override {
    folder_.reset();
    if (HasFailure() && proxy_ != nullptr) {
      ADD_FAILURE() << proxy_->LogTail() << "\n--- vsftpd ---\n" << server_->LogTail();
    }
  }

  ProxyClient Client(const std::string& proxyHost) {
    ProxyClient c(proxyHost, proxy_->port());
    c.SetNumber(&IVKFTPProxy::put_TimeOut, kTimeOut);
    return c;
  }
  // The FTP host as a URL writes an IPv6 one: in brackets, then the port.
  static std::string Target(const std::string& path) {
    return "[::1]:" + std::to_string(server_->port()) + path;
  }
  std::string Local(const std::string& name) const { return folder_->Local(name); }

  static RealServer* server_;
  static RealProxy* proxy_;
  static std::string error_;
  std::optional<OwnTempFolder> folder_;
};

RealServer* ThroughSquidIpv6::server_ = nullptr;
RealProxy* ThroughSquidIpv6::proxy_ = nullptr;
std::string ThroughSquidIpv6::error_;

TEST_F(ThroughSquidIpv6, ListsAndDownloadsByteForByte) {
  ProxyClient c = Client("[::1]");
  ASSERT_EQ(c.Login(Target("/pub/"), server_->user(), server_->password()), 0);
  const std::string listing = ReadFileBytes(Local("DirInfo.txt"));
  EXPECT_TRUE(ListsLine(listing, "a.txt")) << listing;
  EXPECT_TRUE(ListsLine(listing, "big.bin")) << listing;
  std::string path;
  EXPECT_EQ(c.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");

  // squid counts the binary file and chunks the text one.
  EXPECT_EQ(c.DownloadFile("/pub/big.bin", Local("big.bin")), 0);
  EXPECT_TRUE(ReadFileBytes(Local("big.bin")) == PatternBytes(kBinarySize, 5));
  EXPECT_EQ(c.DownloadFile("/pub/a.txt", Local("a.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), kText);
  EXPECT_EQ(c.DirectoryInfo("/pub", Local("pub.txt")), 0);
  EXPECT_TRUE(ListsLine(ReadFileBytes(Local("pub.txt")), "pub/a.txt"))
      << ReadFileBytes(Local("pub.txt"));
  EXPECT_EQ(c.DownloadFile("/pub/missing.txt", Local("m")), 7);
  EXPECT_EQ(c.Logout(), 0);
}

TEST_F(ThroughSquidIpv6, ProxyHostAsBareLiteralAndAsNames) {
  ScopedNameLookup names({{"six.test", {"::1"}}, {"both.test", {"127.0.0.1", "::1"}}});
  // "both.test": 127.0.0.1 refuses at squid's port (the launcher holds it there without
  // listening), so ::1 takes the call.
  for (const char* proxyHost : {"::1", "six.test", "both.test"}) {
    SCOPED_TRACE(proxyHost);
    fs::remove(Local("a.txt"));
    ProxyClient c = Client(proxyHost);
    EXPECT_EQ(c.Login(Target("/pub/a.txt"), server_->user(), server_->password()), 0);
    EXPECT_EQ(ReadFileBytes(Local("a.txt")), kText);
    EXPECT_EQ(c.Logout(), 0);
  }
  ProxyClient none = Client("nowhere.test");
  EXPECT_EQ(none.Login(Target("/pub/a.txt"), server_->user(), server_->password()), 4);
}

}  // namespace
}  // namespace velkor::test
