// DIRIRProxy through real proxies (squid, apache with mod_proxy_ftp) in front of a real vsftpd:
// folder listings, binary and text downloads, the current path, the proxies' own failures, and
// squid's Basic proxy authentication. Both proxies keep their connections open after an answer,
// so a TimeOut of a few seconds also shows that no call waits for a close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "support/event_listener.h"
#include "support/proxy_client.h"
#include "support/real_servers.h"
#include "support/temp_folder.h"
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

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  for (const std::string& l : lines) {
    if (l == line) return true;
  }
  return false;
}

// The second login of the test machine (scripts/install-deps.sh makes it): its password holds
// the bytes a URL gives a meaning to. squid 5.7 decodes a URL's userinfo twice, so a "%" with two
// hex digits after it ("%41") cannot pass through it; this one's "%" has none.
constexpr char kOddUser[] = "ftpodd";
constexpr char kOddPassword[] = "p@ss/w#rd%:x y";

// The suite's own proxies, one of each kind, and the vsftpd behind both: a proxy that another
// group of tests brought down cannot fail these, nor these another's.
class ThroughProxy : public ::testing::TestWithParam<ProxyKind> {
 protected:
  static void TearDownTestSuite() {
    proxies_.clear();
    server_.reset();
    placed_ = false;  // the next run of the suite (--gtest_repeat) has a new server to fill
  }

