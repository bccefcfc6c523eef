// DIRIR against vsftpd (listen_ipv6=YES) and proftpd (UseIPv6 on) listening on ::1 only: login,
// upload, download, listing and a tree round trip, passive (EPSV) and active (EPRT), plain and
// "AUTH TLS", byte for byte; and logins by names that resolve to ::1 alone or to both loopbacks.
#include <gtest/gtest.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/scoped_name_lookup.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::RealServer;
using test::ServerKind;
using test::TreeEntries;
namespace fs = std::filesystem;

using test::Narrow;
using test::Wide;

// A temp folder of the test's own (0700: proftpd writes its command log there).
class LocalDir {
 public:
  LocalDir() {
    std::string templ = (fs::temp_directory_path() / "velkor-ipv6-XXXXXX").string();
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~LocalDir() {
    if (!path_.empty()) fs::remove_all(path_);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// One IPv6 server per kind for the whole suite, each logging the commands it received.
class Ipv6Servers {
 public:
  static Ipv6Servers& Get() {
    static Ipv6Servers servers;
    return servers;
  }
  RealServer& Server(ServerKind kind) {
    std::unique_ptr<RealServer>& slot = servers_[kind];
    if (!slot) {
      test::ServerOptions options;
      options.address = "::1";
      if (kind == ServerKind::kProftpd) {
        options.extra = {"ExtendedLog " + logs_ / "proftpd-commands.log" + " ALL"};
      }
      slot = RealServer::Start(kind, options);
    }
    return *slot;
  }
  // The commands the server logged: vsftpd's own log, proftpd's extended log.
  std::string CommandLog(const RealServer& server) const {
    return server.kind() == ServerKind::kVsftpd
               ? test::ReadFileBytes(server.folder() + "/vsftpd.log")
               : test::ReadFileBytes(logs_ / "proftpd-commands.log");
  }

 private:
  Ipv6Servers() = default;
  LocalDir logs_;
  std::map<ServerKind, std::unique_ptr<RealServer>> servers_;
};

// A DIRIR set up for one server; Login with any host text.
class Client {
 public:
  Client(const RealServer& server, int secureFtp, int mode) : server_(server) {
    CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp_.put_void());
    ftp_->put_ClientPort(server.port());
    ftp_->put_SecureFTP(secureFtp);
    ftp_->put_Mode(static_cast<short>(mode));
    ftp_->put_TimeOut(20);
  }
  ~Client() {
    int rc = -1;
    ftp_->Logout(&rc);
  }
  int Login(const std::string& host) {
    Bstr h(Wide(host)), u(Wide(server_.user())), p(Wide(server_.password()));
    int rc = -1;
    ftp_->Login(h.get(), u.get(), p.get(), &rc);
    return rc;
  }
  int Call(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
           const std::string& b) {
    Bstr first(Wide(a)), second(Wide(b));
    int rc = -1;
    ((*ftp_).*method)(first.get(), second.get(), &rc);
    return rc;
  }
  std::string Listing(const std::string& folder, int* rc) {
    Bstr f(Wide(folder));
    Variant out;
    ftp_->DirInfoToString(f.get(), out.get(), rc);
    return out->vt == VT_BSTR ? Narrow(out->bstrVal) : std::string();
  }

 private:
  const RealServer& server_;
  ComPtr<IVKFTP> ftp_;
};

struct Ipv6Case {
  ServerKind kind;
  int secureFtp;  // 0 plain, 2 "AUTH TLS"
  int mode;       // 1 passive, 0 active
};

std::string CaseName(const ::testing::TestParamInfo<Ipv6Case>& info) {
  return std::string(test::ServerName(info.param.kind)) +
         (info.param.secureFtp == 2 ? "_authtls" : "_plain") +
         (info.param.mode == 1 ? "_passive" : "_active");
}

class Ipv6RealServers : public ::testing::TestWithParam<Ipv6Case> {
 protected:
  void SetUp() override { setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1); }
};

TEST_P(Ipv6RealServers, FilesListingAndTreeOverIPv6) {
  const Ipv6Case& c = GetParam();
  const std::string tag = CaseName({c, 0});
  Ipv6Servers& servers = Ipv6Servers::Get();
  RealServer& server = servers.Server(c.kind);
  LocalDir local;
  Client client(server, c.secureFtp, c.mode);
  ASSERT_EQ(client.Login("::1"), 0) << server.LogTail();

  const std::string up = test::PatternBytes((1u << 20) + 13, 5);
  test::WriteFileBytes(local / "up.bin", up);
  EXPECT_EQ(client.Call(&IVKFTP::UploadFile, local / "up.bin", "/\\up-" + tag + ".bin"), 0)
      << server.LogTail();
  EXPECT_TRUE(test::ReadFileBytes(server.root() + "/up-" + tag + ".bin") == up) << "upload differs";

  const std::string down = test::PatternBytes(300007, 6);
  ASSERT_TRUE(test::PlaceOnServer(server, "down-" + tag + ".bin", down));
  EXPECT_EQ(client.Call(&IVKFTP::DownloadFile, "/down-" + tag + ".bin", local / "down.bin"), 0)
      << server.LogTail();
  EXPECT_TRUE(test::ReadFileBytes(local / "down.bin") == down) << "download differs";

  int rc = -1;
  const std::string listing = client.Listing("/", &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_NE(listing.find("down-" + tag + ".bin"), std::string::npos) << listing;

  const std::string tree = local / "tree";
  fs::create_directories(tree + "/level1/level2");
  fs::create_directories(tree + "/empty folder");
  test::WriteFileBytes(tree + "/top.txt", "top\r\nline\n");
  test::WriteFileBytes(tree + "/level1/a b.bin", test::PatternBytes(70001, 7));
  test::WriteFileBytes(tree + "/level1/level2/c.txt", "");
  const std::vector<std::string> expected = TreeEntries(tree);
  const std::string remote = "/rt-" + tag;
  EXPECT_EQ(client.Call(&IVKFTP::UploadDirectory, tree, remote), 0) << server.LogTail();
  EXPECT_EQ(TreeEntries(server.root() + remote), expected);
  ASSERT_TRUE(fs::create_directory(local / "back"));
  EXPECT_EQ(client.Call(&IVKFTP::DownloadDirectory, remote, local / "back"), 0);
  EXPECT_EQ(TreeEntries(local / "back" + remote), expected);

  // The server saw the extended commands, never their IPv4 forms.
  const std::string log = servers.CommandLog(server);
  EXPECT_NE(log.find(c.mode == 1 ? "EPSV" : "EPRT |2|::1|"), std::string::npos) << log;
  EXPECT_EQ(log.find("PASV"), std::string::npos);
  EXPECT_EQ(log.find("PORT "), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, Ipv6RealServers,
    ::testing::Values(Ipv6Case{ServerKind::kVsftpd, 0, 1}, Ipv6Case{ServerKind::kVsftpd, 0, 0},
                      Ipv6Case{ServerKind::kVsftpd, 2, 1}, Ipv6Case{ServerKind::kVsftpd, 2, 0},
                      Ipv6Case{ServerKind::kProftpd, 0, 1}, Ipv6Case{ServerKind::kProftpd, 0, 0},
                      Ipv6Case{ServerKind::kProftpd, 2, 1}, Ipv6Case{ServerKind::kProftpd, 2, 0}),
    CaseName);

// Names: this machine's hosts file has none for ::1, so the test's own lookup stands in for
// the resolver (getaddrinfo is still what the library calls for every other name).
class Ipv6Names : public ::testing::TestWithParam<ServerKind> {};

TEST_P(Ipv6Names, NamesForTheIPv6LoopbackAloneOrBesideTheIPv4One) {
  RealServer& server = Ipv6Servers::Get().Server(GetParam());
  // both.test: 127.0.0.1 refuses at the server's port (the launcher holds it there without
  // listening), so ::1 is next, in the same connect wait.
  const test::ScopedNameLookup names{{"six.test", {"::1"}}, {"both.test", {"127.0.0.1", "::1"}}};
  const std::string content = test::PatternBytes(65537, 8);
  ASSERT_TRUE(test::PlaceOnServer(server, "named.bin", content));
  for (const char* host : {"six.test", "both.test"}) {
    SCOPED_TRACE(host);
    LocalDir local;
    Client client(server, 0, 1);
    ASSERT_EQ(client.Login(host), 0) << server.LogTail();
    EXPECT_EQ(client.Call(&IVKFTP::DownloadFile, "/named.bin", local / "named.bin"), 0);
    EXPECT_TRUE(test::ReadFileBytes(local / "named.bin") == content);
  }
}

INSTANTIATE_TEST_SUITE_P(Servers, Ipv6Names,
                         ::testing::Values(ServerKind::kVsftpd, ServerKind::kProftpd),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           return std::string(test::ServerName(info.param));
                         });

}  // namespace
}  // namespace velkor
