// Real FTP servers (vsftpd, proftpd, pure-ftpd) and HTTP proxies (squid, apache) started by the
// tests on loopback, each in a temp folder of its own, and stopped by PID. Install them with
// scripts/install-deps.sh (as root).
//
//   auto& server = velkor::test::SharedServer(velkor::test::ServerKind::kVsftpd);
//   // ftp://ftptest:secret@127.0.0.1:<server.port()>/  ->  files under server.root()
//
// Start() and SharedServer() throw std::runtime_error when a server cannot run (binary missing:
// the message names the Debian package; not root; no test user); gtest reports that as a failure.
//
// Good to know:
// - Each server runs in its own process group, and a small watchdog process SIGKILLs that group
//   and removes its folder when the test process dies (a crash, a ctest timeout).
//   SharedServer() and RunCommand() are thread-safe.
// - Passive data ports are ephemeral (the kernel picks), so parallel test processes never clash.
// - proftpd waits about 0.4 s before it accepts the next session after one ends, and about as
//   long to stop; vsftpd and pure-ftpd take milliseconds.
// - Folders live under $TMPDIR (else /tmp) as velkorftp-<server>-XXXXXX.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace velkor::test {

enum class ServerKind { kVsftpd, kProftpd, kPureftpd };

// "vsftpd", "proftpd", "pureftpd": the words the ctest filters look for in test names.
const char* ServerName(ServerKind kind);
inline constexpr ServerKind kAllServerKinds[] = {ServerKind::kVsftpd, ServerKind::kProftpd,
                                                 ServerKind::kPureftpd};

// Which certificate of GetTestPki() the server presents.
enum class ServerCert { kTrusted, kOtherName, kSelfSigned };

struct ServerOptions {
  bool tls = true;          // explicit TLS offered (AUTH), not required
  bool requireTls = false;  // with tls: plain logins and plain data refused
  bool implicitTls = false;  // vsftpd, with tls: TLS from the first byte (implicit_ssl=YES)
  ServerCert cert = ServerCert::kTrusted;
  bool activeMode = true;  // PORT/EPRT allowed (pure-ftpd cannot refuse them: false throws)
  // Listen address, also the one announced in 227. "::1" makes vsftpd and proftpd listen on
  // IPv6 (vsftpd then announces 0,0,0,0 in 227; EPSV names the port only); a trusted
  // certificate then names ::1 (TestPki::ipv6CertFile).
  std::string address = "127.0.0.1";
  uint16_t port = 0;                  // control port; 0 picks a free one
  // Appended verbatim: config lines for vsftpd and proftpd, command-line arguments for pure-ftpd.
  std::vector<std::string> extra = {};
};

class RealServer {
 public:
  static std::unique_ptr<RealServer> Start(ServerKind kind, const ServerOptions& options = {});
  ~RealServer();  // ends the sessions and the server by PID, removes the folder
  RealServer(const RealServer&) = delete;
  RealServer& operator=(const RealServer&) = delete;

  ServerKind kind() const { return kind_; }
  const char* name() const { return ServerName(kind_); }
  const ServerOptions& options() const { return options_; }
  const std::string& host() const { return options_.address; }
  uint16_t port() const { return port_; }
  const std::string& user() const { return user_; }
  const std::string& password() const { return password_; }
  // The local folder the login user sees as "/", owned by that user.
  const std::string& root() const { return root_; }
  // The server's temp folder: config, logs (vsftpd.log, proftpd.log, tls.log), server.out.
  const std::string& folder() const { return folder_; }
  const std::string& greeting() const { return greeting_; }  // the whole 220 text
  pid_t pid() const { return pid_; }
  // "AUTH SSL": vsftpd and proftpd accept it (and it implies PROT P); pure-ftpd answers 500.
  bool supportsAuthSsl() const { return kind_ != ServerKind::kPureftpd; }

  // SIGKILLs the server's session processes (its descendants and the rest of its process
  // group), not the listener, and waits until they are gone: a client's session then dies from
  // the server side. vsftpd keeps sessions alive when its listener stops, so the destructor
  // does this first.
  void KillSessions();
  // The session processes alive now.
  std::vector<pid_t> SessionPids() const;

  // Server diagnostics for a failure message: the tail of its logs.
  std::string LogTail() const;

 private:
  RealServer(ServerKind kind, const ServerOptions& options);
  void Launch();
  void Stop() noexcept;

