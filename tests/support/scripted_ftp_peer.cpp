/*
 * Runs a scripted FTP server on a background thread: the constructor opens the listener and starts
 * the thread, which accepts a control connection, walks the steps in order and then goes on
 * recording what the client sends. A step reads and checks its line, waits its delay, prepares
 * listeners or an early data connection, sends its reply and then runs its data, TLS or closing
 * action. The thread writes its findings to results_ under mutex_, and the test's calls read them
 * through Impl::Read, which first waits for the recording to settle. Destruction has to stop the
 * I/O before it joins the thread.
 */
#include "support/scripted_ftp_peer.h"

#include <arpa/inet.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "support/peer_io.h"

namespace velkor::test {
namespace {

using namespace detail;

// FTP verbs may come in either case. The size check comes first because std::equal reads
// prefix.size() characters of `text`.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           // tolower is undefined for negative values, which bytes above 127 have where char is
           // signed.
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// Case-sensitive, unlike StartsWithNoCase. "RETR *" accepts "RETR a.txt", and "*" alone accepts
// any line; substr clamps, so a line shorter than the prefix merely compares unequal.
bool Matches(std::string_view expect, std::string_view line) {
  if (!expect.empty() && expect.back() == '*') {
    expect.remove_suffix(1);
    return line.substr(0, expect.size()) == expect;
  }
  return line == expect;
}

// "h1,h2,h3,h4,p1,p2" of a PORT command.
std::optional<sockaddr_in> ParsePortArgument(std::string_view text) {
  unsigned v[6];
  int used = 0;
  // sscanf needs a terminating NUL, which a string_view does not promise.
  const std::string copy(text);
  // %n stores how many characters were consumed and is not counted in the result, so 6 means that
  // all the numbers were read. Comparing `used` with the length turns down trailing text, as in
  // "127,0,0,1,195,80x".
  if (std::sscanf(copy.c_str(), "%u,%u,%u,%u,%u,%u%n", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                  &used) != 6 ||
      static_cast<size_t>(used) != copy.size() ||
      std::any_of(std::begin(v), std::end(v), [](unsigned x) { return x > 255; })) {
    return std::nullopt;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(v[0] << 24 | v[1] << 16 | v[2] << 8 | v[3]);
  addr.sin_port = htons(static_cast<uint16_t>(v[4] * 256 + v[5]));
  return addr;
}

// "|2|::1|50000|" or "|1|127.0.0.1|50000|" of an EPRT command (RFC 2428).
std::optional<sockaddr_storage> ParseEprtArgument(std::string_view text) {
  // The shortest form, "|1|h|p|", has 7 characters.
  if (text.size() < 7) return std::nullopt;
  const char d = text[0];
  const auto second = text.find(d, 1), third = text.find(d, second + 1);
  const auto fourth = third == std::string_view::npos ? third : text.find(d, third + 1);
  if (second != 2 || fourth != text.size() - 1) return std::nullopt;
  const std::string protocol(text.substr(1, 1));
  const std::string host(text.substr(3, third - 3));
  const std::string portText(text.substr(third + 1, fourth - third - 1));
  // Digits only and at most five of them, tested before std::stoi runs, so it can neither throw
  // nor overflow; 99999 still converts and then fails the range test.
  if (portText.empty() || portText.size() > 5 ||
      !std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(portText) > 65535) {
    return std::nullopt;
  }
  const auto port = htons(static_cast<uint16_t>(std::stoi(portText)));
  sockaddr_storage addr{};
  if (protocol == "2") {
    auto* six = reinterpret_cast<sockaddr_in6*>(&addr);
    six->sin6_family = AF_INET6;
    six->sin6_port = port;
    // inet_pton returns 1 only for a numeric address of the given family, so a host name or an
    // IPv4 address under protocol 2 is rejected.
    if (::inet_pton(AF_INET6, host.c_str(), &six->sin6_addr) != 1) return std::nullopt;
    return addr;
  }
  if (protocol == "1") {
    auto* four = reinterpret_cast<sockaddr_in*>(&addr);
    four->sin_family = AF_INET;
    four->sin_port = port;
    if (::inet_pton(AF_INET, host.c_str(), &four->sin_addr) != 1) return std::nullopt;
    return addr;
  }
  return std::nullopt;
}

// Lets a PORT address be kept in the same field as an EPRT one; sockaddr_storage is large enough
// for either family.
sockaddr_storage Storage(const sockaddr_in& four) {
  sockaddr_storage addr{};
  std::memcpy(&addr, &four, sizeof four);
  return addr;
}

bool IsLoopback(const sockaddr_storage& addr) {
  if (addr.ss_family == AF_INET6) {
    return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(&addr)->sin6_addr);
  }
  return addr.ss_family == AF_INET &&
         (ntohl(reinterpret_cast<const sockaddr_in*>(&addr)->sin_addr.s_addr) >> 24) == 127;
}

// How many passive ports OpenPassive tries before it gives up on finding one that the decoy can
// share.
constexpr int kDecoyPortTries = 20;

}  // namespace


// Owns the script, the sockets and the results of one peer. Once the thread runs, the connections
// and silent_ belong to it alone and need no lock; results_ and settled_ are shared with the
// test's thread and are guarded by mutex_.
class ScriptedFtpPeer::Impl {
 public:
  Impl(std::vector<PeerStep> script, PeerTls tls, PeerOptions options)
      : script_(std::move(script)), options_(options), io_(options.timeout) {
    // A failure here is recorded, not thrown: the thread still starts, skips the script and
    // settles, so the test reads the reason from Failure(). port_ is set before the thread exists,
    // so port() needs no lock.
    listener_ = ListenLoopback(&port_, options_.ipv6, options_.address, &otherFamily_);
    if (!io_.valid() || !listener_.valid()) {
      Fail(options_.ipv6 ? "cannot listen on ::1" : "cannot listen on " + options_.address);
    }
    if (!tls.certFile.empty()) MakeTlsContexts(tls);
    thread_ = std::thread([this] { Run(); });
  }

