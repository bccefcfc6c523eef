#include "support/real_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "support/shared_instance.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using detail::ChildRole;
using detail::DescribeStatus;
using detail::ErrnoText;
using detail::Fd;
using detail::KillAndReap;
using detail::WaitExit;

constexpr char kUser[] = "ftptest";
constexpr char kPassword[] = "secret";
// `openssl passwd -6 -salt velkorftptest secret`. A SHA-512 crypt hash keeps logins instant
// (pure-pw's default argon2id costs about two seconds per login).
constexpr char kPasswordHash[] =
    "$6$velkorftptest$EkCk7nxIO24Ca4mzYoUTJa9Ir5PxxFgPSI2vnIYUOMTknesMot4TI21KifRG."
    "WjEIQHVf1cupTTp5G.rv8o8D.";
constexpr char kInstallHint[] = "run scripts/install-deps.sh as root";
constexpr milliseconds kGreetingWait{5000};
constexpr milliseconds kStopWait{5000};
constexpr int kLaunchAttempts = 3;

std::string PeersDir() {
  const char* dir = std::getenv("VELKORFTP_PEERS_DIR");
  return dir && *dir ? dir : "/opt/velkorftp-peers";
}

std::string TempDir() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp && *tmp ? tmp : "/tmp";
}

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

void WriteFile(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
  ::chmod(path.c_str(), mode);
}

bool IsIPv6Text(const std::string& address) {
  return address.find(':') != std::string::npos;
}

// A loopback address of either family: "127.0.0.1", "127.0.0.21", "::1".
struct LoopbackAddress {
  sockaddr_storage storage{};
  socklen_t size = 0;
  int family() const { return storage.ss_family; }
  sockaddr* raw() { return reinterpret_cast<sockaddr*>(&storage); }
  uint16_t port() const {
    return ntohs(family() == AF_INET6 ? reinterpret_cast<const sockaddr_in6&>(storage).sin6_port
                                      : reinterpret_cast<const sockaddr_in&>(storage).sin_port);
  }
};

LoopbackAddress LoopbackAddressOf(const std::string& address, uint16_t port) {
  LoopbackAddress a;
  if (IsIPv6Text(address)) {
    auto& six = reinterpret_cast<sockaddr_in6&>(a.storage);
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(port);
    if (::inet_pton(AF_INET6, address.c_str(), &six.sin6_addr) != 1) {
      throw std::runtime_error("not an IPv6 address: " + address);
    }
    a.size = sizeof six;
    return a;
  }
  auto& four = reinterpret_cast<sockaddr_in&>(a.storage);
  four.sin_family = AF_INET;
  four.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &four.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + address);
  }
  a.size = sizeof four;
  return a;
}

std::mutex portsToTryMutex;
std::deque<uint16_t> portsToTry;  // detail::QueuePortsToTry

