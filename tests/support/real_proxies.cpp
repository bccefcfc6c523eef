// The proxy half of the real-server launchers: squid and apache in front of vsftpd.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "support/real_servers.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;
using detail::ChildRole;
using detail::DescribeStatus;
using detail::ErrnoText;
using detail::Fd;
using std::chrono::milliseconds;

constexpr char kInstallHint[] = "run scripts/install-deps.sh as root";
constexpr milliseconds kReadyWait{10000};
constexpr milliseconds kStopWait{6000};
constexpr int kLaunchAttempts = 3;
constexpr char kSquid[] = "/usr/sbin/squid";
constexpr char kApache[] = "/usr/sbin/apache2";
constexpr char kNcsaAuth[] = "/usr/lib/squid/basic_ncsa_auth";
constexpr char kApacheModules[] = "/usr/lib/apache2/modules";
// The login the proxy wants on its authenticating port (made per run).
constexpr char kProxyUser[] = "proxyuser";

// "[::1]:3128" or "127.0.0.1:3128", as both proxies write a listening address.
std::string ListenText(const std::string& host, uint16_t port) {
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string RandomPassword() {
  std::ifstream random("/dev/urandom", std::ios::binary);
  unsigned char bytes[12] = {};
  random.read(reinterpret_cast<char*>(bytes), sizeof bytes);
  static constexpr char kDigits[] = "abcdefghijkmnpqrstuvwxyz23456789";
  std::string password;
  for (unsigned char b : bytes) password += kDigits[b % 32];
  return password;
}

std::string SquidConfig(const std::string& folder, const std::string& host, uint16_t port,
                        uint16_t authPort) {
  std::ostringstream c;
  c << "http_port " << ListenText(host, port) << "\nhttp_port " << ListenText(host, authPort)
    << " name=authport\npid_filename " << folder << "/squid.pid\ncache_log " << folder
    << "/cache.log\naccess_log stdio:" << folder << "/access.log\ncache_store_log none\n"
    << "coredump_dir " << folder
    << "\ncache deny all\ncache_mem 8 MB\nnetdb_filename none\npinger_enable off\n"
       "shutdown_lifetime 1 second\ndns_nameservers 127.0.0.1\nvisible_hostname velkorftp-test\n"
       "ftp_passive on\n"
    << "auth_param basic program " << kNcsaAuth << " " << folder << "/passwd\n"
    << "auth_param basic realm velkorftp-test\n"
       "acl lo src 127.0.0.1/32 ::1\nacl authport myportname authport\n"
       "acl authed proxy_auth REQUIRED\n"
       // The last ACL of a denying rule being proxy_auth is what makes squid answer 407.
       "http_access deny authport !authed\nhttp_access allow lo\nhttp_access deny all\n";
  return c.str();
}

std::string ApacheConfig(const std::string& folder, const std::string& host, uint16_t port) {
  std::ostringstream c;
  c << "ServerRoot " << folder << "\nServerName 127.0.0.1\nListen " << ListenText(host, port)
    << "\nPidFile " << folder << "/httpd.pid\nDefaultRuntimeDir " << folder << "\nErrorLog "
    << folder << "/error.log\nLogLevel warn proxy_ftp:debug\n"
    // Each request's start (ms since the epoch) and duration (us): when fetches overlapped.
    << "LogFormat \"%{begin:msec}t %D %h \\\"%r\\\" %>s %b\" timed\nCustomLog " << folder
    << "/access.log timed\n";
  for (const char* module : {"mpm_event", "authz_core", "authz_host", "proxy", "proxy_ftp"}) {
    c << "LoadModule " << module << "_module " << kApacheModules << "/mod_" << module << ".so\n";
  }
  c << "User www-data\nGroup www-data\n"
       // Without it "ftp://user:password@host/" in the request line is refused with 400.
       "HttpProtocolOptions Unsafe\nProxyRequests On\nProxyVia On\n"
       // Else a name holding "*", "?" or "[" is answered with a listing of the names it matches.
       "ProxyFtpListOnWildcard off\nProxyFtpEscapeWildcards off\n"
       "<Proxy \"*\">\n  Require ip 127.0.0.1 ::1\n</Proxy>\n"
       "<Location \"/\">\n  Require all denied\n</Location>\n";
  return c.str();
}

}  // namespace

const char* ProxyName(ProxyKind kind) { return kind == ProxyKind::kSquid ? "squid" : "apache"; }

RealProxy::RealProxy(ProxyKind kind, std::string host)
    : kind_(kind), host_(std::move(host)), owner_(::getpid()) {}

std::unique_ptr<RealProxy> RealProxy::Start(ProxyKind kind, const std::string& host) {
  std::unique_ptr<RealProxy> proxy(new RealProxy(kind, host));
  proxy->Launch();
  return proxy;
}

RealProxy::~RealProxy() { Stop(); }

