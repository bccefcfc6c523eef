// DIRIRProxy through real proxies (squid, apache with mod_proxy_ftp) in front of a real vsftpd:
// folder listings, binary and text downloads, the current path, the proxies' own failures, and
// squid's Basic proxy authentication. Both proxies keep their connections open after an answer,
// so a TimeOut of a few seconds also shows that no call waits for a close.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/proxy_client.h"
#include "support/real_servers.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kText = "line one\nline two\r\nline three\n";
const std::size_t kBinarySize = 5 * 1024 * 1024 + 123;
constexpr int kTimeOut = 4;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// Points $TMPDIR (where the component puts its own files) at `folder` while it lives.
class TempFolderOverride {
 public:
  explicit TempFolderOverride(const std::string& folder) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TempFolderOverride() {
    if (old_) {
      setenv("TMPDIR", old_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> old_;
};

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

class ThroughProxy : public ::testing::TestWithParam<ProxyKind> {
 protected:
  void SetUp() override {
    try {
      proxy_ = &SharedProxy(GetParam());
      server_ = GetParam() == ProxyKind::kSquid ? &SharedServer(ServerKind::kVsftpd)
                                                : &ApacheFtpServer();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // squid fetches from the URL's port; apache from the ":21" of the Host header.
    host_ = server_->host();
    if (GetParam() == ProxyKind::kSquid) host_ += ":" + std::to_string(server_->port());
    static bool placed[2] = {false, false};
    if (!placed[static_cast<int>(GetParam())]) {
      placed[static_cast<int>(GetParam())] = true;
      for (const char* folder : {"/pub", "/pub/sub"}) {
        const std::string path = server_->root() + folder;
        ASSERT_TRUE(fs::create_directories(path) || fs::is_directory(path));
        ASSERT_TRUE(GiveToServerUser(*server_, path));
      }
      ASSERT_TRUE(PlaceOnServer(*server_, "pub/a.txt", kText));
      ASSERT_TRUE(PlaceOnServer(*server_, "pub/big.bin", PatternBytes(kBinarySize, 3)));
      ASSERT_TRUE(PlaceOnServer(*server_, "pub/sub/c.txt", "c"));
      ASSERT_TRUE(PlaceOnServer(*server_, "pub/with space.txt", kText));
    }
    std::string templ = (fs::temp_directory_path() / "velkor-proxyreal-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    tmp_.emplace(folder_);
  }
  void TearDown() override {
    tmp_.reset();
    if (!folder_.empty()) fs::remove_all(folder_);
    if (HasFailure() && proxy_ != nullptr) ADD_FAILURE() << proxy_->LogTail();
  }

  ProxyClient Client(int port = 0) {
    ProxyClient c(proxy_->host(), port != 0 ? port : proxy_->port());
    c.SetNumber(&IVKFTPProxy::put_TimeOut, kTimeOut);
    return c;
  }
  std::string Local(const std::string& name) const { return folder_ + "/" + name; }
  std::string Path(const std::string& path) const { return host_ + path; }

  RealProxy* proxy_ = nullptr;
  RealServer* server_ = nullptr;
  std::string host_;
  std::string folder_;
  std::optional<TempFolderOverride> tmp_;
};

TEST_P(ThroughProxy, LoginListsAFolderAndDownloadsFiles) {
  ProxyClient c = Client();
  ASSERT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 0);
  // Both pages give the names as relative links, and the listing keeps them so.
  const std::vector<std::string> links = Lines(ReadFileBytes(Local("DirInfo.txt")));
  for (const char* name : {"a.txt", "big.bin", "sub/"}) {
    EXPECT_TRUE(Holds(links, name)) << name << " in\n" << ReadFileBytes(Local("DirInfo.txt"));
  }
  struct stat st {};
  ASSERT_EQ(stat(Local("DirInfo.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string path;
  EXPECT_EQ(c.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");

  // A binary file (counted by both) and a text file (chunked by squid) arrive byte for byte.
  EXPECT_EQ(c.DownloadFile("/pub/big.bin", Local("big.bin")), 0);
  EXPECT_TRUE(ReadFileBytes(Local("big.bin")) == PatternBytes(kBinarySize, 3));
  EXPECT_EQ(c.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");
  EXPECT_EQ(c.DownloadFile("/pub/a.txt", Local("a.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), kText);
  EXPECT_EQ(c.DownloadFile("/pub/a.txt", Local("a.txt")), 5);

  // Asked for "pub/sub" without the slash, squid links the entries from the parent folder.
  EXPECT_EQ(c.DirectoryInfo("/pub/sub", Local("sub.txt")), 0);
  const std::string entry = GetParam() == ProxyKind::kSquid ? "sub/c.txt" : "c.txt";
  EXPECT_TRUE(Holds(Lines(ReadFileBytes(Local("sub.txt"))), entry))
      << ReadFileBytes(Local("sub.txt"));
  ASSERT_EQ(stat(Local("sub.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(c.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub/sub");
  // Of the wrong kind, or not in its folder.
  EXPECT_EQ(c.DirectoryInfo("/pub/a.txt", Local("x.txt")), 7);
  EXPECT_EQ(c.DownloadFile("/pub/sub", Local("sub")), 7);
  EXPECT_EQ(c.DownloadFile("/pub/missing.txt", Local("m")), 7);
  EXPECT_EQ(c.Logout(), 0);
}

TEST_P(ThroughProxy, LoginToAFileDownloadsItIntoTheTempFolder) {
  ProxyClient c = Client();
  EXPECT_EQ(c.Login(Path("/pub/big.bin"), server_->user(), server_->password()), 0);
  EXPECT_TRUE(ReadFileBytes(Local("big.bin")) == PatternBytes(kBinarySize, 3));
  std::string path;
  EXPECT_EQ(c.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");
  EXPECT_EQ(c.Logout(), 0);
}

TEST_P(ThroughProxy, TheProxysFailuresAreItsHttpStatus) {
  ProxyClient c = Client();
  // A folder that does not exist: the probe itself fails.
  const int missing = c.Login(Path("/nosuch/a.txt"), server_->user(), server_->password());
  EXPECT_EQ(missing, 404);
  EXPECT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 14);
  EXPECT_EQ(c.Logout(), 0);

  // A wrong FTP password: squid answers 403, apache 401 (vsftpd takes ~3 s to refuse).
  ProxyClient wrong = Client();
  wrong.SetNumber(&IVKFTPProxy::put_TimeOut, 15);
  const int refused = wrong.Login(Path("/pub/"), server_->user(), "wrong");
  EXPECT_EQ(refused, GetParam() == ProxyKind::kSquid ? 403 : 401);
}

// Names with spaces: ProxyType 1 sends them as "%20" and reads squid's "%20" links back as
// spaces. apache's page links only the last word of such a name ("with <a href="space.txt">"),
// so there the name is not found.
TEST_P(ThroughProxy, ProxyTypeOneAndNamesWithSpaces) {
  ProxyClient c = Client();
  c.SetNumber(&IVKFTPProxy::put_ProxyType, 1);
  ASSERT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 0);
  const std::vector<std::string> links = Lines(ReadFileBytes(Local("DirInfo.txt")));
  if (GetParam() == ProxyKind::kSquid) {
    EXPECT_TRUE(Holds(links, "with space.txt"));
    EXPECT_EQ(c.DownloadFile("/pub/with space.txt", Local("w.txt")), 0);
    EXPECT_EQ(ReadFileBytes(Local("w.txt")), kText);
  } else {
    EXPECT_TRUE(Holds(links, "space.txt"));
    EXPECT_EQ(c.DownloadFile("/pub/with space.txt", Local("w.txt")), 7);
  }
  EXPECT_EQ(c.Logout(), 0);
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughProxy,
                         ::testing::Values(ProxyKind::kSquid, ProxyKind::kApache),
                         [](const auto& info) { return std::string(ProxyName(info.param)); });

TEST(ThroughSquidAuth, BasicProxyAuthentication) {
  RealProxy* squid = nullptr;
  RealServer* server = nullptr;
  try {
    squid = &SharedProxy(ProxyKind::kSquid);
    server = &SharedServer(ServerKind::kVsftpd);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  std::string templ = (fs::temp_directory_path() / "velkor-proxyauth-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::optional<TempFolderOverride> tmp(templ);
  const std::string target = server->host() + ":" + std::to_string(server->port()) + "/";
  {
    ProxyClient c(squid->host(), squid->authPort());
    c.SetNumber(&IVKFTPProxy::put_TimeOut, kTimeOut);
    EXPECT_EQ(c.Login(target, server->user(), server->password()), 407);
  }
  {
    ProxyClient c(squid->host(), squid->authPort());
    c.SetNumber(&IVKFTPProxy::put_TimeOut, kTimeOut);
    c.SetText(&IVKFTPProxy::put_ProxyUserID, squid->authUser());
    c.SetText(&IVKFTPProxy::put_ProxyPassword, "not" + squid->authPassword());
    EXPECT_EQ(c.Login(target, server->user(), server->password()), 407);
  }
  {
    ProxyClient c(squid->host(), squid->authPort());
    c.SetNumber(&IVKFTPProxy::put_TimeOut, kTimeOut);
    c.SetText(&IVKFTPProxy::put_ProxyUserID, squid->authUser());
    c.SetText(&IVKFTPProxy::put_ProxyPassword, squid->authPassword());
    EXPECT_EQ(c.Login(target, server->user(), server->password()), 0);
    EXPECT_FALSE(ReadFileBytes(templ + "/DirInfo.txt").empty());
  }
  tmp.reset();
  fs::remove_all(templ);
  if (HasFailure()) ADD_FAILURE() << squid->LogTail();
}

}  // namespace
}  // namespace velkor::test