Fd BindLoopback(const std::string& address, uint16_t port, int* error) {
  LoopbackAddress sa = LoopbackAddressOf(address, port);
  Fd sock(::socket(sa.family(), SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock || ::bind(sock.get(), sa.raw(), sa.size) != 0) {
    *error = errno;
    return Fd();
  }
  return sock;
}

// Ports free on `address` that the other family's loopback has taken are passed over; this
// many tries find one free on both on any machine that is not out of ports.
constexpr int kBothFamiliesTries = 50;

// A port that is free on `address` now. Another process may take it before the server binds
// it; the launcher then finds the listener is not the server's (or the server gone) and tries
// again with a new port. With `otherFamily`, the port is also held on the other family's
// loopback (127.0.0.1 beside ::1, ::1 beside an IPv4 address), bound without listening, for as
// long as *otherFamily lives: a name that stands for both loopbacks then meets the server or a
// refused connect, never another process's listener with the same port number.
uint16_t PickFreePort(const std::string& address, Fd* otherFamily) {
  const std::string other = IsIPv6Text(address) ? "127.0.0.1" : "::1";
  int error = 0;
  {
    std::lock_guard<std::mutex> lock(portsToTryMutex);
    if (!portsToTry.empty()) {
      const uint16_t port = portsToTry.front();
      portsToTry.pop_front();
      if (otherFamily != nullptr) *otherFamily = BindLoopback(other, port, &error);
      return port;
    }
  }
  for (int attempt = 0; attempt < kBothFamiliesTries; ++attempt) {
    Fd sock = BindLoopback(address, 0, &error);
    LoopbackAddress sa = LoopbackAddressOf(address, 0);
    socklen_t length = sa.size;
    if (!sock || ::getsockname(sock.get(), sa.raw(), &length) != 0) {
      throw std::runtime_error(ErrnoText("cannot find a free port on " + address));
    }
    if (otherFamily == nullptr) return sa.port();
    *otherFamily = BindLoopback(other, sa.port(), &error);
    // A machine without that family has nothing there to meet.
    if (*otherFamily || error != EADDRINUSE) return sa.port();
  }
  throw std::runtime_error("no port is free on both " + address + " and " + other);
}

// address:port as /proc/net/tcp and tcp6 write a local address: each 32-bit word of the address
// as the kernel holds it ("%08X"), then ":%04X" for the port.
std::string ProcNetAddress(const std::string& address, uint16_t port) {
  LoopbackAddress a = LoopbackAddressOf(address, port);
  const auto* bytes = a.family() == AF_INET6
                          ? reinterpret_cast<const unsigned char*>(
                                &reinterpret_cast<const sockaddr_in6&>(a.storage).sin6_addr)
                          : reinterpret_cast<const unsigned char*>(
                                &reinterpret_cast<const sockaddr_in&>(a.storage).sin_addr);
  const std::size_t size = a.family() == AF_INET6 ? 16 : 4;
  std::string text;
  char word[16];
  for (std::size_t at = 0; at < size; at += 4) {
    uint32_t value = 0;
    std::memcpy(&value, bytes + at, sizeof value);
    std::snprintf(word, sizeof word, "%08X", value);
    text += word;
  }
  std::snprintf(word, sizeof word, ":%04X", port);
  return text + word;
}

// The socket inodes listening on address:port ("0A" is TCP_LISTEN).
std::set<std::string> ListeningInodes(const std::string& address, uint16_t port) {
  std::ifstream table(IsIPv6Text(address) ? "/proc/net/tcp6" : "/proc/net/tcp");
  const std::string wanted = ProcNetAddress(address, port);
  std::set<std::string> inodes;
  std::string line;
  std::getline(table, line);  // the column names
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    if (local == wanted && state == "0A") inodes.insert(inode);
  }
  return inodes;
}

bool HoldsSocket(pid_t pid, const std::set<std::string>& inodes) {
  std::error_code ec;  // the process may end while it is looked at
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    const std::string target = std::filesystem::read_symlink(entry.path(), ec).string();
    // "socket:[12345]"
    if (target.rfind("socket:[", 0) == 0 && target.back() == ']' &&
        inodes.count(target.substr(8, target.size() - 9)) != 0) {
      return true;
    }
  }
  return false;
}

// Connects to address:port within `timeout`; an empty Fd when nothing listens yet.
Fd ConnectWithin(const std::string& address, uint16_t port, milliseconds timeout) {
  LoopbackAddress sa = LoopbackAddressOf(address, port);
  Fd sock(::socket(sa.family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock) return {};
  if (::connect(sock.get(), sa.raw(), sa.size) != 0) {
    if (errno != EINPROGRESS) return {};
    pollfd pfd{sock.get(), POLLOUT, 0};
    if (::poll(&pfd, 1, static_cast<int>(timeout.count())) != 1) return {};
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(sock.get(), SOL_SOCKET, SO_ERROR, &error, &length);
    if (error != 0) return {};
  }
  return sock;
}

// True once `text` holds a complete reply: its last line is "ddd " (a multi-line reply such as
// pure-ftpd's "220-..." greeting ends with "220 ...").
bool HasFinalReplyLine(const std::string& text) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) return false;
    std::string_view line(text.data() + start, end - start);
    if (line.size() >= 4 && std::isdigit(static_cast<unsigned char>(line[0])) &&
        std::isdigit(static_cast<unsigned char>(line[1])) &&
        std::isdigit(static_cast<unsigned char>(line[2])) && line[3] == ' ') {
      return true;
    }
    start = end + 1;
  }
  return false;
}

