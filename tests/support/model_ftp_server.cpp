/*
 * Plays an FTP server whose files live in a map in memory, on a thread of its own that serves one
 * control connection at a time. A test sets the tree, names the command line that is to fail with
 * StartCall, lets the client run, and then reads back the lines and the tree. The server thread
 * records each line, applies the fault or answers it, and changes the tree as a real server would.
 * Test and server thread meet only in the fields guarded by mutex_. A transfer needs a passive or
 * active address set up before it and uses it up.
 */
#include "support/model_ftp_server.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "support/peer_io.h"

namespace velkor::test {
namespace {

using namespace detail;

// toupper is undefined for negative values, hence the step through unsigned char.
std::string Upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// `path` seen from `cwd`: absolute, without ".", ".." or a trailing "/".
std::string Resolve(const std::string& cwd, const std::string& path) {
  // An empty path gives cwd itself, so a command without an argument refers to the current folder.
  // From "/a/b", "../c/" becomes "/a/c".
  const std::string full = !path.empty() && path[0] == '/' ? path : cwd + "/" + path;
  std::vector<std::string> parts;
  for (std::size_t at = 0; at <= full.size();) {
    std::size_t end = full.find('/', at);
    if (end == std::string::npos) end = full.size();
    const std::string part = full.substr(at, end - at);
    // ".." at the root has nothing to remove and stays at the root.
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    at = end + 1;
  }
  std::string out;
  for (const std::string& part : parts) out += "/" + part;
  return out.empty() ? "/" : out;
}

// The parent of "/a" and of "/" is "/", so a walk upwards always ends there.
std::string Parent(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The added "/" keeps "/ab" from counting as below "/a". A folder is not below itself.
bool Below(const std::string& path, const std::string& folder) {
  return folder == "/" ? path != "/" : path.compare(0, folder.size() + 1, folder + "/") == 0;
}

// "h1,h2,h3,h4,p1,p2" of PORT, or "|1|addr|port|" / "|2|addr|port|" of EPRT.
std::optional<sockaddr_storage> DataAddress(const std::string& verb, const std::string& arg) {
  sockaddr_storage out{};
  if (verb == "PORT") {
    unsigned v[6];
    if (std::sscanf(arg.c_str(), "%u,%u,%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) !=
        6) {
      return std::nullopt;
    }
    auto* four = reinterpret_cast<sockaddr_in*>(&out);
    four->sin_family = AF_INET;
    four->sin_addr.s_addr = htonl(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
    // The port comes in two parts, high one first: "127,0,0,1,4,1" means port 4 * 256 + 1 = 1025.
    four->sin_port = htons(static_cast<uint16_t>(v[4] * 256 + v[5]));
    return out;
  }
  if (arg.size() < 7) return std::nullopt;
  const char d = arg[0];
  const std::size_t second = arg.find(d, 1), third = arg.find(d, second + 1);
  const std::size_t fourth = third == std::string::npos ? third : arg.find(d, third + 1);
  // One check covers all of them. With no second delimiter, second + 1 wraps to 0, third finds the
  // first delimiter again and fourth finds none.
  if (fourth == std::string::npos) return std::nullopt;
  const std::string host = arg.substr(second + 1, third - second - 1);
  // atoi stops at the closing delimiter.
  const auto port = htons(static_cast<uint16_t>(std::atoi(arg.substr(third + 1).c_str())));
  if (arg[1] == '2') {
    auto* six = reinterpret_cast<sockaddr_in6*>(&out);
    six->sin6_family = AF_INET6;
    six->sin6_port = port;
    if (::inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) != 1) return std::nullopt;
    return out;
  }
  auto* four = reinterpret_cast<sockaddr_in*>(&out);
  four->sin_family = AF_INET;
  four->sin_port = port;
  if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) != 1) return std::nullopt;
  return out;
}

// What one control connection has set up.
struct Session {
  std::string cwd;
  bool privateData = false;
  // The offset from REST. The next RETR, STOR, APPE or STOU takes it and sets it back to 0, even
  // when that command fails.
  int64_t restart = 0;
  std::string renameFrom;
  // At most one of passive and active is set: PASV and EPSV clear active, PORT and EPRT close
  // passive, and OpenData clears both.
  UniqueFd passive;
  std::optional<sockaddr_storage> active;
  int uniqueNames = 0;
};

}  // namespace

class ModelFtpServer::Impl {
 public:
  explicit Impl(ModelOptions options) : options_(std::move(options)), io_(options_.timeout) {
    ipv6_ = options_.address.find(':') != std::string::npos;
    listener_ =
        ListenLoopback(&port_, ipv6_, ipv6_ ? "127.0.0.1" : options_.address, &otherFamily_);
    // Nothing is thrown. Run ends at once without a listener, and the test learns the reason from
    // Failure().
    if (!listener_.valid()) Fail("cannot listen on " + options_.address);
    // Made before the thread starts and not changed after, so the server thread reads it without a
    // lock.
    if (!options_.certFile.empty()) MakeTlsContext();
    thread_ = std::thread([this] { Run(); });
  }

