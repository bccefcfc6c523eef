// Proves the real-server launchers and the test PKI: each server starts, logs the test user in,
// stores and lists files in plain and TLS sessions, passive and active, presents the chosen
// certificate, and its sessions can be killed from the server side.
#include "support/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "support/child_process.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"

namespace velkor::test {
namespace {

std::string Url(const RealServer& server, const std::string& host, const std::string& path) {
  return "ftp://" + host + ":" + std::to_string(server.port()) + path;
}

// curl with the server's login; bounded by --max-time and RunCommand's own limit.
std::vector<std::string> Curl(const RealServer& server, bool passive, bool tls) {
  std::vector<std::string> argv = {"curl",
                                   "--silent",
                                   "--show-error",
                                   "--max-time",
                                   "15",
                                   "--user",
                                   server.user() + ":" + server.password()};
  if (passive) {
    argv.insert(argv.end(), {"--ftp-pasv", "--disable-epsv"});  // PASV, as the client uses
  } else {
    argv.insert(argv.end(), {"--ftp-port", "127.0.0.1", "--disable-eprt"});  // PORT
  }
  if (tls) argv.insert(argv.end(), {"--ssl-reqd", "--cacert", GetTestPki().caFile});
  return argv;
}

// In a folder of this process's own: two runs on one machine must not share (or delete) a file.
std::string WriteLocalFile(const std::string& name, const std::string& text) {
  static const ScratchFolder folder("velkorftp-real-servers");
  std::string path = folder.Local(name);
  std::ofstream(path, std::ios::trunc) << text;
  return path;
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A bare control connection, enough to hold a logged-in session open.
class ControlConnection {
 public:
  explicit ControlConnection(const RealServer& server)
      : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(server.port());
    ::inet_pton(AF_INET, server.host().c_str(), &sa.sin_addr);
    timeval limit{5, 0};  // every read below is bounded
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~ControlConnection() { ::close(fd_); }
  ControlConnection(const ControlConnection&) = delete;
  ControlConnection& operator=(const ControlConnection&) = delete;

  bool connected() const { return connected_; }

  // The next complete reply, all its lines through the "ddd " one; "" on EOF, error or timeout.
  std::string Reply() {
    for (;;) {
      for (size_t start = 0, end; (end = buffer_.find("\r\n", start)) != std::string::npos;
           start = end + 2) {
        if (end - start >= 4 && buffer_[start + 3] == ' ') {
          std::string reply = buffer_.substr(0, end + 2);
          buffer_.erase(0, end + 2);
          return reply;
        }
      }
      char chunk[1024];
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  std::string Command(const std::string& line) {
    std::string wire = line + "\r\n";
    if (::send(fd_, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size())) {
      return "";
    }
    return Reply();
  }

  // True when the server closed the connection (EOF or reset) within the receive limit.
  bool ClosedByServer() {
    char byte;
    ssize_t n = ::recv(fd_, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string buffer_;
};

class Launch : public ::testing::TestWithParam<ServerKind> {};

TEST_P(Launch, StoresAndListsInEveryMode) {
  RealServer& server = SharedServer(GetParam());
  const passwd* user = ::getpwnam(server.user().c_str());
  ASSERT_NE(user, nullptr);

  struct Mode {
    const char* name;
    bool passive;
    bool tls;
  };
  const Mode modes[] = {
      {"plain-pasv", true, false},
      {"plain-port", false, false},
      {"tls-pasv", true, true},
      {"tls-port", false, true},
  };
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    const std::string name = std::string("upload-") + mode.name + ".txt";
    const std::string content = std::string("stored over ") + mode.name + "\n";
    const std::string local = WriteLocalFile(name, content);

    std::string listing;
    if (mode.tls && !mode.passive) {
      // curl 7.88 fails active FTPS after accepting the data connection ("sa_addr inet_ntop()
      // failed with errno 97"), so this mode goes through lftp, which resumes the TLS session.
      CommandResult run = RunCommand(
          {"lftp", "-c",
           "set cmd:fail-exit yes; set net:max-retries 1; set net:timeout 10; "
           "set ftp:passive-mode off; set ftp:ssl-force true; set ftp:ssl-protect-data true; "
           "set ssl:ca-file " +
               GetTestPki().caFile + "; open -u " + server.user() + "," + server.password() + " " +
               Url(server, "127.0.0.1", "") + "; put " + local + " -o " + name + "; ls"});
      ASSERT_EQ(run.exitCode, 0) << run.output << server.LogTail();
      listing = run.output;
    } else {
      std::vector<std::string> upload = Curl(server, mode.passive, mode.tls);
      upload.insert(upload.end(), {"-T", local, Url(server, "127.0.0.1", "/" + name)});
      CommandResult stored = RunCommand(upload);
      ASSERT_EQ(stored.exitCode, 0) << stored.output << server.LogTail();

      std::vector<std::string> list = Curl(server, mode.passive, mode.tls);
      list.push_back(Url(server, "127.0.0.1", "/"));
      CommandResult listed = RunCommand(list);
      ASSERT_EQ(listed.exitCode, 0) << listed.output << server.LogTail();
      listing = listed.output;
    }
    EXPECT_NE(listing.find(name), std::string::npos) << listing;

    // "/" is root(), and the file belongs to the login user on every server.
    const std::string storedPath = server.root() + "/" + name;
    EXPECT_EQ(ReadText(storedPath), content);
    struct stat info {};
    ASSERT_EQ(::stat(storedPath.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, user->pw_uid);
    std::remove(local.c_str());
  }
}

TEST_P(Launch, PresentsTheChosenCertificate) {
  struct Case {
    const char* name;
    ServerCert cert;
    const char* host;
    int curlExit;  // 60: the peer's certificate failed verification
  };
  const Case cases[] = {
      {"trusted, by DNS name", ServerCert::kTrusted, "localhost", 0},
      {"names another host", ServerCert::kOtherName, "127.0.0.1", 60},
      {"self-signed", ServerCert::kSelfSigned, "127.0.0.1", 60},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerOptions options;
    options.cert = c.cert;
    std::unique_ptr<RealServer> server = RealServer::Start(GetParam(), options);
    std::vector<std::string> list = Curl(*server, true, true);
    // "localhost" may resolve to ::1 first, where nothing listens.
    list.insert(list.end(), {"--ipv4", Url(*server, c.host, "/")});
    CommandResult listed = RunCommand(list);
    EXPECT_EQ(listed.exitCode, c.curlExit) << listed.output << server->LogTail();
  }
}

TEST_P(Launch, KillSessionsEndsSessionsAndStopEndsEverything) {
  std::unique_ptr<RealServer> server = RealServer::Start(GetParam());
  const pid_t listener = server->pid();
  const std::string folder = server->folder();

  auto login = [&](ControlConnection& control) {
    ASSERT_TRUE(control.connected());
    ASSERT_EQ(control.Reply().substr(0, 3), "220");
    EXPECT_EQ(control.Command("USER " + server->user()).substr(0, 3), "331");
    ASSERT_EQ(control.Command("PASS " + server->password()).substr(0, 3), "230");
  };

  ControlConnection first(*server);
  login(first);
  ASSERT_FALSE(server->SessionPids().empty());
  server->KillSessions();
  EXPECT_TRUE(first.ClosedByServer());
  EXPECT_TRUE(server->SessionPids().empty());

  // The listener survives and takes new sessions.
  ControlConnection second(*server);
  login(second);
  const std::vector<pid_t> sessions = server->SessionPids();
  ASSERT_FALSE(sessions.empty());

  server.reset();
  EXPECT_TRUE(second.ClosedByServer());
  EXPECT_NE(::kill(listener, 0), 0) << "listener still running";
  for (pid_t pid : sessions) {
    // A session already gone may linger as a zombie of init, but never as a running process.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    EXPECT_TRUE(line.empty() || line.find(") Z ") != std::string::npos) << line;
  }
  EXPECT_FALSE(std::filesystem::exists(folder));
}

TEST_P(Launch, HonoursOptions) {
  auto code = [](const std::string& reply) { return reply.substr(0, 3); };
  {
    SCOPED_TRACE("requireTls refuses a plain login");
    ServerOptions options;
    options.requireTls = true;
    std::unique_ptr<RealServer> server = RealServer::Start(GetParam(), options);
    ControlConnection control(*server);
    ASSERT_EQ(code(control.Reply()), "220");
    // vsftpd "530 Non-anonymous sessions must use encryption.", proftpd "550 SSL/TLS required
    // on the control channel", pure-ftpd "421-Sorry, cleartext sessions ... are not accepted"
    const std::string reply = control.Command("USER " + server->user());
    EXPECT_TRUE(reply.starts_with("4") || reply.starts_with("5")) << reply;
  }
  {
    SCOPED_TRACE("another loopback address is listened on and announced");
    ServerOptions options;
    options.address = "127.0.0.2";
    options.tls = false;
    std::unique_ptr<RealServer> server = RealServer::Start(GetParam(), options);
    ControlConnection control(*server);
    ASSERT_EQ(code(control.Reply()), "220");
    EXPECT_EQ(code(control.Command("USER " + server->user())), "331");
    ASSERT_EQ(code(control.Command("PASS " + server->password())), "230");
    const std::string reply = control.Command("PASV");
    EXPECT_NE(reply.find("127,0,0,2,"), std::string::npos) << reply;
  }
  {
    SCOPED_TRACE("activeMode = false refuses PORT");
    ServerOptions options;
    options.activeMode = false;
    if (GetParam() == ServerKind::kPureftpd) {
      EXPECT_THROW(RealServer::Start(GetParam(), options), std::runtime_error);
    } else {
      std::unique_ptr<RealServer> server = RealServer::Start(GetParam(), options);
      ControlConnection control(*server);
      ASSERT_EQ(code(control.Reply()), "220");
      EXPECT_EQ(code(control.Command("USER " + server->user())), "331");
      ASSERT_EQ(code(control.Command("PASS " + server->password())), "230");
      const std::string reply = control.Command("PORT 127,0,0,1,200,10");
      EXPECT_TRUE(reply.starts_with("5")) << reply;
    }
  }
}

// A port this test process listens on and never answers: what a launcher meets when another
// process took the port it picked.
class HeldPort {
 public:
  explicit HeldPort(const std::string& address) {
    const bool six = address.find(':') != std::string::npos;
    sockaddr_storage storage{};
    socklen_t size = six ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    if (six) {
      auto& a = reinterpret_cast<sockaddr_in6&>(storage);
      a.sin6_family = AF_INET6;
      ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    } else {
      auto& a = reinterpret_cast<sockaddr_in&>(storage);
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    }
    fd_ = detail::Fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    auto* raw = reinterpret_cast<sockaddr*>(&storage);
    if (fd_ && ::bind(fd_.get(), raw, size) == 0 && ::listen(fd_.get(), 8) == 0 &&
        ::getsockname(fd_.get(), raw, &size) == 0) {
      port_ = ntohs(six ? reinterpret_cast<sockaddr_in6&>(storage).sin6_port
                        : reinterpret_cast<sockaddr_in&>(storage).sin_port);
    }
  }
  uint16_t port() const { return port_; }  // 0 when it could not listen

 private:
  detail::Fd fd_;
  uint16_t port_ = 0;
};

TEST_P(Launch, TakesANewPortWhenAnotherProcessHoldsItsPort) {
  HeldPort held("127.0.0.1");
  ASSERT_NE(held.port(), 0);
  detail::QueuePortsToTry({held.port()});
  std::unique_ptr<RealServer> server = RealServer::Start(GetParam());
  EXPECT_NE(server->port(), held.port());
  ControlConnection control(*server);
  EXPECT_EQ(control.Reply().substr(0, 3), "220");
}

INSTANTIATE_TEST_SUITE_P(RealServers, Launch, ::testing::ValuesIn(kAllServerKinds),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           return std::string(ServerName(info.param));
                         });

// The launchers take a listener for their server's only when that server holds it.
TEST(ListenerOwner, TellsTheServersListenerFromAnotherProcesss) {
  using detail::ListenerOwner;
  HeldPort three("127.0.0.3"), six("::1");
  ASSERT_NE(three.port(), 0);
  ASSERT_NE(six.port(), 0);
  EXPECT_EQ(detail::FindListenerOwner(::getpid(), "127.0.0.3", three.port()),
            ListenerOwner::kServer);
  EXPECT_EQ(detail::FindListenerOwner(::getpid(), "::1", six.port()), ListenerOwner::kServer);
  EXPECT_EQ(detail::FindListenerOwner(::getpid(), "127.0.0.2", three.port()),
            ListenerOwner::kNobody);  // the same port on another address
  // A child of ours does not hold what we listen on.
  detail::Fd devNull(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const pid_t child = detail::Spawn({"sleep", "10"}, devNull.get(), detail::ChildRole::kCommand);
  EXPECT_EQ(detail::FindListenerOwner(child, "127.0.0.3", three.port()), ListenerOwner::kOther);
  detail::KillAndReap(child);
}

TEST(ProxyLaunch, TakesANewPortWhenAnotherProcessHoldsItsPort) {
  HeldPort held("127.0.0.1");
  ASSERT_NE(held.port(), 0);
  detail::QueuePortsToTry({held.port()});
  std::unique_ptr<RealProxy> apache = RealProxy::Start(ProxyKind::kApache);
  EXPECT_NE(apache->port(), held.port());
  EXPECT_TRUE(detail::AcceptsConnection(apache->host(), apache->port()));
}

// The certificates themselves, checked with OpenSSL's own verifier and name matching.
TEST(TestPki, CertificatesChainAndNameAsIntended) {
  const TestPki& pki = GetTestPki();
  struct Case {
    const std::string& certFile;
    bool chainsToCa;
    bool names127;  // IP SAN 127.0.0.1
    bool namesLocalhost;
    bool namesOther;  // DNS SAN other.example
  };
  const Case cases[] = {
      {pki.certFile, true, true, true, false},
      {pki.otherNameCertFile, true, false, false, true},
      {pki.selfSignedCertFile, false, true, true, false},
  };
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  ASSERT_EQ(X509_STORE_load_file(store.get(), pki.caFile.c_str()), 1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.certFile);
    std::unique_ptr<FILE, decltype(&std::fclose)> file(std::fopen(c.certFile.c_str(), "r"),
                                                       std::fclose);
    ASSERT_TRUE(file);
    std::unique_ptr<X509, decltype(&X509_free)> cert(
        PEM_read_X509(file.get(), nullptr, nullptr, nullptr), X509_free);
    ASSERT_TRUE(cert);
    std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> ctx(X509_STORE_CTX_new(),
                                                                        X509_STORE_CTX_free);
    ASSERT_EQ(X509_STORE_CTX_init(ctx.get(), store.get(), cert.get(), nullptr), 1);
    X509_STORE_CTX_set_purpose(ctx.get(), X509_PURPOSE_SSL_SERVER);
    EXPECT_EQ(X509_verify_cert(ctx.get()) == 1, c.chainsToCa)
        << X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx.get()));
    EXPECT_EQ(X509_check_ip_asc(cert.get(), "127.0.0.1", 0) == 1, c.names127);
    EXPECT_EQ(X509_check_host(cert.get(), "localhost", 0, 0, nullptr) == 1, c.namesLocalhost);
    EXPECT_EQ(X509_check_host(cert.get(), "other.example", 0, 0, nullptr) == 1, c.namesOther);
  }
}

}  // namespace
}  // namespace velkor::test