struct Greeting {
  bool ok = false;
  std::string text;   // the reply, or why there is none
  bool childEnded = false;
  bool portTaken = false;  // another process listens on the port
};

// Reads and drops what comes until the peer closes or `deadline` passes.
void AwaitClose(int fd, Clock::time_point deadline) {
  char buffer[256];
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{fd, POLLIN, 0};
    if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) != 1) return;
    if (::recv(fd, buffer, sizeof buffer, 0) <= 0) return;
  }
}

// Polls until the server at address:port answers a complete 220 reply, bounded by `timeout`.
// With implicit TLS the greeting comes only after a handshake: an accepted connect is enough.
Greeting AwaitGreeting(pid_t pid, const std::string& address, uint16_t port, milliseconds timeout,
                       bool implicitTls) {
  const auto deadline = Clock::now() + timeout;
  while (Clock::now() < deadline) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      return {false, "the server " + DescribeStatus(status), true};
    }
    // Only our server's greeting counts: a listener of another process on the port means our
    // server lost the race for it ("Address already in use") and is about to give up.
    const detail::ListenerOwner owner = detail::FindListenerOwner(pid, address, port);
    if (owner == detail::ListenerOwner::kOther) {
      return {false, "another process listens on port " + std::to_string(port), false, true};
    }
    Fd sock;
    if (owner == detail::ListenerOwner::kServer) {
      sock = ConnectWithin(address, port, milliseconds(200));
    }
    if (!sock) {
      std::this_thread::sleep_for(milliseconds(5));
      continue;
    }
    if (implicitTls) return {true, "", false};
    std::string text;
    char buffer[1024];
    while (!HasFinalReplyLine(text)) {
      auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
      pollfd pfd{sock.get(), POLLIN, 0};
      if (left <= 0 || ::poll(&pfd, 1, static_cast<int>(left)) != 1) {
        return {false, "no complete greeting in time; got \"" + text + "\"", false};
      }
      ssize_t n = ::recv(sock.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return {false, "connection closed after \"" + text + "\"", false};
      text.append(buffer, static_cast<size_t>(n));
    }
    // The session is over before the server is handed out: its QUIT, in a protocol log written
    // later, would be taken for a command of the test's own.
    ::send(sock.get(), "QUIT\r\n", 6, MSG_NOSIGNAL);
    AwaitClose(sock.get(), deadline);
    return {text.rfind("220", 0) == 0, text, false};
  }
  return {false, "nothing listened on " + address + ":" + std::to_string(port) + " in time", false};
}

// ---- per-server configuration ---------------------------------------------------------------

struct LoginUser {
  uid_t uid;
  gid_t gid;
  std::string home;
};

LoginUser FindLoginUser() {
  passwd* pw = ::getpwnam(kUser);
  if (!pw) {
    throw std::runtime_error(std::string("the test user '") + kUser + "' does not exist; " +
                             kInstallHint);
  }
  return {pw->pw_uid, pw->pw_gid, pw->pw_dir};
}

struct Profile {
  std::string package;  // what to apt-get install (or unpack) to get it
  std::string binary;
};