  ~Impl() {
    // Stop comes before join because Run may be in a wait without a deadline, and joining first
    // would then hang.
    io_.Stop();
    if (thread_.joinable()) thread_.join();
  }

  uint16_t port() const { return port_; }

  // What the peer saw, guarded by mutex_.
  struct Results {
    std::vector<std::string> received;
    std::string receivedData;
    std::string failure;
    std::string lastPort;
    std::string lastEprt;
    // Empty when the last argument did not parse, even if an earlier one did, so OpenData never
    // connects to an outdated address.
    std::optional<sockaddr_storage> portAddress;  // of the last PORT or EPRT
    bool scriptDone = false;
    bool resumed = false;
    int controlCount = 0;
  };

  // Waits (bounded) for the recording to settle, then reads the results under the lock.
  template <typename Reader>
  auto Read(Reader reader) {
    std::unique_lock lock(mutex_);
    // One timeout per step and two more, plus the scripted delays: with a 10 s timeout, 3 steps
    // and one delay of 500 ms the bound is 50.5 s. When it runs out, the reader gets whatever has
    // been recorded so far.
    auto bound = options_.timeout * static_cast<long>(script_.size() + 2);
    for (const PeerStep& step : script_) bound += std::chrono::milliseconds(step.delayMs);
    settledCv_.wait_for(lock, bound, [this] { return settled_; });
    // The readers return by value, so the copy is made while the lock is still held.
    return reader(static_cast<const Results&>(results_));
  }

 private:
  void MakeTlsContexts(const PeerTls& tls) {
    tlsCtx_ = MakeTlsContext(tls.certFile, tls.keyFile);
    if (!tls.dataCertFile.empty()) dataTlsCtx_ = MakeTlsContext(tls.dataCertFile, tls.dataKeyFile);
  }

  SslCtxPtr MakeTlsContext(const std::string& certFile, const std::string& keyFile) {
    SslCtxPtr ctx(SSL_CTX_new(TLS_server_method()));
    static const unsigned char kSessionContext[] = "velkor-scripted-peer";
    // The key is checked after both files are loaded, since the check compares the two. The chain
    // stops at the first call that fails; the context is then null, and a step that needs it fails
    // with its own message.
    if (!ctx || !SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) ||
        SSL_CTX_use_certificate_chain_file(ctx.get(), certFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(ctx.get()) != 1 ||
        SSL_CTX_set_session_id_context(ctx.get(), kSessionContext,
                                       sizeof kSessionContext - 1) != 1) {
      Fail("TLS context: " + SslErrors());
      return nullptr;
    }
    // Control and data connections share this context, so a data connection can resume the
    // control connection's session (servers commonly insist on that).
    SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_SERVER);
    return ctx;
  }

  // --- recording -------------------------------------------------------------------------