  ServerKind kind_;
  ServerOptions options_;
  std::string user_;
  std::string password_;
  std::string folder_;
  std::string root_;
  std::string greeting_;
  uint16_t port_ = 0;
  pid_t pid_ = -1;
  pid_t owner_;  // the process that started it, the only one that stops it
  std::unique_ptr<detail::ProcessGroupWatchdog> watchdog_;
  detail::Fd otherFamily_;  // the port on the other family's loopback, refusing (if picked)
};

// One instance per kind per process with default options, started on first use and stopped at
// process exit. A start that failed throws again, with the same message, on every later call.
RealServer& SharedServer(ServerKind kind);

// ---- HTTP proxies that fetch ftp:// URLs -----------------------------------------------------
//
// squid and apache (mod_proxy with mod_proxy_ftp) from Debian's packages, on loopback ports in
// temp folders of their own, stopped by PID like the FTP servers.
//
//   auto squid = velkor::test::RealProxy::Start(velkor::test::ProxyKind::kSquid);
//   // GET FTP://ftptest:secret@127.0.0.1:<ftp port>/pub/ to 127.0.0.1:<squid->port()>
//
// Good to know (both answer HTTP/1.1 with keep-alive connections):
// - Each group of tests starts its own: a proxy one group brings down fails no other.
// - squid fetches from the URL's port and ignores the Host header. Its authPort() wants Basic
//   proxy credentials (authUser() / authPassword(), in a password file made at start, checked
//   by basic_ncsa_auth) and answers 407 without them. It takes 1-4 s to stop.
// - apache takes the FTP port from the Host header when that names one, else from the URL. It
//   accepts "user:password@" in URLs (HttpProtocolOptions Unsafe).
enum class ProxyKind { kSquid, kApache };
const char* ProxyName(ProxyKind kind);  // "squid", "apache"

class RealProxy {
 public:
  // `host`: the loopback address it listens on, "127.0.0.1" or "::1" (it takes both from
  // clients and fetches from FTP servers of either family).
  static std::unique_ptr<RealProxy> Start(ProxyKind kind, const std::string& host = "127.0.0.1");
  ~RealProxy();
  RealProxy(const RealProxy&) = delete;
  RealProxy& operator=(const RealProxy&) = delete;

  ProxyKind kind() const { return kind_; }
  const std::string& host() const { return host_; }
  uint16_t port() const { return port_; }
  uint16_t authPort() const { return authPort_; }  // squid only; 0 for apache
  const std::string& authUser() const { return authUser_; }
  const std::string& authPassword() const { return authPassword_; }
  // Its temp folder: config and logs (squid: cache.log, access.log; apache: error.log).
  const std::string& folder() const { return folder_; }
  pid_t pid() const { return pid_; }
  std::string LogTail() const;

 private:
  RealProxy(ProxyKind kind, std::string host);
  void Launch();
  void Stop() noexcept;

  ProxyKind kind_;
  std::string host_;
  std::string folder_;
  std::string authUser_;
  std::string authPassword_;
  uint16_t port_ = 0;
  uint16_t authPort_ = 0;
  pid_t pid_ = -1;
  pid_t owner_;
  std::unique_ptr<detail::ProcessGroupWatchdog> watchdog_;
  detail::Fd otherFamily_[2];  // port_ and authPort_ on the other family's loopback, refusing
};

namespace detail {
// A free port on "127.0.0.x" or "::1". With `otherFamily`, that port is held (bound, not
// listening) on the other family's loopback while *otherFamily lives, so that a name that
// stands for both loopbacks meets the server there or a refusal, never another process.
uint16_t FreeLoopbackPort(const std::string& address, Fd* otherFamily = nullptr);
// Ports the launchers take before asking the kernel for free ones, in order: how the launcher
// tests hand a launcher a port that another process holds.
void QueuePortsToTry(const std::vector<uint16_t>& ports);
// Who listens on address:port (from /proc): the process `server` or one of its descendants,
// another process, or nobody yet. A launcher takes only its own server's listener for ready.
enum class ListenerOwner { kNobody, kServer, kOther };
ListenerOwner FindListenerOwner(pid_t server, const std::string& address, uint16_t port);
bool AcceptsConnection(const std::string& address, uint16_t port);
std::string LauncherTempDir();  // $TMPDIR, else /tmp
void WriteConfigFile(const std::string& path, const std::string& text, mode_t mode);
}  // namespace detail

}  // namespace velkor::test