Profile ProfileOf(ServerKind kind) {
  switch (kind) {
    case ServerKind::kVsftpd:
      return {"vsftpd", "/usr/sbin/vsftpd"};
    case ServerKind::kProftpd:
      return {"proftpd-core and proftpd-mod-crypto (unpacked under " + PeersDir() + "/proftpd)",
              PeersDir() + "/proftpd/usr/sbin/proftpd"};
    case ServerKind::kPureftpd:
      break;
  }
  return {"pure-ftpd and pure-ftpd-common (unpacked under " + PeersDir() + "/pure)",
          PeersDir() + "/pure/usr/sbin/pure-ftpd"};
}

struct CertPair {
  std::string cert, key;
};

CertPair ChosenCert(ServerCert which, const std::string& address) {
  const TestPki& pki = GetTestPki();
  // A trusted server on the IPv6 loopback shows a certificate that names ::1.
  if (which == ServerCert::kTrusted && IsIPv6Text(address)) {
    return {pki.ipv6CertFile, pki.ipv6KeyFile};
  }
  switch (which) {
    case ServerCert::kOtherName:
      return {pki.otherNameCertFile, pki.otherNameKeyFile};
    case ServerCert::kSelfSigned:
      return {pki.selfSignedCertFile, pki.selfSignedKeyFile};
    case ServerCert::kTrusted:
      break;
  }
  return {pki.certFile, pki.keyFile};
}

std::string VsftpdConfig(const std::string& folder, const std::string& root,
                         const ServerOptions& o, uint16_t port) {
  std::ostringstream c;
  // vsftpd reads "key=value" lines and rejects trailing spaces.
  // On IPv6 vsftpd has a listener of its own and no pasv_address (it names IPv4 addresses only);
  // PASV there answers "(0,0,0,0,p1,p2)", EPSV works.
  if (IsIPv6Text(o.address)) {
    c << "listen=NO\nlisten_ipv6=YES\nlisten_address6=" << o.address;
  } else {
    c << "listen=YES\nlisten_ipv6=NO\nlisten_address=" << o.address << "\npasv_address="
      << o.address;
  }
  c << "\nlisten_port=" << port
    << "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
       "local_umask=022\nchmod_enable=YES\nlocal_root="
    << root
    << "\nchroot_local_user=YES\nallow_writeable_chroot=YES\n"
       "pasv_enable=YES\nport_enable="
    << (o.activeMode ? "YES" : "NO")
    << "\nconnect_from_port_20=NO\nsecure_chroot_dir=" << folder
    << "/empty\npam_service_name=vsftpd\n"
       // With the sandbox on, LIST kills the session and TLS handshakes fail on this kernel.
       "seccomp_sandbox=NO\n"
       "xferlog_enable=YES\nxferlog_file="
    << folder << "/xferlog\nvsftpd_log_file=" << folder
    << "/vsftpd.log\ndual_log_enable=YES\nlog_ftp_protocol=YES\n";
  if (o.tls) {
    CertPair cert = ChosenCert(o.cert, o.address);
    const char* force = o.requireTls ? "YES" : "NO";
    // require_ssl_reuse stays at its default (YES).
    c << "ssl_enable=YES\nrsa_cert_file=" << cert.cert << "\nrsa_private_key_file=" << cert.key
      << "\nforce_local_logins_ssl=" << force << "\nforce_local_data_ssl=" << force << "\n";
    if (o.implicitTls) c << "implicit_ssl=YES\n";
  }
  for (const std::string& line : o.extra) c << line << "\n";
  return c.str();
}