  bool Fail(const std::string& what) {
    // Later failures are appended after "; " and do not hide the first. The result is false so
    // that callers can write `return Fail(...)`. They must not hold mutex_, which is not
    // recursive.
    std::lock_guard lock(mutex_);
    if (!results_.failure.empty()) results_.failure += "; ";
    results_.failure += what;
    return false;
  }

  void Record(const std::string& line) {
    // The journal has a lock of its own; adding the line before mutex_ is taken keeps the two from
    // being held together.
    if (options_.journal) options_.journal->Add(options_.journalTag + line);
    std::lock_guard lock(mutex_);
    results_.received.push_back(line);
    if (StartsWithNoCase(line, "PORT ")) {
      results_.lastPort = line.substr(5);
      const std::optional<sockaddr_in> four = ParsePortArgument(results_.lastPort);
      // Cleared first, so a malformed PORT also forgets the address of an earlier one.
      results_.portAddress.reset();
      if (four) results_.portAddress = Storage(*four);
    }
    if (StartsWithNoCase(line, "EPRT ")) {
      results_.lastEprt = line.substr(5);
      results_.portAddress = ParseEprtArgument(results_.lastEprt);
    }
  }

  void Settle() {
    {
      // Set under the lock, so that a Read between its check and its wait cannot miss the
      // notification. settled_ is never cleared: later reads return at once and may see lines
      // added since.
      std::lock_guard lock(mutex_);
      settled_ = true;
    }
    settledCv_.notify_all();
  }

  // --- the script ------------------------------------------------------------------------