  void SetUp() override {
    try {
      if (!server_) server_ = RealServer::Start(ServerKind::kVsftpd);
      std::unique_ptr<RealProxy>& proxy = proxies_[GetParam()];
      if (!proxy) proxy = RealProxy::Start(GetParam());
      proxy_ = proxy.get();
    } catch (const std::exception& e) {
      FAIL() << e.what();
    }
    // Both proxies fetch from the URL's port, apache since the Host header names it too.
    host_ = server_->host() + ":" + std::to_string(server_->port());
    if (!placed_) {
      placed_ = true;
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
  bool squid() const { return GetParam() == ProxyKind::kSquid; }

  static inline std::map<ProxyKind, std::unique_ptr<RealProxy>> proxies_;
  static inline std::unique_ptr<RealServer> server_;
  static inline bool placed_ = false;
  RealProxy* proxy_ = nullptr;
  std::string host_;
  std::string folder_;
  std::optional<TempFolderEnvironment> tmp_;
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
  const std::string entry = squid() ? "sub/c.txt" : "c.txt";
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

// The target's body reported as it comes through the proxy (its length when the proxy gives
// one), and a cancel at the first report that leaves the proxy serving the next request.
TEST_P(ThroughProxy, BodyProgressAndACancel) {
  ProxyClient c = Client();
  ASSERT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 0);
  EventListener heard(c.operator->());
  ASSERT_EQ(heard.connectResult(), S_OK);
  EXPECT_EQ(c.DownloadFile("/pub/big.bin", Local("big.bin")), 0);
  ASSERT_GE(heard.progress.size(), 2u);
  const int64_t total = heard.progress.front().total;
  EXPECT_TRUE(total == static_cast<int64_t>(kBinarySize) || total == -1) << total;
  EXPECT_EQ(heard.TransferProblem("/pub/big.bin", 0, kBinarySize, total), "");

  heard.progress.clear();
  heard.onReport = [](int number, const EventListener::Progress&) { return number == 1; };
  EXPECT_EQ(c.DownloadFile("/pub/big.bin", Local("cut.bin")), 180);
  EXPECT_FALSE(fs::exists(Local("cut.bin")));  // a cancelled call leaves no part of its file
  heard.onReport = nullptr;
  EXPECT_EQ(c.DownloadFile("/pub/a.txt", Local("a.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), kText);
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
  EXPECT_EQ(refused, squid() ? 403 : 401);
}

// Names with spaces: ProxyType 1 sends them as "%20" and reads squid's "%20" links back as
// spaces. apache's page links only the last word of such a name ("with <a href="space.txt">"),
// so there the name is not found.
TEST_P(ThroughProxy, ProxyTypeOneAndNamesWithSpaces) {
  ProxyClient c = Client();
  c.SetNumber(&IVKFTPProxy::put_ProxyType, 1);
  ASSERT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 0);
  const std::vector<std::string> links = Lines(ReadFileBytes(Local("DirInfo.txt")));
  if (squid()) {
    EXPECT_TRUE(Holds(links, "with space.txt"));
    EXPECT_EQ(c.DownloadFile("/pub/with space.txt", Local("w.txt")), 0);
    EXPECT_EQ(ReadFileBytes(Local("w.txt")), kText);
  } else {
    EXPECT_TRUE(Holds(links, "space.txt"));
    EXPECT_EQ(c.DownloadFile("/pub/with space.txt", Local("w.txt")), 7);
  }
  EXPECT_EQ(c.Logout(), 0);
}

// Names a URL cannot carry raw, in the default ProxyType: each is fetched and found on its
// folder's page. apache's page links only the last word of a name with a space, so there that
// one is not found; and apache refuses a path with bytes of 0x80 and more (400).
TEST_P(ThroughProxy, NamesWithSpacesHashesPercentsAndUtf8) {
  const char* names[] = {"x y.txt", "a#b.txt", "100%.txt", "caf\xC3\xA9.txt", "what?.txt"};
  const std::string folder = "pub/names-" + std::string(ProxyName(GetParam()));
  ASSERT_TRUE(fs::create_directories(server_->root() + "/" + folder));
  ASSERT_TRUE(GiveToServerUser(*server_, server_->root() + "/" + folder));
  for (const char* name : names) {
    ASSERT_TRUE(PlaceOnServer(*server_, folder + "/" + name, std::string("content of ") + name));
  }
  ProxyClient c = Client();
  ASSERT_EQ(c.Login(Path("/" + folder + "/"), server_->user(), server_->password()), 0);
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string text(name);
    const int expected = squid()                                  ? 0
                         : text.find(' ') != std::string::npos    ? 7
                         : text.find('\xC3') != std::string::npos ? 400
                                                                  : 0;
    const std::string local = Local("got-" + text);
    EXPECT_EQ(c.DownloadFile("/" + folder + "/" + text, local), expected);
    if (expected == 0) {
      EXPECT_EQ(ReadFileBytes(local), "content of " + text);
    }
  }
  EXPECT_EQ(c.Logout(), 0);
}

// A password with "@ / # % :" and a space reaches the FTP server exactly as given: no 400 from
// the proxy, no "%41" read as "A", no part of it taken for the host.
TEST_P(ThroughProxy, CredentialsArriveExactlyAsGiven) {
  ProxyClient c = Client();
  c.SetNumber(&IVKFTPProxy::put_TimeOut, 15);  // a refused PAM login takes vsftpd ~3 s
  ASSERT_EQ(c.Login(Path("/pub/a.txt"), kOddUser, kOddPassword), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), kText);
  EXPECT_EQ(c.Logout(), 0);
}

// A path from the root through a folder named like the host stays on the host: taken as a
// target, it asked both proxies for "FTP:///pub/<host>/..." (400, no host).
TEST_P(ThroughProxy, APathThroughAFolderNamedLikeTheHost) {
  const std::string folder = "pub/" + host_;
  ASSERT_TRUE(fs::create_directories(server_->root() + "/" + folder) ||
              fs::is_directory(server_->root() + "/" + folder));
  ASSERT_TRUE(GiveToServerUser(*server_, server_->root() + "/" + folder));
  ASSERT_TRUE(PlaceOnServer(*server_, folder + "/x.txt", "x"));
  ProxyClient c = Client();
  ASSERT_EQ(c.Login(Path("/pub/"), server_->user(), server_->password()), 0);
  EXPECT_EQ(c.DownloadFile("/" + folder + "/x.txt", Local("x.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("x.txt")), "x");
  EXPECT_EQ(c.Logout(), 0);
}

// Port 21 is one per address: tests of other processes that want it of an address other than
// the target's get a loopback address of this process's own ("127.<tag>.x.y").
std::string OwnLoopbackAddress(int tag) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(tag) + "." + std::to_string((pid >> 8) % 256) + "." +
         std::to_string(1 + pid % 254);
}

// A listener on port 21 of an address of its own that answers nothing: it only counts who came.
class Decoy {
 public:
  Decoy() : address_(OwnLoopbackAddress(2)), fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(21);
    ::inet_pton(AF_INET, address_.c_str(), &a.sin_addr);
    const int on = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    listening_ =
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 8) == 0;
  }
  ~Decoy() { ::close(fd_); }
  const std::string& address() const { return address_; }
  bool listening() const { return listening_; }
  bool Contacted() const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
  }

 private:
  std::string address_;
  int fd_;
  bool listening_ = false;
};

// A user name "x@127.0.0.2/" made the proxy send the login to the FTP server on 127.0.0.2.
TEST_P(ThroughProxy, AUserNameCannotPickTheHost) {
  Decoy decoy;
  ASSERT_TRUE(decoy.listening()) << "cannot listen on " << decoy.address() << ":21";
  ProxyClient c = Client();
  c.SetNumber(&IVKFTPProxy::put_TimeOut, 15);
  // The FTP server on the target refuses the unknown user; nobody else hears of it.
  EXPECT_EQ(c.Login(Path("/pub/"), "x@" + decoy.address() + "/", "p"), squid() ? 403 : 401);
  EXPECT_FALSE(decoy.Contacted());
}

// The Host header names the target's port: apache fetched from port 21 of the target's host
// whatever the URL said (and sent the login there).
TEST_P(ThroughProxy, TheTargetsPortIsThePortFetchedFrom) {
  ServerOptions options;
  options.tls = false;
  options.address = OwnLoopbackAddress(21);
  std::unique_ptr<RealServer> on21, onOther;
  tmp_.reset();  // the servers' folders go under the machine's temp folder, not this test's
  try {
    options.port = 21;
    on21 = RealServer::Start(ServerKind::kVsftpd, options);
    options.port = 0;
    onOther = RealServer::Start(ServerKind::kVsftpd, options);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  tmp_.emplace(folder_);
  ASSERT_TRUE(PlaceOnServer(*on21, "on-port-21.txt", "21"));
  ASSERT_TRUE(PlaceOnServer(*onOther, "on-its-port.txt", "other"));
  ProxyClient c = Client();
  const std::string target = options.address + ":" + std::to_string(onOther->port()) + "/";
  ASSERT_EQ(c.Login(target, onOther->user(), onOther->password()), 0) << onOther->LogTail();
  const std::vector<std::string> links = Lines(ReadFileBytes(Local("DirInfo.txt")));
  EXPECT_TRUE(Holds(links, "on-its-port.txt")) << ReadFileBytes(Local("DirInfo.txt"));
  EXPECT_FALSE(Holds(links, "on-port-21.txt"));
  EXPECT_EQ(ReadFileBytes(on21->folder() + "/vsftpd.log").find("USER"), std::string::npos)
      << on21->LogTail();
  EXPECT_EQ(c.Logout(), 0);
}

// One fetch as the proxy logged it: when it began and ended (seconds), what it asked for,
// what it answered, and whether it says the client went away before it was done.
struct LoggedFetch {
  double start = 0, end = 0;
  std::string url;
  int status = 0;
  bool aborted = false;
};

// squid: "<end s.ms> <elapsed ms> <client> TCP_MISS/200 <bytes> GET <url> ..."; apache (its
// "timed" format): "<begin ms> <duration us> <client> "GET <url> HTTP/1.1" <status> <bytes>".
std::vector<LoggedFetch> FetchesLogged(const RealProxy& proxy) {
  std::vector<LoggedFetch> fetches;
  std::istringstream log(ReadFileBytes(proxy.folder() + "/access.log"));
  for (std::string line; std::getline(log, line);) {
    std::istringstream in(line);
    LoggedFetch f;
    std::string client, code, method;
    if (proxy.kind() == ProxyKind::kSquid) {
      double endSeconds = 0, elapsedMs = 0;
      std::string bytes;
      if (!(in >> endSeconds >> elapsedMs >> client >> code >> bytes >> method >> f.url)) continue;
      f.end = endSeconds;
      f.start = endSeconds - elapsedMs / 1000;
      f.aborted = code.find("ABORTED") != std::string::npos;
      f.status = std::atoi(code.substr(code.find('/') + 1).c_str());
    } else {
      double beginMs = 0, durationUs = 0;
      if (!(in >> beginMs >> durationUs >> client >> method >> f.url >> code >> f.status)) {
        continue;
      }
      f.start = beginMs / 1000;
      f.end = f.start + durationUs / 1e6;
    }
    fetches.push_back(f);
  }
  return fetches;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The probe and the target go out together, each on a connection of its own: the proxy begins
// on the target before it has ended the probe. A target the probe rules out is still answered,
// and read to its end (no fetch the proxy logs as aborted).
TEST_P(ThroughProxy, TheProbeAndTheTargetAtOnce) {
  ProxyClient c = Client();
  ASSERT_EQ(c.Login(Path("/pub/big.bin"), server_->user(), server_->password()), 0);
  EXPECT_EQ(c.DownloadFile("/pub/sub", Local("sub")), 7);  // a folder
  // Last: squid closes the connection after a 404 whatever its head says.
  EXPECT_EQ(c.DownloadFile("/pub/missing.txt", Local("m")), 7);
  EXPECT_EQ(c.Logout(), 0);
  const std::vector<LoggedFetch> fetches = FetchesLogged(*proxy_);
  for (const char* target : {"/pub/big.bin", "/pub/sub", "/pub/missing.txt"}) {
    SCOPED_TRACE(target);
    const LoggedFetch* fetched = nullptr;
    for (const LoggedFetch& f : fetches) {
      if (EndsWith(f.url, target)) fetched = &f;
    }
    ASSERT_NE(fetched, nullptr) << ReadFileBytes(proxy_->folder() + "/access.log");
    // Its probe: the fetch of the folder that began nearest to it (either may be taken up
    // first).
    const LoggedFetch* probe = nullptr;
    for (const LoggedFetch& f : fetches) {
      if (EndsWith(f.url, "/pub/") &&
          (probe == nullptr ||
           std::abs(f.start - fetched->start) < std::abs(probe->start - fetched->start))) {
        probe = &f;
      }
    }
    ASSERT_NE(probe, nullptr) << ReadFileBytes(proxy_->folder() + "/access.log");
    EXPECT_LT(fetched->start, probe->end) << "the target was asked for only after the probe";
    EXPECT_LT(probe->start, fetched->end);
    EXPECT_FALSE(fetched->aborted);
    EXPECT_FALSE(probe->aborted);
  }
}

INSTANTIATE_TEST_SUITE_P(Proxies, ThroughProxy,
                         ::testing::Values(ProxyKind::kSquid, ProxyKind::kApache),
                         [](const auto& info) { return std::string(ProxyName(info.param)); });

TEST(ThroughSquidAuth, BasicProxyAuthentication) {
  std::unique_ptr<RealProxy> squid;  // of its own: 407s once brought a shared squid down
  RealServer* server = nullptr;
  try {
    squid = RealProxy::Start(ProxyKind::kSquid);
    server = &SharedServer(ServerKind::kVsftpd);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  std::string templ = (fs::temp_directory_path() / "velkor-proxyauth-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  std::optional<TempFolderEnvironment> tmp(templ);
  // A folder that lists a name: squid 5.7 fails an assertion and dies when an empty listing's
  // end comes before the end of its data connection (a matter of timing, on a busy machine).
  ASSERT_TRUE(fs::create_directories(server->root() + "/auth") ||
              fs::is_directory(server->root() + "/auth"));
  ASSERT_TRUE(GiveToServerUser(*server, server->root() + "/auth"));
  ASSERT_TRUE(PlaceOnServer(*server, "auth/listed.txt", "listed"));
  const std::string target = server->host() + ":" + std::to_string(server->port()) + "/auth/";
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
    EXPECT_TRUE(Holds(Lines(ReadFileBytes(templ + "/DirInfo.txt")), "listed.txt"))
        << ReadFileBytes(templ + "/DirInfo.txt");
  }
  tmp.reset();
  fs::remove_all(templ);
  if (HasFailure()) ADD_FAILURE() << squid->LogTail();
}

}  // namespace
}  // namespace velkor::test