std::string ProftpdConfig(const std::string& folder, const ServerOptions& o, uint16_t port) {
  std::ostringstream c;
  c << "ServerName \"VelkorFTP test proftpd\"\nServerType standalone\nDefaultServer on\n"
       "Port "
    << port << "\nDefaultAddress " << o.address
    << "\nSocketBindTight on\nUseIPv6 " << (IsIPv6Text(o.address) ? "on" : "off")
    << "\nUseReverseDNS off\n"
       "PidFile "
    << folder << "/proftpd.pid\nScoreboardFile " << folder << "/proftpd.scoreboard\nDelayTable "
    << folder << "/proftpd.delay\nSystemLog " << folder << "/proftpd.log\nTransferLog " << folder
    << "/xferlog\nWtmpLog off\nModulePath " << PeersDir()
    << "/proftpd/usr/lib/proftpd\n"
       "User nobody\nGroup nogroup\n"
       // A virtual user from files in this folder: no PAM, nothing under /etc.
       "AuthOrder mod_auth_file.c\nAuthUserFile "
    << folder << "/passwd\nAuthGroupFile " << folder
    << "/group\nRequireValidShell off\nDefaultRoot ~\n"
       "AllowOverwrite on\nAllowRetrieveRestart on\nAllowStoreRestart on\nUmask 022\n"
       // mod_delay pads USER/PASS to hide timing; tests want logins as fast as they come.
       "<IfModule mod_delay.c>\n  DelayEngine off\n</IfModule>\n"
       // Its control socket defaults to /run/proftpd.sock, shared by every instance.
       "<IfModule mod_ctrls.c>\n  ControlsEngine off\n</IfModule>\n";
  if (!o.activeMode) c << "<Limit PORT EPRT>\n  DenyAll\n</Limit>\n";
  if (o.tls) {
    CertPair cert = ChosenCert(o.cert, o.address);
    // The default "client must reuse the control session on data connections" stays on.
    c << "LoadModule mod_tls.c\n<IfModule mod_tls.c>\n  TLSEngine on\n  TLSLog " << folder
      << "/tls.log\n  TLSProtocol TLSv1.2 TLSv1.3\n  TLSRSACertificateFile " << cert.cert
      << "\n  TLSRSACertificateKeyFile " << cert.key
      << "\n  TLSVerifyClient off\n  TLSRequired " << (o.requireTls ? "on" : "off")
      << "\n</IfModule>\n";
  }
  for (const std::string& line : o.extra) c << line << "\n";
  return c.str();
}

}  // namespace

namespace detail {
uint16_t FreeLoopbackPort(const std::string& address, Fd* otherFamily) {
  return PickFreePort(address, otherFamily);
}
void QueuePortsToTry(const std::vector<uint16_t>& ports) {
  std::lock_guard<std::mutex> lock(portsToTryMutex);
  portsToTry.insert(portsToTry.end(), ports.begin(), ports.end());
}
ListenerOwner FindListenerOwner(pid_t server, const std::string& address, uint16_t port) {
  const std::set<std::string> inodes = ListeningInodes(address, port);
  if (inodes.empty()) return ListenerOwner::kNobody;
  if (HoldsSocket(server, inodes)) return ListenerOwner::kServer;
  for (pid_t pid : Descendants(server)) {
    if (HoldsSocket(pid, inodes)) return ListenerOwner::kServer;
  }
  return ListenerOwner::kOther;
}
bool AcceptsConnection(const std::string& address, uint16_t port) {
  return static_cast<bool>(ConnectWithin(address, port, milliseconds(200)));
}
std::string LauncherTempDir() { return TempDir(); }
void WriteConfigFile(const std::string& path, const std::string& text, mode_t mode) {
  WriteFile(path, text, mode);
}
}  // namespace detail

// ---- RealServer ---------------------------------------------------------------------------

const char* ServerName(ServerKind kind) {
  switch (kind) {
    case ServerKind::kVsftpd:
      return "vsftpd";
    case ServerKind::kProftpd:
      return "proftpd";
    case ServerKind::kPureftpd:
      break;
  }
  return "pureftpd";
}

RealServer::RealServer(ServerKind kind, const ServerOptions& options)
    : kind_(kind), options_(options), user_(kUser), password_(kPassword), owner_(::getpid()) {}