  void Run() {
    // TLS writes to a client that hung up must not end the test process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // The mask covers this thread only; a write to a closed connection then returns an error where
    // the signal would have ended the process.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    if (listener_.valid() && io_.valid() && AcceptControl()) {
      if (RunScript()) {
        std::lock_guard lock(mutex_);
        results_.scriptDone = true;
      }
      // Runs after a failed script too, so the lines that follow a mismatch are still recorded.
      AfterScript();
    }
    // Covers the paths that have not settled yet: no connection accepted, or a client that hung up
    // or sent QUIT before it went quiet.
    Settle();
    // Stay connected until the peer is destroyed, so a client never sees an unscripted close.
    if (control_.open()) io_.Wait(-1, 0, Clock::time_point::max());
  }

  bool AcceptControl() {
    if (const Io io = io_.Accept(listener_.get(), control_); io != Io::kOk) {
      return Fail("no control connection accepted: " + Describe(io));
    }
    std::lock_guard lock(mutex_);
    ++results_.controlCount;
    return true;
  }

  // Returns true only when the script ran to its end; scriptDone depends on that.
  bool RunScript() {
    for (size_t i = 0; i < script_.size(); ++i) {
      const PeerStep& step = script_[i];
      const std::string where = "step " + std::to_string(i + 1);
      if (!step.expect.empty()) {
        if (!control_.open()) return Fail(where + ": no control connection for '" + step.expect + "'");
        std::string line;
        if (const Io io = io_.ReadLine(control_, &line, io_.Deadline()); io != Io::kOk) {
          return Fail(where + ": " + Describe(io) + " while waiting for '" + step.expect + "'");
        }
        // Recorded before it is compared, so Received() also shows the line that did not match.
        Record(line);
        if (!Matches(step.expect, line)) {
          io_.WriteAll(control_, "599 unexpected\r\n");
          return Fail(where + ": expected '" + step.expect + "', received '" + line + "'");
        }
      }
      // A delay cut short records no failure, but the script then does not count as done.
      if (step.delayMs > 0 && io_.Sleep(std::chrono::milliseconds(step.delayMs)) != Io::kOk) {
        return false;
      }
      if (step.action == PeerAction::kHoldData && i + 1 < script_.size()) {
        return Fail(where + ": steps after kHoldData never run");
      }
      // Returns before the reply is sent, so a `reply` set on this step is not used. silent_ makes
      // AfterScript settle at once and answer nothing.
      if (step.action == PeerAction::kStaySilent) {
        silent_ = true;
        if (i + 1 < script_.size()) return Fail(where + ": steps after kStaySilent never run");
        return true;
      }
      // A copy, because the script is const and OpenPassive fills in the placeholders. The
      // listener is opened before the reply goes out, so the client can connect as soon as it
      // reads the port.
      std::string reply = step.reply;
      if (step.action == PeerAction::kPassive && !OpenPassive(step.data, &reply)) {
        return Fail(where + ": cannot open the passive listener");
      }
      if (step.action == PeerAction::kAcceptControl) {
        control_.Close();
        if (!AcceptControl()) return false;
      }
      // On a step without a data action, such as the one answering PORT, the connection stays in
      // earlyData_ until a later step's RunData takes it over. If it is closed again here, RunData
      // opens a new one.
      if (step.dataFirst) {
        std::string why;
        if (OpenData(earlyData_, &why) != Io::kOk) return Fail(where + ": " + why);
        if (step.dataNeedsWaitingCommand && !CommandWaiting()) earlyData_.Close();
      }
      if (!reply.empty()) {
        if (!control_.open()) return Fail(where + ": no control connection to reply on");
        // dripMs takes precedence over byteByByte when both are set.
        const Io io = step.dripMs > 0
                          ? io_.Drip(control_, reply, std::chrono::milliseconds(step.dripMs))
                          : io_.Send(control_, reply, step.byteByByte);
        if (io != Io::kOk) {
          return Fail(where + ": sending the reply: " + Describe(io));
        }
      }
      if (!RunAction(step, where)) return false;
    }
    return true;
  }

  // Whether the client's next line has arrived already (read ahead, or waiting in the socket).
  bool CommandWaiting() {
    // Text already read into `pending` no longer shows up in poll, so it is looked at first. The
    // poll has a timeout of 0 and never blocks.
    if (control_.pending.find("\r\n") != std::string::npos) return true;
    pollfd control{control_.fd.get(), POLLIN, 0};
    return ::poll(&control, 1, 0) > 0;
  }

  bool OpenPassive(const std::string& announced, std::string* reply) {
    uint16_t port = 0;
    // The decoy wants the passive port on the announced address too: a port that another
    // process holds there is passed over.
    for (int attempt = 0; attempt < kDecoyPortTries; ++attempt) {
      // Each attempt replaces the listener and so gets a port to try for the decoy; without an
      // announced address the first one is enough.
      passive_ = ListenLoopback(&port, options_.ipv6, options_.address);
      if (!passive_.valid()) return false;
      if (announced.empty()) break;
      decoy_ = ListenOnIPv4(announced, port);
      if (decoy_.valid()) break;
    }
    if (!announced.empty() && !decoy_.valid()) return false;
    std::string address = announced.empty() ? options_.address : announced;
    std::replace(address.begin(), address.end(), '.', ',');
    const std::string text =
        address + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
    for (size_t at; (at = reply->find("{pasv}")) != std::string::npos;) {
      reply->replace(at, 6, text);
    }
    for (size_t at; (at = reply->find("{port}")) != std::string::npos;) {
      reply->replace(at, 6, std::to_string(port));
    }
    return true;
  }

  bool RunAction(const PeerStep& step, const std::string& where) {
    switch (step.action) {
      case PeerAction::kStartTls:
        if (!tlsCtx_) return Fail(where + ": kStartTls needs PeerTls certFile and keyFile");
        // The reply has already gone out in clear text, as the client expects before it begins the
        // handshake.
        if (const Io io = ServerHandshake(tlsCtx_.get(), control_, step); io != Io::kOk) {
          return Fail(where + ": control TLS handshake failed (" + Describe(io) + ") " +
                      SslErrors());
        }
        return true;
      case PeerAction::kClose:
        io_.Finish(control_);
        return true;
      case PeerAction::kReset:
        PeerIo::Reset(control_);
        return true;
      case PeerAction::kSendData:
      case PeerAction::kReceiveData:
      case PeerAction::kResetData:
      case PeerAction::kAcceptDataOnly:
      case PeerAction::kHoldData:
        return RunData(step, where);
      // kPassive and kAcceptControl did their work in RunScript before the reply, so nothing is
      // left to do for them here.
      default:
        return true;
    }
  }

  Io ServerHandshake(SSL_CTX* ctx, Endpoint& ep, const PeerStep& step) {
    return step.dripMs > 0 ? io_.DrippedHandshake(ctx, ep, std::chrono::milliseconds(step.dripMs))
                           : io_.Handshake(ctx, ep);
  }

  // The passive listener takes one connection; without one, connect back to the PORT address.
  Io OpenData(Endpoint& data, std::string* why) {
    // An open passive listener takes precedence over a PORT address. It is closed after one
    // accept, so every passive transfer needs its own kPassive step.
    if (passive_.valid()) {
      if (decoy_.valid()) {
        // Whichever of the two the client connects to first.
        pollfd both[2] = {{passive_.get(), POLLIN, 0}, {decoy_.get(), POLLIN, 0}};
        ::poll(both, 2, static_cast<int>(options_.timeout.count()));
        // If the poll times out, both revents stay 0 and the Accept below reports the missing
        // connection. If both are set, the decoy decides.
        const bool fooled = both[1].revents != 0;
        decoy_.Reset();
        if (fooled) {
          passive_.Reset();
          *why = "the client connected to the address the 227 announced, not to its peer";
          return Io::kError;
        }
      }
      const Io io = io_.Accept(passive_.get(), data);
      passive_.Reset();
      if (io != Io::kOk) *why = "no data connection accepted: " + Describe(io);
      return io;
    }
    std::optional<sockaddr_storage> target;
    {
      std::lock_guard lock(mutex_);
      // Copied out so that the connect runs without the lock; holding it would block Read for as
      // long as the connect takes.
      target = results_.portAddress;
    }
    if (!target) {
      *why = "no passive listener and no usable PORT address";
      return Io::kError;
    }
    // A wrong address from the client fails the script, and the peer does not connect to another
    // host.
    if (!IsLoopback(*target)) {
      *why = "PORT address is not on loopback";
      return Io::kError;
    }
    // connect expects the length that belongs to the family, not that of the whole storage.
    const socklen_t size =
        target->ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    const Io io = io_.Connect(reinterpret_cast<const sockaddr*>(&*target), size, data);
    if (io != Io::kOk) *why = "cannot connect to the PORT address: " + Describe(io);
    return io;
  }

  bool RunData(const PeerStep& step, const std::string& where) {
    // Takes over a connection made by dataFirst, if there is one, and leaves earlyData_ closed so
    // that the next transfer does not pick it up again.
    Endpoint data = std::move(earlyData_);
    earlyData_.Close();
    std::string why;
    if (!data.open() && OpenData(data, &why) != Io::kOk) return Fail(where + ": " + why);
    if (step.dataTls) {
      // Without a data certificate the control context is used, which is what lets the client
      // resume its control session.
      SSL_CTX* ctx = dataTlsCtx_ ? dataTlsCtx_.get() : tlsCtx_.get();
      if (!ctx) return Fail(where + ": dataTls needs PeerTls certFile and keyFile");
      if (const Io io = ServerHandshake(ctx, data, step); io != Io::kOk) {
        return Fail(where + ": data TLS handshake failed (" + Describe(io) + ") " + SslErrors());
      }
      std::lock_guard lock(mutex_);
      // Known only after the handshake. Each TLS data connection overwrites it, and the lock is
      // released before any data moves.
      results_.resumed = SSL_session_reused(data.ssl.get()) == 1;
    }
    switch (step.action) {
      case PeerAction::kSendData:
        // With dataTls the drip applies to the handshake alone, and the data is written normally.
        if (const Io io = step.dripMs > 0 && !step.dataTls
                              ? io_.Drip(data, step.data, std::chrono::milliseconds(step.dripMs))
                              : io_.WriteAll(data, step.data);
            io != Io::kOk && !step.clientMayCut) {
          return Fail(where + ": sending data: " + Describe(io));
        }
        io_.Finish(data);
        return true;
      case PeerAction::kResetData:
        // The result is ignored, as the connection is reset next whether or not the client took
        // all the data.
        io_.WriteAll(data, step.data);
        PeerIo::Reset(data);
        return true;
      case PeerAction::kHoldData:
        io_.WriteAll(data, step.data);
        silent_ = true;  // and nothing more on the control connection either
        // Sleeps in short turns until a sleep is cut short, as when the peer is destroyed. `data`
        // is local, so returning earlier would close the connection.
        while (io_.Sleep(std::chrono::milliseconds(20)) == Io::kOk) {
        }
        return true;
      case PeerAction::kReceiveData:
        return ReceiveData(data, where);
      default:
        io_.Finish(data);
        return true;
    }
  }

  bool ReceiveData(Endpoint& data, const std::string& where) {
    // One deadline for the whole upload, not one per read, so a client that trickles bytes cannot
    // keep the step going.
    const auto deadline = io_.Deadline();
    for (;;) {
      char buf[16384];
      size_t got = 0;
      const Io io = io_.ReadSome(data, buf, sizeof buf, &got, deadline);
      if (io == Io::kOk) {
        // Locked per chunk and not during the read. What arrived before a failure stays recorded,
        // and further uploads append to it.
        std::lock_guard lock(mutex_);
        results_.receivedData.append(buf, got);
        continue;
      }
      if (io == Io::kEnd) break;
      // A TLS upload that ends in a bare FIN is indistinguishable from a truncated one.
      const std::string detail = data.ssl ? " (no TLS close_notify?) " + SslErrors() : "";
      return Fail(where + ": receiving data: " + Describe(io) + detail);
    }
    io_.Finish(data);
    return true;
  }

  // After the script: record what else the client says until it hangs up or goes quiet.
  void AfterScript() {
    // A silent peer settles at once, without waiting for the client to go quiet.
    if (silent_) Settle();
    while (control_.open()) {
      std::string line;
      const Io io = io_.ReadLine(control_, &line, Clock::now() + options_.idle);
      if (io == Io::kTimeout) {
        // Settling does not end the loop: lines that come later are still recorded and answered.
        Settle();
        continue;
      }
      if (io != Io::kOk) {
        // Closing after a hang-up or an error lets Run finish without its final wait. When the
        // peer is being stopped, the connection is left for the destructor.
        if (io != Io::kStopped) control_.Close();
        return;
      }
      Record(line);
      if (silent_ || !options_.answerAfterScript) continue;
      // The text up to the first space, or the whole line if there is none. With the prefix test,
      // the length of 4 makes an exact match in either case, so "QUITX" is not taken for QUIT.
      const std::string verb = line.substr(0, line.find(' '));
      if (StartsWithNoCase(verb, "QUIT") && verb.size() == 4) {
        io_.WriteAll(control_, "221 Bye\r\n");
        control_.Close();
        return;
      }
      const bool noop = StartsWithNoCase(verb, "NOOP") && verb.size() == 4;
      io_.WriteAll(control_, noop ? "200 OK\r\n" : "500 unexpected\r\n");
    }
  }

  const std::vector<PeerStep> script_;
  const PeerOptions options_;
  PeerIo io_;
  UniqueFd listener_;
  UniqueFd otherFamily_;  // the listener's port on the other family's loopback, refusing
  UniqueFd passive_;
  UniqueFd decoy_;  // listens where a 227 announced a foreign address
  uint16_t port_ = 0;
  SslCtxPtr tlsCtx_;
  SslCtxPtr dataTlsCtx_;  // only with PeerTls::dataCertFile
  Endpoint control_;
  Endpoint earlyData_;  // opened before the reply (PeerStep::dataFirst)
  bool silent_ = false;

  std::mutex mutex_;
  Results results_;
  std::condition_variable settledCv_;
  bool settled_ = false;
  std::thread thread_;  // last: starts after everything it uses exists
};