void RealProxy::Launch() {
  const bool squid = kind_ == ProxyKind::kSquid;
  const std::string prefix = std::string(ProxyName(kind_)) + ": ";
  const std::string binary = squid ? kSquid : kApache;
  const std::string package = squid ? "squid" : "apache2";
  if (::access(binary.c_str(), X_OK) != 0) {
    throw std::runtime_error(prefix + binary + " not found: install the Debian package " + package +
                             "; " + kInstallHint);
  }
  if (!squid && ::access((std::string(kApacheModules) + "/mod_proxy_ftp.so").c_str(), R_OK) != 0) {
    throw std::runtime_error(prefix +
                             "mod_proxy_ftp.so missing: install the Debian package "
                             "apache2; " +
                             kInstallHint);
  }
  if (squid && ::access(kNcsaAuth, X_OK) != 0) {
    throw std::runtime_error(prefix + kNcsaAuth + " missing: install the Debian package squid; " +
                             kInstallHint);
  }
  if (::geteuid() != 0) {
    throw std::runtime_error(prefix + "the proxies must be started as root (they switch users)");
  }

  std::string pattern = detail::LauncherTempDir() + "/velkorftp-" + ProxyName(kind_) + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(ErrnoText(prefix + "mkdtemp"));
  folder_ = pattern;
  ::chmod(folder_.c_str(), 0755);
  if (squid) {
    // squid drops to the user "proxy", which must write its logs and read the password file.
    passwd* pw = ::getpwnam("proxy");
    if (pw == nullptr || ::chown(folder_.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
      throw std::runtime_error(ErrnoText(prefix + "cannot give " + folder_ + " to user proxy"));
    }
    authUser_ = kProxyUser;
    authPassword_ = RandomPassword();
    CommandResult hash = RunCommand({"openssl", "passwd", "-apr1", authPassword_});
    if (hash.exitCode != 0) throw std::runtime_error(prefix + "openssl passwd: " + hash.output);
    while (!hash.output.empty() && (hash.output.back() == '\n' || hash.output.back() == '\r')) {
      hash.output.pop_back();
    }
    const std::string passwordFile = folder_ + "/passwd";
    detail::WriteConfigFile(passwordFile, authUser_ + ":" + hash.output + "\n", 0640);
    ::chown(passwordFile.c_str(), 0, pw->pw_gid);
  }

  const std::string configFile = folder_ + (squid ? "/squid.conf" : "/httpd.conf");
  const std::string outFile = folder_ + "/proxy.out";
  std::string lastError;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    port_ = detail::FreeLoopbackPort(host_, &otherFamily_[0]);
    authPort_ = squid ? detail::FreeLoopbackPort(host_, &otherFamily_[1]) : 0;
    if (authPort_ == port_) continue;
    detail::WriteConfigFile(
        configFile,
        squid ? SquidConfig(folder_, host_, port_, authPort_) : ApacheConfig(folder_, host_, port_),
        0644);
    std::vector<std::string> argv =
        squid ? std::vector<std::string>{binary, "-N", "-f", configFile}
              : std::vector<std::string>{binary, "-DFOREGROUND", "-f", configFile};
    Fd out(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!out) throw std::runtime_error(ErrnoText(prefix + "open " + outFile));
    pid_ = detail::Spawn(argv, out.get(), ChildRole::kServer);
    watchdog_ = std::make_unique<detail::ProcessGroupWatchdog>(pid_, folder_);
    const auto deadline = Clock::now() + kReadyWait;
    bool ended = false, portTaken = false;
    while (Clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        lastError = "it " + DescribeStatus(status);
        ended = true;
        break;
      }
      // Ready when our proxy listens on its ports; another process on one of them means the
      // proxy lost the race for it ("Address already in use") and is about to give up.
      int ours = 0;
      for (uint16_t port : {port_, authPort_}) {
        if (port == 0) continue;
        const detail::ListenerOwner owner = detail::FindListenerOwner(pid_, host_, port);
        if (owner == detail::ListenerOwner::kOther) {
          lastError = "another process listens on port " + std::to_string(port);
          portTaken = true;
        }
        ours += owner == detail::ListenerOwner::kServer ? 1 : 0;
      }
      if (portTaken) break;
      if (ours == (authPort_ == 0 ? 1 : 2) && detail::AcceptsConnection(host_, port_)) return;
      std::this_thread::sleep_for(milliseconds(20));
    }
    if (!ended) {
      if (!portTaken) lastError = "nothing listened in time";
      detail::KillAndReap(pid_);
    }
    watchdog_.reset();
    pid_ = -1;
    if (!ended && !portTaken) break;  // only a lost race for a port is retried, with new ones
  }
  throw std::runtime_error(prefix + "did not come up on " + host_ + ":" + std::to_string(port_) +
                           ": " + lastError + "\n" + LogTail() + "\n(" + binary + " from " +
                           package + "; " + kInstallHint + ")");
}

std::string RealProxy::LogTail() const {
  return LogsTail(folder_, {"proxy.out", "cache.log", "error.log", "access.log"});
}

void RealProxy::Stop() noexcept {
  if (::getpid() != owner_) return;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (!detail::WaitExit(pid_, kStopWait)) detail::KillAndReap(pid_);
    // Helpers (basic_ncsa_auth, apache's workers) of the group, should any outlive it.
    for (pid_t left : detail::Descendants(pid_)) ::kill(left, SIGKILL);
    watchdog_.reset();
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

}  // namespace velkor::test