std::unique_ptr<RealServer> RealServer::Start(ServerKind kind, const ServerOptions& options) {
  // Launch() throws with the reason; the destructor then stops what it started.
  std::unique_ptr<RealServer> server(new RealServer(kind, options));
  server->Launch();
  return server;
}

RealServer::~RealServer() { Stop(); }

void RealServer::Launch() {
  const Profile profile = ProfileOf(kind_);
  const std::string prefix = std::string(name()) + ": ";
  if (!IsExecutable(profile.binary)) {
    throw std::runtime_error(prefix + profile.binary + " not found: install the Debian package " +
                             profile.package + "; " + kInstallHint);
  }
  if (::geteuid() != 0) {
    throw std::runtime_error(prefix + "the FTP servers must be started as root (they chroot "
                                      "and switch to the login user)");
  }
  if (kind_ == ServerKind::kPureftpd && !options_.activeMode) {
    throw std::runtime_error(prefix + "pure-ftpd cannot refuse PORT (activeMode = false)");
  }
  const LoginUser login = FindLoginUser();
  if (kind_ == ServerKind::kVsftpd && !std::filesystem::is_directory(login.home)) {
    // vsftpd changes into the home folder before local_root: "500 OOPS: cannot change directory"
    throw std::runtime_error(prefix + "home folder " + login.home + " of " + kUser +
                             " is missing; " + kInstallHint);
  }

  std::string pattern = TempDir() + "/velkorftp-" + name() + "-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error(ErrnoText(prefix + "mkdtemp"));
  folder_ = pattern;
  root_ = folder_ + "/root";
  // Servers that drop privileges walk into the root, and vsftpd wants secure_chroot_dir
  // empty, root-owned and 0755.
  ::chmod(folder_.c_str(), 0755);
  if (::mkdir(root_.c_str(), 0755) != 0 || ::chown(root_.c_str(), login.uid, login.gid) != 0 ||
      ::mkdir((folder_ + "/empty").c_str(), 0755) != 0) {
    throw std::runtime_error(ErrnoText(prefix + "cannot make " + root_));
  }

  std::vector<std::string> argv;
  std::string configFile;
  switch (kind_) {
    case ServerKind::kVsftpd:
      configFile = folder_ + "/vsftpd.conf";
      argv = {profile.binary, configFile};
      break;
    case ServerKind::kProftpd: {
      configFile = folder_ + "/proftpd.conf";
      argv = {profile.binary, "-n", "-c", configFile};
      const std::string uid = std::to_string(login.uid), gid = std::to_string(login.gid);
      WriteFile(folder_ + "/passwd",
                std::string(kUser) + ":" + kPasswordHash + ":" + uid + ":" + gid + "::" + root_ +
                    ":/bin/sh\n",
                0600);
      WriteFile(folder_ + "/group", std::string(kUser) + ":x:" + gid + ":\n", 0644);
      break;
    }
    case ServerKind::kPureftpd: {
      // "/./" in the home folder marks where pure-ftpd chroots.
      const std::string passwdFile = folder_ + "/pureftpd.passwd";
      const std::string pdb = folder_ + "/pureftpd.pdb";
      WriteFile(passwdFile,
                std::string(kUser) + ":" + kPasswordHash + ":" + std::to_string(login.uid) + ":" +
                    std::to_string(login.gid) + "::" + root_ + "/./::::::::::::\n",
                0600);
      CommandResult made = RunCommand(
          {PeersDir() + "/pure/usr/bin/pure-pw", "mkdb", pdb, "-f", passwdFile}, kStopWait);
      if (made.exitCode != 0) {
        throw std::runtime_error(prefix + "pure-pw mkdb failed: " + made.output + "; " +
                                 kInstallHint);
      }
      argv = {profile.binary, "-S", "", "-l", "puredb:" + pdb, "-E", "-A", "-H",
              "-P", options_.address};
      if (options_.tls) {
        CertPair cert = ChosenCert(options_.cert, options_.address);
        const std::string pem = folder_ + "/pure-ftpd.pem";
        WriteFile(pem, ReadFileBytes(cert.key) + ReadFileBytes(cert.cert), 0600);
        // -Y 1: TLS offered; 3: required on control and data.
        argv.insert(argv.end(), {"-Y", options_.requireTls ? "3" : "1", "-2", pem});
      }
      argv.insert(argv.end(), options_.extra.begin(), options_.extra.end());
      break;
    }
  }

  const std::string outFile = folder_ + "/server.out";
  std::string lastError;
  for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
    port_ = options_.port ? options_.port : PickFreePort(options_.address, &otherFamily_);
    switch (kind_) {
      case ServerKind::kVsftpd:
        // vsftpd refuses a config file that root does not own; we are root.
        WriteFile(configFile, VsftpdConfig(folder_, root_, options_, port_), 0600);
        break;
      case ServerKind::kProftpd:
        WriteFile(configFile, ProftpdConfig(folder_, options_, port_), 0600);
        break;
      case ServerKind::kPureftpd:
        argv[2] = options_.address + "," + std::to_string(port_);
        break;
    }
    Fd out(::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (!out) throw std::runtime_error(ErrnoText(prefix + "open " + outFile));
    pid_ = detail::Spawn(argv, out.get(), ChildRole::kServer);
    watchdog_ = std::make_unique<detail::ProcessGroupWatchdog>(pid_, folder_);
    Greeting greeting = AwaitGreeting(pid_, options_.address, port_, kGreetingWait,
                                      options_.implicitTls);
    if (greeting.ok) {
      greeting_ = greeting.text;
      return;
    }
    if (!greeting.childEnded) KillAndReap(pid_);
    watchdog_.reset();
    pid_ = -1;
    lastError = greeting.text;
    // Only a lost race for the port is retried, with a new one: the server gave up (it could
    // not bind) or another process holds the port.
    if (!(greeting.childEnded || greeting.portTaken) || options_.port != 0) break;
  }
  throw std::runtime_error(prefix + "did not come up on " + options_.address + ":" +
                           std::to_string(port_) + ": " + lastError + "\n" + LogTail() +
                           "\n(binary " + profile.binary + " from " + profile.package + "; " +
                           kInstallHint + ")");
}

