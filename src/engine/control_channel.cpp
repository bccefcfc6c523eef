// The plain control connection: connect and greeting, command exchange, reply reader, transcript.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>

#include <cstddef>

#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"
#include "platform/clock.h"

namespace velkor::detail {

namespace {
constexpr Millis kConnectWait{3000};  // fixed; TimeOut does not change it
constexpr int32_t kDefaultTimeOutSeconds = 60;
// No reply of a real server comes near this; a server that streams more is cut off, so that it
// cannot make the host's memory grow without end.
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
// What one receive of the reply reader takes in at most.
constexpr std::size_t kControlReadBytes = 4096;
// Heads what the transcript shows of bytes that came unasked before a command.
constexpr std::string_view kDroppedNote = "(unrequested, dropped)\r\n";
}  // namespace

std::string FtpEngine::TakeUnrequestedBytes(ReplySource source) {
  std::string dropped;
  if (controlOutOfStep_) return dropped;
  // What the reply reader took in past the last reply comes first.
  dropped.assign(controlInput_, controlInputAt_);
  controlInput_.clear();
  controlInputAt_ = 0;
  if (source == ReplySource::kSecureTls) {
    if (controlTls_) ReadArrived(controlTls_.get(), &dropped, kMaxReplyBytes);
    return dropped;
  }
  // What has arrived already, without waiting: a reply still on its way is not ours to judge.
  char chunk[4096];
  const Deadline now = Deadline::In(Millis(0));
  while (dropped.size() < kMaxReplyBytes) {
    const IoResult got = ReceiveSome(plainControl_.fd(), chunk, sizeof chunk, now);
    if (!got.ok() || got.bytes == 0) break;
    dropped.append(chunk, got.bytes);
  }
  return dropped;
}

void FtpEngine::NoteDroppedBytes(const std::string& dropped) {
  if (dropped.empty()) return;
  ftpServerResponse_ += kDroppedNote;
  ftpServerResponse_ += dropped;
  if (dropped.size() < 2 || dropped.compare(dropped.size() - 2, 2, "\r\n") != 0) {
    ftpServerResponse_ += "\r\n";
  }
  ftpServerResponse_ += "\r\n";
}

FtpEngine::FtpEngine() = default;

SSL_CTX* FtpEngine::controlTlsContext() {
  if (!controlTlsContext_) {
    controlTlsContext_ = MakeClientContext();
    if (controlTlsContext_) {
      // Keep the control connection's newest session so data connections can resume it.
      SSL_CTX_set_session_cache_mode(controlTlsContext_.get(),
                                     SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
      SSL_CTX_sess_set_new_cb(controlTlsContext_.get(), &FtpEngine::OnNewControlSession);
    }
  }
  return controlTlsContext_.get();
}

SSL_CTX* FtpEngine::dataTlsContext() {
  if (!dataTlsContext_) dataTlsContext_ = MakeClientContext();
  return dataTlsContext_.get();
}

FtpEngine::~FtpEngine() = default;  // sends nothing; sockets and TLS objects close with it

int FtpEngine::OnNewControlSession(SSL* ssl, SSL_SESSION* session) {
  auto* engine = static_cast<FtpEngine*>(SSL_get_app_data(ssl));
  if (engine == nullptr) return 0;
  engine->controlTlsSession_.reset(session);
  return 1;  // we keep the reference
}

SessionKind FtpEngine::sessionKind() const {
  if (sessionKind_) return *sessionKind_;
  switch (settings.SecureFTP) {
    case 1: return SessionKind::kAuthSsl;
    case 2: return SessionKind::kAuthTls;
    case 3: return SessionKind::kImplicitTls;
    default: return SessionKind::kPlain;
  }
}

Millis FtpEngine::waitBound() const {
  int64_t seconds = settings.TimeOut > 0 ? settings.TimeOut : kDefaultTimeOutSeconds;
  return Millis(seconds * 1000);
}

int FtpEngine::controlFd() const {
  return isSecure() ? secureControl_.fd() : plainControl_.fd();
}

bool FtpEngine::IsHostName(std::string_view host) {
  if (host.size() < 7 || host.size() > 15) return true;
  for (char c : host) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return host.find('.') == std::string_view::npos;
}

std::vector<SocketAddress> FtpEngine::ControlAddresses(const std::string& host, int port) {
  if (IsHostName(host)) return ResolveAll(host, port);
  // A dotted text is read as it always was; "::ffff:10.0.0.5" looks dotted too.
  std::optional<SocketAddress> literal = ParseAddress(host, port);
  if (!literal) return {};
  return {*literal};
}

int FtpEngine::ConnectControl(const std::string& host, int32_t port) {
  return Guarded(code::kConnectFailed, [&] {
    StartControlConnection();
    plainControl_ = Socket::CreateTcp();
    if (!plainControl_.IsOpen()) return code::kConnectFailed;
    if (!SetNonBlocking(plainControl_.fd(), true)) {
      plainControl_.Close();
      return code::kConnectFailed;
    }
    const int wirePort = port & 0xFFFF;
    // Every address of the host is tried, all within the one connect wait.
    if (!ConnectAnyWithin(plainControl_, ControlAddresses(host, wirePort),
                          Deadline::In(kConnectWait))) {
      plainControl_.Close();
      return code::kConnectFailed;
    }
    // A command, or a batch of them, leaves in the write that sends it.
    SetNoDelay(plainControl_.fd());
    lastReplyCode_ = ReadReply();
    if (lastReplyCode_ != 220) {
      plainControl_.Close();
      return code::kConnectFailed;
    }
    return code::kOk;
  });
}

int FtpEngine::SendCommand(std::string_view command) {
  return Guarded(code::kNoReply, [&] {
    if (BreaksCommandLine(command)) return code::kBadArgument;
    SettleOwedReplies();  // the replies of commands sent ahead come first
    if (controlOutOfStep_) return code::kNoReply;
    // A reply nobody asked for ("200 ok", then "200 extra") would be read as this command's
    // answer, and every later one as the answer to the command before it.
    const std::string dropped = TakeUnrequestedBytes(ReplySource::kPlain);
    std::string line(command);
    line += "\r\n";
    // A broken connection shows up when the reply is read.
    SendAll(plainControl_.fd(), line, Deadline::In(waitBound()));
    ftpServerResponse_.clear();
    NoteDroppedBytes(dropped);
    if (IsPasswordCommand(command)) {
      ftpServerResponse_ += "PASS ***\r\n";  // the password never enters the transcript
    } else {
      ftpServerResponse_ += line;
    }
    ftpServerResponse_ += "\r\n";
    return ReadReply();
  });
}

int FtpEngine::ReadReply() { return ReadReplyFrom(ReplySource::kPlain); }

void FtpEngine::StartControlConnection() {
  controlOutOfStep_ = false;
  controlInput_.clear();
  controlInputAt_ = 0;
  owed_.clear();
  droppedBeforeBatch_.clear();
  knownFolder_.reset();
  lastPwdText_.clear();
  preparedListener_.reset();
}

// The reader takes in what has arrived, up to a chunk, and keeps what follows the reply for the
// next one: several replies of a pipelined batch cost one receive, not one per byte.
bool FtpEngine::ReceiveControlInput(ReplySource source, const Deadline& deadline) {
  controlInput_.clear();
  controlInputAt_ = 0;
  char chunk[kControlReadBytes];
  if (source == ReplySource::kSecureTls) {
    if (!controlTls_) return false;
    const int n = SSL_read(controlTls_.get(), chunk, sizeof chunk);
    if (n <= 0) {
      ERR_clear_error();
      return false;
    }
    controlInput_.assign(chunk, static_cast<std::size_t>(n));
    return true;
  }
  // Before TLS, one byte per receive: the handshake that follows the greeting reads the socket
  // itself and must find every byte the server sent after it.
  const bool beforeTls = source == ReplySource::kSecureBeforeTls;
  IoResult r = ReceiveSome(beforeTls ? secureControl_.fd() : plainControl_.fd(), chunk,
                           beforeTls ? 1 : sizeof chunk, deadline);
  if (!r.ok()) return false;
  controlInput_.assign(chunk, r.bytes);
  return true;
}

// Nothing after the reply's last line end is taken as part of it.
int FtpEngine::AssembleReply(ReplySource source, std::string& text) {
  text.clear();
  if (controlOutOfStep_) return code::kNoReply;
  const int reply = AssembleReplyLines(source, text);
  if (reply == code::kNoReply) controlOutOfStep_ = true;
  return reply;
}

int FtpEngine::AssembleReplyLines(ReplySource source, std::string& text) {
  std::string line;
  bool firstLine = true;
  // TimeOut is read here, at each reply: changing it takes effect at the next wait.
  Deadline wholeReply = Deadline::In(waitBound());
  // Through TLS the deadline is the BIO's too: a record dripped a byte at a time cannot hold
  // one SSL_read past it.
  if (source == ReplySource::kSecureTls) ArmDeadline(controlTls_.get(), wholeReply);
  for (;;) {
    if (controlInputAt_ == controlInput_.size() &&
        (wholeReply.Expired() || !ReceiveControlInput(source, wholeReply))) {
      return code::kNoReply;
    }
    // What has arrived, up to and with the next LF, is taken at once.
    const std::size_t lf = controlInput_.find('\n', controlInputAt_);
    const std::size_t end = lf == std::string::npos ? controlInput_.size() : lf + 1;
    line.append(controlInput_, controlInputAt_, end - controlInputAt_);
    controlInputAt_ = end;
    if (text.size() + line.size() > kMaxReplyBytes) return code::kNoReply;
    if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) continue;
    text += line;
    // Not a reply: it would read as code 5 or 0. What follows cannot be trusted either.
    if (firstLine && !HasReplyCode(line)) return code::kNoReply;
    if (IsLastReplyLine(text, line, firstLine)) break;
    firstLine = false;
    line.clear();
  }
  return ParseReplyCode(text);
}

int FtpEngine::ReadReplyFrom(ReplySource source) {
  return Guarded(code::kNoReply, [&] {
    if (AssembleReply(source, lastReplyText_) == code::kNoReply) return code::kNoReply;
    if (source == ReplySource::kPlain) {
      ftpServerResponse_ += lastReplyText_;
      ftpServerResponse_ += "\r\n";
    }
    lastReplyCode_ = ParseReplyCode(lastReplyText_);
    lastReplyMessage_ = ReplyMessage(lastReplyText_);
    return lastReplyCode_;
  });
}

int FtpEngine::ReadSessionReply() { return isSecure() ? ReadSecureReply() : ReadReply(); }

bool FtpEngine::ReplyArrivesWithin(Millis wait) {
  if (controlOutOfStep_) return false;
  if (controlInputAt_ < controlInput_.size()) return true;
  if (isSecure() && controlTls_ && SSL_pending(controlTls_.get()) > 0) return true;
  const int fd = controlFd();
  return fd >= 0 && WaitReady(fd, POLLIN, Deadline::In(wait)) == IoStatus::kOk;
}

int FtpEngine::StartResponseTimer() {
  responseTime_.clear();
  responseStart_ = WallClockSeconds();
  return code::kOk;
}

void FtpEngine::StopResponseTimer() {
  // A 32-bit count of seconds: ResponseTime's fields are formatted from it, and it covers any
  // session's length.
  auto elapsed = static_cast<int32_t>(WallClockSeconds() - responseStart_);
  responseTime_ = FormatResponseTime(elapsed);
}

}  // namespace velkor::detail