// Peers sharing a journal call this from their own threads; the order in which they get the lock
// is the order of the lines.
void PeerJournal::Add(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

// Returns a copy, so the caller can go through it while peers add more.
std::vector<std::string> PeerJournal::Lines() const {
  std::lock_guard lock(mutex_);
  return lines_;
}

ScriptedFtpPeer::ScriptedFtpPeer(std::vector<PeerStep> script, PeerTls tls, PeerOptions options)
    : impl_(std::make_unique<Impl>(std::move(script), std::move(tls), options)) {}

// Defined here, where Impl is complete, because unique_ptr has to see the whole type to delete it.
ScriptedFtpPeer::~ScriptedFtpPeer() = default;

// Does not wait for the script, unlike the calls below, since the client needs the port to connect
// at all.
uint16_t ScriptedFtpPeer::port() const { return impl_->port(); }

std::vector<std::string> ScriptedFtpPeer::Received() {
  return impl_->Read([](const auto& r) { return r.received; });
}

std::string ScriptedFtpPeer::ReceivedData() {
  return impl_->Read([](const auto& r) { return r.receivedData; });
}

// Both conditions count: a certificate that failed to load leaves a failure behind even if every
// step ran.
bool ScriptedFtpPeer::Completed() {
  return impl_->Read([](const auto& r) { return r.scriptDone && r.failure.empty(); });
}

std::string ScriptedFtpPeer::Failure() {
  return impl_->Read([](const auto& r) { return r.failure; });
}

bool ScriptedFtpPeer::dataResumedSession() {
  return impl_->Read([](const auto& r) { return r.resumed; });
}

std::string ScriptedFtpPeer::lastPortArgument() {
  return impl_->Read([](const auto& r) { return r.lastPort; });
}

std::string ScriptedFtpPeer::lastEprtArgument() {
  return impl_->Read([](const auto& r) { return r.lastEprt; });
}

int ScriptedFtpPeer::controlConnections() {
  return impl_->Read([](const auto& r) { return r.controlCount; });
}

}  // namespace velkor::test