std::vector<pid_t> RealServer::SessionPids() const {
  return pid_ > 0 ? detail::Descendants(pid_) : std::vector<pid_t>{};
}

void RealServer::KillSessions() {
  const std::vector<pid_t> sessions = SessionPids();
  for (pid_t pid : sessions) ::kill(pid, SIGKILL);
  const auto deadline = Clock::now() + kStopWait;
  for (pid_t pid : sessions) {
    while (!detail::IsGone(pid) && Clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  }
}

std::string RealServer::LogTail() const {
  return LogsTail(folder_, {"server.out", "vsftpd.log", "proftpd.log", "tls.log"});
}

void RealServer::Stop() noexcept {
  // A forked child that exits (a death test, say) must not stop its parent's server.
  if (::getpid() != owner_) return;
  if (pid_ > 0) {
    // vsftpd's sessions outlive its listener; end them first so that nothing is left behind.
    try {
      KillSessions();
    } catch (...) {
    }
    ::kill(pid_, SIGTERM);
    if (!WaitExit(pid_, kStopWait)) KillAndReap(pid_);
    watchdog_.reset();
    pid_ = -1;
  }
  if (!folder_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    folder_.clear();
  }
}

// ---- shared instances -----------------------------------------------------------------------

RealServer& SharedServer(ServerKind kind) {
  // Made before the table below, so that the certificates outlive the servers at exit.
  GetTestPki();
  static SharedInstances<ServerKind, RealServer> servers;
  return servers.Get(kind, [kind] { return RealServer::Start(kind); });
}

}  // namespace velkor::test