  ~Impl() {
    // Stop must come before the join: it is what makes Run return from its wait for a connection.
    io_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }
  const ModelOptions& options() const { return options_; }

  // "/a/b=text" makes the file "/a/b" and the folder "/a"; "/a/b" alone makes a folder. The entry
  // is split at the first "=", so the content may hold more of them. The root is implied, and a
  // plain "/" adds no entry.
  void SetTree(const std::vector<std::string>& entries) {
    std::lock_guard lock(mutex_);
    tree_.clear();
    for (const std::string& entry : entries) {
      const std::size_t eq = entry.find('=');
      const std::string path = Resolve("/", entry.substr(0, eq));
      for (std::string folder = Parent(path); folder != "/"; folder = Parent(folder)) {
        // emplace leaves an entry that is already there as it is.
        tree_.emplace(folder, std::nullopt);
      }
      if (eq == std::string::npos) {
        if (path != "/") tree_[path] = std::nullopt;
      } else {
        tree_[path] = entry.substr(eq + 1);
      }
    }
  }

  // Entries come in the map's order, sorted by path. Folders end in "/", which Resolve drops again
  // if the list is handed back to SetTree.
  std::vector<std::string> Tree() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [path, content] : tree_)
      out.push_back(content ? path + "=" + *content : path + "/");
    return out;
  }

  // Clearing the lines restarts the count, so `at` is the number of a line of this call, from 1.
  // With 0 no line ever matches.
  void StartCall(int at, ModelFault fault) {
    std::lock_guard lock(mutex_);
    lines_.clear();
    faultAt_ = at;
    fault_ = fault;
  }

  std::vector<ModelLine> Lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::string Failure() const {
    std::lock_guard lock(mutex_);
    return failure_;
  }

 private:
  // Takes mutex_, so it must not be called with that lock held. Several failures are joined into
  // one text.
  void Fail(const std::string& what) {
    std::lock_guard lock(mutex_);
    if (!failure_.empty()) failure_ += "; ";
    failure_ += what;
  }

  void MakeTlsContext() {
    tlsCtx_.reset(SSL_CTX_new(TLS_server_method()));
    static const unsigned char kSessionContext[] = "velkor-model-server";
    if (!tlsCtx_ ||
        SSL_CTX_use_certificate_chain_file(tlsCtx_.get(), options_.certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(tlsCtx_.get(), options_.keyFile.c_str(), SSL_FILETYPE_PEM) !=
            1 ||
        SSL_CTX_set_session_id_context(tlsCtx_.get(), kSessionContext,
                                       sizeof kSessionContext - 1) != 1) {
      // Without a context the server still runs: AUTH is then answered with 500, and an implicit
      // TLS connection ends before the greeting.
      Fail("TLS context: " + SslErrors());
      tlsCtx_.reset();
      return;
    }
    // Data connections resume the control connection's session from this cache.
    SSL_CTX_set_session_cache_mode(tlsCtx_.get(), SSL_SESS_CACHE_SERVER);
  }

  // SIGPIPE is blocked for this thread, so a write to a connection the client has closed returns
  // an error instead of ending the test process. A second client waits until Serve has returned
  // for the first.
  void Run() {
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    while (listener_.valid()) {
      Endpoint control;
      const Io io = io_.Accept(listener_.get(), control);
      if (io == Io::kStopped) return;
      if (io == Io::kOk) Serve(control);
    }
  }

  // --- the control connection --------------------------------------------------------------

  void Serve(Endpoint& control) {
    Session session;
    session.cwd = options_.home;
    // With implicit TLS the handshake comes first, so the greeting is already encrypted.
    if (options_.implicitTls && (!tlsCtx_ || io_.Handshake(tlsCtx_.get(), control) != Io::kOk)) {
      return;
    }
    if (io_.WriteAll(control, "220 Model server ready.\r\n") != Io::kOk) return;
    for (;;) {
      std::string line;
      // The long limit lets a test leave the connection idle between commands without the server
      // hanging up.
      const Io io = io_.ReadLine(control, &line, Clock::now() + std::chrono::hours(1));
      if (io != Io::kOk) return;
      // The line is recorded before it is answered, so a client that has seen the reply finds the
      // line in Lines().
      const ModelFault fault = Record(line);
      if (fault == ModelFault::kClose) {
        // The connection ends without any reply to this line.
        io_.Finish(control);
        return;
      }
      if (fault == ModelFault::kRefuse) {
        // Answer is not called, so a refused command changes neither the tree nor the session, and
        // the connection goes on.
        if (!Final(control, "550 injected fault\r\n")) return;
        continue;
      }
      if (!Answer(session, control, line)) return;
    }
  }

  // The flag stored with the line was set by Final when the previous line got its last reply. The
  // size after the push is the line's number, counted from 1, and is what faultAt_ is compared
  // with.
  ModelFault Record(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back({line, nextAhead_});
    nextAhead_ = false;
    return static_cast<int>(lines_.size()) == faultAt_ ? fault_ : ModelFault::kNone;
  }

  // The last reply to a line. Whatever of the next line has come by now was sent ahead of it.
  bool Final(Endpoint& control, std::string_view reply) {
    // Early bytes can wait in three places: the endpoint's own buffer, OpenSSL's decrypted data,
    // and the socket. poll with a time of 0 looks without waiting. The check must come before the
    // reply is written, because after it the client is free to send the next line.
    bool ahead = !control.pending.empty() || (control.ssl && SSL_pending(control.ssl.get()) > 0);
    if (!ahead) {
      pollfd waiting{control.fd.get(), POLLIN, 0};
      ahead = ::poll(&waiting, 1, 0) > 0;
    }
    {
      std::lock_guard lock(mutex_);
      nextAhead_ = ahead;
    }
    return io_.WriteAll(control, reply) == Io::kOk;
  }

  // Answers one command; false ends the session.
  bool Answer(Session& s, Endpoint& control, const std::string& line) {
    // Without a space the whole line is the verb and the argument is empty. The verb is compared
    // in upper case, the argument keeps its case.
    const std::size_t space = line.find(' ');
    const std::string verb = Upper(line.substr(0, space));
    const std::string arg = space == std::string::npos ? "" : line.substr(space + 1);
    const std::string path = Resolve(s.cwd, arg);
    if (verb == "USER") return Final(control, "331 Password please.\r\n");
    if (verb == "PASS" || verb == "ACCT") return Final(control, "230 Logged in.\r\n");
    if (verb == "AUTH") {
      if (!tlsCtx_) return Final(control, "500 No TLS here.\r\n");
      // The 234 still goes out in clear text, and the handshake follows on the same connection. If
      // it fails, the session ends.
      return Final(control, "234 Go ahead.\r\n") &&
             io_.Handshake(tlsCtx_.get(), control) == Io::kOk;
    }
    if (verb == "PBSZ") return Final(control, "200 PBSZ=0\r\n");
    if (verb == "PROT") {
      // Anything other than P turns protection off. The reply is 200 even without a TLS context;
      // the next transfer then fails with 425.
      s.privateData = Upper(arg) == "P";
      return Final(control, "200 Protection set.\r\n");
    }
    // TYPE is accepted but has no effect: contents are sent and stored byte for byte.
    if (verb == "NOOP" || verb == "SITE" || verb == "OPEN" || verb == "TYPE") {
      return Final(control, "200 OK.\r\n");
    }
    if (verb == "SYST") return Final(control, "215 UNIX Type: L8\r\n");
    if (verb == "ABOR") return Final(control, "225 No transfer to abort.\r\n");
    if (verb == "QUIT") {
      // The result does not matter, since the session ends either way.
      Final(control, "221 Goodbye.\r\n");
      io_.Finish(control);
      return false;
    }
    if (verb == "PWD" || verb == "XPWD") {
      return Final(control, "257 \"" + s.cwd + "\" is the current directory\r\n");
    }
    if (verb == "CWD" || verb == "XCWD" || verb == "CDUP" || verb == "XCUP") {
      const std::string target = verb == "CDUP" || verb == "XCUP" ? Parent(s.cwd) : path;
      if (!IsFolder(target)) return Final(control, "550 Failed to change directory.\r\n");
      s.cwd = target;
      return Final(control, "250 Directory successfully changed.\r\n");
    }
    if (verb == "MKD" || verb == "XMKD") return Final(control, MakeFolder(path));
    if (verb == "RMD" || verb == "XRMD" || verb == "DELE") {
      // The flag says whether a folder is meant: true for RMD and XRMD, false for DELE.
      return Final(control, Remove(path, verb != "DELE"));
    }
    if (verb == "RNFR") {
      if (!Exists(path)) return Final(control, "550 RNFR command failed.\r\n");
      s.renameFrom = path;
      return Final(control, "350 Ready for RNTO.\r\n");
    }
    if (verb == "RNTO") return Rename(s, control, path);
    if (verb == "SIZE") {
      // A folder has no content, so it gets the same 550 as a missing path.
      const std::optional<std::string> content = FileContent(path);
      if (!content) return Final(control, "550 Could not get file size.\r\n");
      return Final(control, "213 " + std::to_string(content->size()) + "\r\n");
    }
    if (verb == "REST") {
      // Text that is not a number counts as 0. The offset is not checked against a file here but
      // cut to its size when the transfer starts.
      s.restart = std::atoll(arg.c_str());
      return Final(control, "350 Restart position accepted (" + arg + ").\r\n");
    }
    if (verb == "PASV" || verb == "EPSV") return Passive(s, control, verb);
    if (verb == "PORT" || verb == "EPRT") {
      s.passive.Reset();
      s.active = DataAddress(verb, arg);
      if (!s.active) return Final(control, "500 Illegal " + verb + " command.\r\n");
      return Final(control, "200 " + verb + " command successful.\r\n");
    }
    if (verb == "RETR") return Retrieve(s, control, path);
    if (verb == "STOR" || verb == "APPE" || verb == "STOU") return Store(s, control, verb, path);
    // List gets the raw argument, because it may be an option or a pattern rather than a path.
    if (verb == "LIST" || verb == "NLST") return List(s, control, verb, arg);
    return Final(control, "502 Command not implemented.\r\n");
  }

  std::string MakeFolder(const std::string& path) {
    std::lock_guard lock(mutex_);
    // The check and the insert share one lock, so a SetTree from the test thread cannot come
    // between them. The parent must exist: missing levels are not made.
    if (path == "/" || tree_.count(path) != 0 || !IsFolderLocked(Parent(path))) {
      return "550 Create directory operation failed.\r\n";
    }
    tree_[path] = std::nullopt;
    return "257 \"" + path + "\" created\r\n";
  }

  std::string Remove(const std::string& path, bool folder) {
    std::lock_guard lock(mutex_);
    const auto found = tree_.find(path);
    // has_value() is true for a file, so the comparison refuses RMD on a file and DELE on a
    // folder.
    if (found == tree_.end() || found->second.has_value() == folder ||
        (folder && HasChildrenLocked(path))) {
      return "550 Remove operation failed.\r\n";
    }
    tree_.erase(found);
    return "250 Remove operation successful.\r\n";
  }

  bool Rename(Session& s, Endpoint& control, const std::string& to) {
    // The source is taken out whether or not the rename works, so a second RNTO without a new RNFR
    // fails with 550.
    return Final(control, Move(std::exchange(s.renameFrom, std::string()), to));
  }

  std::string Move(const std::string& from, const std::string& to) {
    std::lock_guard lock(mutex_);
    // The root can pass RNFR but has no entry of its own, so it is refused here. A folder cannot
    // be moved to a place below itself.
    if (from.empty() || tree_.count(from) == 0 || !IsFolderLocked(Parent(to)) || to == from ||
        Below(to, from)) {
      return "550 Rename failed.\r\n";
    }
    std::map<std::string, std::optional<std::string>> moved;
    for (auto it = tree_.begin(); it != tree_.end();) {
      if (it->first == from || Below(it->first, from)) {
        // Keeps the part of the path after the old name: with "/a" renamed to "/x", "/a/b" becomes
        // "/x/b". The moved entries wait in a map of their own, so the walk over tree_ meets only
        // old ones.
        moved[to + it->first.substr(from.size())] = std::move(it->second);
        it = tree_.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& [path, content] : moved) tree_[path] = std::move(content);
    return "250 Rename successful.\r\n";
  }

  // --- data ------------------------------------------------------------------------------------

  bool Passive(Session& s, Endpoint& control, const std::string& verb) {
    s.active.reset();
    uint16_t port = 0;
    // Each PASV or EPSV opens a new listener on a port of its own; assigning it replaces the one
    // before.
    s.passive = ListenLoopback(&port, ipv6_, ipv6_ ? "127.0.0.1" : options_.address);
    if (!s.passive.valid()) return Final(control, "425 Cannot open a passive port.\r\n");
    if (verb == "EPSV") {
      return Final(control,
                   "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
    }
    // The 227 reply has room for four address numbers only, so an IPv6 server sends 0.0.0.0. The
    // port is split the same way as in PORT: 5001 goes out as 19,137.
    std::string address = ipv6_ ? "0.0.0.0" : options_.address;
    std::replace(address.begin(), address.end(), '.', ',');
    return Final(control, "227 Entering Passive Mode (" + address + "," +
                              std::to_string(port / 256) + "," + std::to_string(port % 256) +
                              ").\r\n");
  }

  // The data connection of one transfer, secured after "PROT P"; invalid when it cannot be made.
  Endpoint OpenData(Session& s) {
    Endpoint data;
    // Stays an error when neither PASV, EPSV, PORT nor EPRT came before the transfer, which
    // Transfer then answers with 425.
    Io io = Io::kError;
    if (s.passive.valid()) {
      io = io_.Accept(s.passive.get(), data);
    } else if (s.active) {
      const socklen_t size =
          s.active->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
      io = ConnectFromHere(reinterpret_cast<const sockaddr*>(&*s.active), size, data);
    }
    // One setup serves one transfer, also when the connection failed, so the client has to send a
    // new PASV or PORT for the next one.
    s.passive.Reset();
    s.active.reset();
    if (io == Io::kOk && s.privateData) {
      io = tlsCtx_ ? io_.Handshake(tlsCtx_.get(), data) : Io::kError;
    }
    if (io != Io::kOk) data.Close();
    return data;
  }

  // Active data comes from the server's own address, as the client checks.
  Io ConnectFromHere(const sockaddr* target, socklen_t size, Endpoint& data) {
    data.fd.Reset(::socket(target->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    sockaddr_storage here{};
    socklen_t hereSize = sizeof here;
    if (!data.fd.valid() ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&here), &hereSize) != 0) {
      return Io::kError;
    }
    if (here.ss_family == AF_INET6) {
      // The listener's address is reused but not its port, which is taken; 0 lets the system
      // choose a free one.
      reinterpret_cast<sockaddr_in6*>(&here)->sin6_port = 0;
    } else {
      reinterpret_cast<sockaddr_in*>(&here)->sin_port = 0;
    }
    if (::bind(data.fd.get(), reinterpret_cast<sockaddr*>(&here), hereSize) != 0) {
      return Io::kError;
    }
    if (::connect(data.fd.get(), target, size) == 0) return Io::kOk;
    // The socket does not block, so a connect that is still under way is normal and is waited for
    // up to the deadline.
    if (errno != EINPROGRESS) return Io::kError;
    if (const Io io = io_.Wait(data.fd.get(), POLLOUT, io_.Deadline()); io != Io::kOk) return io;
    // A writable socket only says that the attempt is over. SO_ERROR tells whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(data.fd.get(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      return Io::kError;
    }
    return Io::kOk;
  }

  // Sends `sent` when `received` is null, otherwise reads an upload into it. The return value
  // speaks for the control connection, not the transfer: after a 425 or 426 it is still true, and
  // the session goes on.
  bool Transfer(Session& s, Endpoint& control, const std::string& opening, const std::string& sent,
                std::string* received) {
    // This first reply does not go through Final, which is meant for the last reply to a line.
    if (io_.WriteAll(control, opening) != Io::kOk) return false;
    Endpoint data = OpenData(s);
    if (!data.open()) return Final(control, "425 Failed to establish connection.\r\n");
    bool whole = true;
    if (received == nullptr) {
      whole = io_.WriteAll(data, sent) == Io::kOk;
    } else {
      for (;;) {
        char buffer[16384];
        std::size_t got = 0;
        const Io io = io_.ReadSome(data, buffer, sizeof buffer, &got, io_.Deadline());
        // The end of the connection marks the end of an upload. Any other failure makes it
        // incomplete and leads to 426.
        if (io == Io::kEnd) break;
        if (io != Io::kOk) {
          whole = false;
          break;
        }
        received->append(buffer, got);
      }
    }
    // The data connection is finished before the last reply is sent.
    io_.Finish(data);
    return Final(control, whole ? "226 Transfer complete.\r\n" : "426 Connection lost.\r\n");
  }

  bool Retrieve(Session& s, Endpoint& control, const std::string& path) {
    const int64_t from = std::exchange(s.restart, 0);
    const std::optional<std::string> content = FileContent(path);
    if (!content) return Final(control, "550 Failed to open file.\r\n");
    // An offset past the end is cut to the size, as substr would throw: offset 10 in a file of 4
    // bytes sends nothing. The size named in the 150 reply is that of the remaining part.
    const std::string rest =
        content->substr(std::min<std::size_t>(static_cast<std::size_t>(from), content->size()));
    return Transfer(s, control,
                    "150 Opening BINARY mode data connection for " + BaseName(path) + " (" +
                        std::to_string(rest.size()) + " bytes).\r\n",
                    rest, nullptr);
  }

  bool Store(Session& s, Endpoint& control, const std::string& verb, const std::string& named) {
    const int64_t from = std::exchange(s.restart, 0);
    std::string target = named;
    // STOU ignores its argument and counts up within the session: "stou.1", then "stou.2", in the
    // current folder.
    if (verb == "STOU") target = Resolve(s.cwd, "stou." + std::to_string(++s.uniqueNames));
    if (!IsFolder(Parent(target)) || IsFolder(target)) {
      return Final(control, "553 Could not create file.\r\n");
    }
    // What stays in front of the new bytes. APPE keeps all of the old content, STOR the part
    // before the restart offset: with "abcdef", REST 2 and an upload of "XY" the result is "abXY".
    // Without REST, STOR starts from nothing.
    std::string old = FileContent(target).value_or("");
    if (verb == "STOR")
      old.resize(std::min<std::size_t>(static_cast<std::size_t>(from), old.size()));
    {
      // The lock ends before Transfer, which takes the same mutex in Final and would otherwise
      // wait for itself.
      std::lock_guard lock(mutex_);
      tree_[target] = old;  // emptied or made at once, as the servers do
    }
    std::string received;
    const std::string opening =
        verb == "STOU" ? "150 FILE: " + BaseName(target) + "\r\n" : "150 Ok to send data.\r\n";
    const bool ok = Transfer(s, control, opening, "", &received);
    std::lock_guard lock(mutex_);
    tree_[target] = old + received;
    return ok;
  }

  bool List(Session& s, Endpoint& control, const std::string& verb, const std::string& arg) {
    std::string pattern = arg;
    if (!pattern.empty() && pattern[0] == '-') pattern.clear();  // "-la"
    std::string folder = s.cwd;
    // An argument that names a folder lists that folder. Anything else is a pattern for names in
    // the current folder, so a plain file name matches itself and an unknown one gives an empty
    // list, not an error.
    if (!pattern.empty() && IsFolder(Resolve(s.cwd, pattern))) {
      folder = Resolve(s.cwd, pattern);
      pattern.clear();
    }
    std::string text;
    {
      // The text is built under the lock and sent after it is released, because Transfer locks
      // mutex_ again.
      std::lock_guard lock(mutex_);
      for (const auto& [path, content] : tree_) {
        // Keeps direct children only. For "/a" the search starts at index 3: "/a/b" has no further
        // slash and is listed, "/a/b/c" has one and is skipped.
        if (!Below(path, folder) || path.find('/', folder.size() + 1) != std::string::npos) {
          continue;
        }
        const std::string name = BaseName(path);
        if (!pattern.empty() && ::fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        if (verb == "NLST") {
          text += name + "\r\n";
          continue;
        }
        char size[32];
        // Folders have no content to measure and show a fixed size.
        std::snprintf(size, sizeof size, "%8zu", content ? content->size() : 4096);
        text += std::string(content ? "-rw-r--r--    1" : "drwxr-xr-x    2") +
                " 1000     1000     " + size + " Jan 01 00:00 " + name + "\r\n";
      }
    }
    return Transfer(s, control, "150 Here comes the directory listing.\r\n", text, nullptr);
  }

  // --- the tree ----------------------------------------------------------------------------

  bool IsFolderLocked(const std::string& path) const {
    if (path == "/") return true;
    const auto found = tree_.find(path);
    // A folder is an entry without a value. An empty file has a value, the empty string, and is
    // not a folder.
    return found != tree_.end() && !found->second;
  }

  bool HasChildrenLocked(const std::string& folder) const {
    const auto next = tree_.upper_bound(folder);
    return next != tree_.end() && Below(next->first, folder);
  }

  bool IsFolder(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return IsFolderLocked(path);
  }

  bool Exists(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return path == "/" || tree_.count(path) != 0;
  }

  // Missing paths and folders both give no value; callers do not tell them apart. The content is a
  // copy, so it can be used after the lock is gone.
  std::optional<std::string> FileContent(const std::string& path) const {
    std::lock_guard lock(mutex_);
    const auto found = tree_.find(path);
    if (found == tree_.end()) return std::nullopt;
    return found->second;
  }

  // Must stay before io_, which the constructor builds from options_.timeout: members are
  // initialised in the order of their declaration.
  const ModelOptions options_;
  PeerIo io_;
  bool ipv6_ = false;
  UniqueFd listener_;
  UniqueFd otherFamily_;
  uint16_t port_ = 0;
  SslCtxPtr tlsCtx_;

  // Guards the tree, the recorded lines, nextAhead_, the fault to inject and the failure text,
  // which the test and the server thread both use.
  mutable std::mutex mutex_;
  std::map<std::string, std::optional<std::string>> tree_;  // path -> content; no content: folder
  std::vector<ModelLine> lines_;
  bool nextAhead_ = false;
  int faultAt_ = 0;
  ModelFault fault_ = ModelFault::kNone;
  std::string failure_;
  std::thread thread_;  // last: starts after everything it uses exists
};

ModelFtpServer::ModelFtpServer(ModelOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}
// Defined here, where Impl is complete, as the unique_ptr needs that to delete it.
ModelFtpServer::~ModelFtpServer() = default;
uint16_t ModelFtpServer::port() const { return impl_->port(); }
const ModelOptions& ModelFtpServer::options() const { return impl_->options(); }
void ModelFtpServer::SetTree(const std::vector<std::string>& entries) { impl_->SetTree(entries); }
std::vector<std::string> ModelFtpServer::Tree() const { return impl_->Tree(); }
void ModelFtpServer::StartCall(int at, ModelFault fault) { impl_->StartCall(at, fault); }
std::vector<ModelLine> ModelFtpServer::Lines() const { return impl_->Lines(); }
std::string ModelFtpServer::Failure() const { return impl_->Failure(); }

}  // namespace velkor::test
