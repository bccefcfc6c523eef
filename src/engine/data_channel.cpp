// The data-channel sequence shared by every transfer: TYPE, PASV or PORT, the operation's
// commands, the transfer command, accept, TLS, the data phase, teardown and the final reply.
#include "engine/data_channel.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <memory>
#include <utility>

#include "common/progress_reporter.h"
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

constexpr int kMinUploadBlock = 10;
constexpr int kListenBacklog = 5;
// How long a cancelled transfer waits for the server's final reply to begin before it sends
// ABOR without it (the reply is one round trip away when the server owes it).
constexpr Millis kCancelReplyGrace{2000};
// After ABOR, a transient failure (4xx: 425, 426, 451) is the cut transfer's own reply, ABOR's
// follows; ABOR's own refusal is permanent (500, 502).
bool IsTransientFailure(int reply) { return reply >= 400 && reply < 500; }
// The data phase moves whole PacketSize blocks, batched up to at least this many bytes per read
// and write: the same bytes, with far fewer system calls and TLS records on both ends.
constexpr std::size_t kIoBatchBytes = 64 * 1024;

std::size_t IoBatchFor(int packetSize) {
  if (packetSize <= 0) return 0;
  const auto block = static_cast<std::size_t>(packetSize);
  return block * ((kIoBatchBytes + block - 1) / block);
}

// "  -12abc" -> -12, as the classic decimal conversion reads it; no digits give 0.
long long DecimalPrefix(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  long long value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = std::min(value * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX));
  }
  return negative ? -value : value;
}

struct FreeDeleter {
  void operator()(char* block) const noexcept { std::free(block); }
};
// The transfer buffer: zero-filled; calloc leaves untouched pages unmapped.
using TransferBuffer = std::unique_ptr<char, FreeDeleter>;

TransferBuffer AllocateBuffer(int size) {
  if (size < 0) return nullptr;
  return TransferBuffer(static_cast<char*>(std::calloc(std::max(size, 1), 1)));
}

// The result for a reply the step does not accept. A positive one ("226" to RETR without a
// "150", "200" to REST) still means the transfer did not start: it must not read as success.
int RefusedStep(int reply) {
  const int mapped = MapReplyCode(reply);
  return mapped == code::kOk ? code::kOtherReply : mapped;
}

std::string TrimLeadingSpace(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? std::string() : text.substr(first);
}

// How a session of one address family asks for its data connections. An IPv4 control connection
// speaks as it always has (PASV and 227, PORT h1,h2,h3,h4,p1,p2); an IPv6 one, whose addresses
// those cannot carry, the extended forms of RFC 2428 (EPSV and 229, EPRT |2|addr|port|). Their
// refusals give the same codes.
struct DataAddressing {
  std::string_view passive;        // the passive request of a plain session
  std::string_view securePassive;  // and of a secure one
  int passiveReply;
  std::optional<PassiveEndpoint> (*parsePassive)(std::string_view replyText);
  std::string_view activeCommand;  // verb and space, before the argument
  std::string (*activeArgument)(const SocketAddress& local, int port);
};

std::string PortArgumentOf(const SocketAddress& local, int port) {
  return BuildPortArgument(local.ToIPv4().value_or(sockaddr_in{}), port);
}

constexpr DataAddressing kIPv4Addressing{"PASV", "PASV ", 227, &ParsePassiveReply, "PORT ",
                                         &PortArgumentOf};
// "EPSV" in every kind of session, with no trailing space: the space of the secure "PASV " is
// what servers of IPv4 secure sessions are used to hearing, and no server expects one after EPSV.
constexpr DataAddressing kIPv6Addressing{"EPSV", "EPSV", 229, &ParseExtendedPassiveReply,
                                         "EPRT ", &BuildExtendedPortArgument};

const DataAddressing& AddressingFor(int controlFd) {
  std::optional<SocketAddress> local = LocalSocketAddress(controlFd);
  return local && local->IsIPv6() ? kIPv6Addressing : kIPv4Addressing;
}

std::string_view PassiveRequest(const DataAddressing& addressing, bool secure,
                                bool passiveWithoutSpace) {
  return secure && !passiveWithoutSpace ? addressing.securePassive : addressing.passive;
}

// A listener on the address the server reaches us by (the control connection's own) and the
// PORT or EPRT command that names it; nullopt when it cannot be made.
std::optional<ActiveListener> ListenForServer(int controlFd) {
  std::optional<SocketAddress> local = LocalSocketAddress(controlFd);
  if (!local) return std::nullopt;
  ActiveListener made{ListenOn(*local, kListenBacklog), {}};
  if (!made.socket.IsOpen()) return std::nullopt;
  std::optional<SocketAddress> listening = LocalSocketAddress(made.socket.fd());
  if (!listening) return std::nullopt;
  const DataAddressing& addressing = AddressingFor(controlFd);
  made.portCommand =
      std::string(addressing.activeCommand) + addressing.activeArgument(*local, listening->port());
  return made;
}

// The data connection of one operation: its socket and, in a secure session, its TLS object.
class DataConnection {
 public:
  explicit DataConnection(Millis bound) : bound_(bound) {}
  DataConnection(const DataConnection&) = delete;
  DataConnection& operator=(const DataConnection&) = delete;
  ~DataConnection() { Close(false); }

  Socket& socket() { return socket_; }
  SslPtr& tls() { return tls_; }
  // The peer reset the connection before it was looked at: once its bytes are read, the end is a
  // failure, as the reset would have reported it.
  void EndsInReset() { endsInReset_ = true; }

  // Bytes received; 0 at the end of the data; -1 on failure (time-out included).
  int64_t Receive(char* buffer, std::size_t size) {
    if (size == 0) return 0;
    if (tls_) {
      int n = SSL_read(tls_.get(), buffer, static_cast<int>(std::min<std::size_t>(size, INT_MAX)));
      if (n <= 0) {
        const int why = SSL_get_error(tls_.get(), n);
        ERR_clear_error();
        return why == SSL_ERROR_ZERO_RETURN ? 0 : -1;  // close_notify is the end of the data
      }
      // Records already received are taken too: one local write for all of them. Whatever
      // fails here shows again on the next read.
      auto got = static_cast<std::size_t>(n);
      while (got < size && SSL_has_pending(tls_.get())) {
        std::size_t more = 0;
        if (SSL_read_ex(tls_.get(), buffer + got, size - got, &more) != 1) {
          ERR_clear_error();
          break;
        }
        got += more;
      }
      return static_cast<int64_t>(got);
    }
    IoResult r = ReceiveSome(socket_.fd(), buffer, size, Deadline::In(bound_));
    if (r.ok()) return static_cast<int64_t>(r.bytes);
    return r.status == IoStatus::kClosed && !endsInReset_ ? 0 : -1;
  }

  // Every byte, each write bounded, or false.
  bool SendAll(const char* data, std::size_t size) {
    while (size > 0) {
      std::size_t sent = 0;
      if (tls_) {
        // Without partial-write mode SSL_write moves the whole chunk or fails.
        int chunk = static_cast<int>(std::min<std::size_t>(size, INT_MAX));
        int n = SSL_write(tls_.get(), data, chunk);
        if (n <= 0) {
          ERR_clear_error();
          return false;
        }
        sent = static_cast<std::size_t>(n);
      } else {
        IoResult r = SendSome(socket_.fd(), data, size, Deadline::In(bound_));
        if (!r.ok()) return false;
        sent = r.bytes;
      }
      data += sent;
      size -= sent;
    }
    return true;
  }

  // Cuts the connection off (a cancelled transfer): no close_notify and a reset instead of a
  // FIN, so the server stops at once and takes the transfer as aborted, not as complete. The
  // TLS object is marked shut down quietly first: freed unshut, it would make the control
  // connection's session unresumable, and servers refuse data connections that do not resume it.
  void Abandon() noexcept {
    if (tls_) {
      SSL_set_quiet_shutdown(tls_.get(), 1);
      SSL_shutdown(tls_.get());
      ERR_clear_error();
      tls_.reset();
    }
    socket_.Abort();
  }

  // Ends the connection: close_notify first on a secure one. After an upload the server's own
  // close is awaited (bounded): closing with its TLS records unread would reset the connection
  // and could throw away the last bytes we sent.
  void Close(bool awaitPeer) noexcept {
    if (tls_) {
      SendCloseNotify(tls_.get(), bound_);
      if (awaitPeer && socket_.IsOpen()) {
        ::shutdown(socket_.fd(), SHUT_WR);
        Deadline deadline = Deadline::In(bound_);
        char sink[4096];
        while (ReceiveSome(socket_.fd(), sink, sizeof sink, deadline).ok()) {
        }
      }
      tls_.reset();
    }
    socket_.Close();
  }

 private:
  Millis bound_;
  Socket socket_;
  SslPtr tls_;
  bool endsInReset_ = false;
};

// One run of the sequence for one operation.
class DataSequence {
 public:
  DataSequence(FtpEngine& engine, DataOperation& operation)
      : engine_(engine),
        operation_(operation),
        secure_(engine.isSecure()),
        addressing_(AddressingFor(engine.controlFd())),
        bound_(engine.waitBound()),
        data_(bound_) {}

  int Run() {
    EngineSettings& settings = engine_.settings;
    if (!FtpEngine::IsModeValid(settings.Mode)) return code::kModeInvalid;
    if (!FtpEngine::IsTypeValid(settings.Type)) return code::kTypeInvalid;
    if (operation_.beforeData) {
      if (int r = operation_.beforeData(); r != code::kOk) return r;
    }
    const bool passive = settings.Mode == 1;
    SendPreparationAhead(passive);
    if (engine_.Exchange(TypeCommand(settings.Type)) != 200) return code::kTypeRefused;
    if (int r = passive ? PreparePassive() : PrepareActive(); r != code::kOk) return r;

    for (const PreparatoryCommand& step : operation_.preparatory) {
      int reply = engine_.Exchange(step.command);
      if (reply == code::kNoReply) return code::kNoReply;
      if (step.acceptedReply != 0 && reply != step.acceptedReply) return RefusedStep(reply);
    }
    if (operation_.beforeTransfer) {
      if (int r = operation_.beforeTransfer(); r != code::kOk) return r;
    }
    if (connecting_) {
      // A download's or listing's command travels while the data connection is still being
      // made: the three servers take RETR and LIST before the passive connection has arrived.
      // An upload's waits for it: they empty or create the remote file as soon as STOR (APPE,
      // STOU) arrives, and a connect that then fails would leave it so.
      if (operation_.direction == DataDirection::kReceive) {
        engine_.SendAhead({operation_.transferCommand});
      }
      const ConnectEnd end = AwaitConnect(data_.socket().fd(), Deadline::In(bound_));
      // Blocking again, as after a connect made at once (a plain session's step below does it
      // for its socket anyway).
      if (end == ConnectEnd::kFailed || (secure_ && !SetNonBlocking(data_.socket().fd(), false))) {
        return code::kPassiveFailed;
      }
      if (end == ConnectEnd::kConnectedThenReset) data_.EndsInReset();
      connecting_ = false;
    }
    int reply = engine_.Exchange(operation_.transferCommand);
    if (reply != 125 && reply != 150) return RefusedStep(reply);
    if (operation_.transferAccepted) operation_.transferAccepted();
    if (operation_.progress.totalFromReply) {
      operation_.progress.total =
          AnnouncedTransferSize(engine_.lastReplyText()).value_or(operation_.progress.total);
    }

    if (!passive) {
      if (int r = AcceptServer(); r != code::kOk) return r;
    }
    if (secure_) {
      if (int r = SecureData(); r != code::kOk) return r;
    } else if (!SetNonBlocking(data_.socket().fd(), false)) {
      return code::kDataSocketFailed;
    }
    if (operation_.afterConnect) {
      if (int r = operation_.afterConnect(); r != code::kOk) {
        // The server has agreed to the transfer and still owes its final reply (226 or 426 once
        // the data connection closes): it is read here, or the next command would take it for
        // its own answer.
        data_.Close(false);
        engine_.ReadSessionReply();
        return r;
      }
    }
    return MoveData();
  }

 private:
  // What waits on no reply goes out at once, in the order the sequence exchanges it: TYPE, the
  // passive request or PORT, the operation's own first commands.
  void SendPreparationAhead(bool passive) {
    std::vector<std::string> batch = engine_.DataPreparationAhead(operation_.passiveWithoutSpace);
    if (batch.empty()) return;
    // PORT names the listener made with it (perhaps with the call's NOOP); one that could not
    // be made fails later, in its place (157).
    if (!passive) {
      if (std::optional<ActiveListener> made = engine_.TakePreparedListener()) {
        listener_ = std::move(made->socket);
        portCommand_ = std::move(made->portCommand);
      }
    }
    if (passive || listener_.IsOpen()) {
      batch.insert(batch.end(), operation_.ahead.begin(), operation_.ahead.end());
    }
    engine_.SendAhead(batch);
  }

  int PreparePassive() {
    const std::string_view request =
        PassiveRequest(addressing_, secure_, operation_.passiveWithoutSpace);
    if (engine_.Exchange(request) != addressing_.passiveReply) return code::kPassiveFailed;
    std::optional<PassiveEndpoint> announced = addressing_.parsePassive(engine_.lastReplyText());
    if (!announced) return code::kInternalFailure;
    // Only the announced port is taken: the data connection goes to the host we are logged in
    // to, whatever address the reply names (NAT'ed servers announce private ones, hostile ones
    // a third host).
    std::optional<SocketAddress> server = PeerSocketAddress(engine_.controlFd());
    if (!server || announced->port <= 0 || announced->port > 0xFFFF) return code::kPassiveFailed;
    data_.socket() = Socket::CreateTcp(server->family());
    if (!data_.socket().IsOpen()) {
      return secure_ ? code::kInternalFailure : code::kDataSocketFailed;
    }
    const SocketAddress target = server->WithPort(announced->port);
    if (engine_.pipelining()) {
      // Made while the next commands travel; awaited before the transfer command's reply.
      connecting_ = StartConnect(data_.socket().fd(), target);
      return connecting_ ? code::kOk : code::kPassiveFailed;
    }
    if (!ConnectWithin(data_.socket().fd(), target, Deadline::In(bound_))) {
      return code::kPassiveFailed;
    }
    return code::kOk;
  }

  int PrepareActive() {
    if (!listener_.IsOpen()) {
      std::optional<ActiveListener> made = ListenForServer(engine_.controlFd());
      if (!made) return code::kActiveFailed;
      listener_ = std::move(made->socket);
      portCommand_ = std::move(made->portCommand);
    }
    if (engine_.Exchange(portCommand_) != 200) return code::kPortRefused;
    return code::kOk;
  }

  int AcceptServer() {
    std::optional<SocketAddress> server = PeerSocketAddress(engine_.controlFd());
    if (!server) return code::kActiveFailed;
    const Deadline deadline = Deadline::In(bound_);
    for (;;) {
      SocketAddress from;
      IoStatus status = IoStatus::kError;
      Socket accepted = AcceptWithin(listener_.fd(), &from, deadline, &status);
      if (!accepted.IsOpen()) return code::kActiveFailed;
      // Anyone else who finds the port is turned away; the wait for the server goes on.
      if (from.SameHost(*server)) {
        data_.socket() = std::move(accepted);
        break;
      }
    }
    listener_.Close();
    return code::kOk;
  }

  int SecureData() {
    SslPtr& tls = data_.tls();
    tls = MakeClientConnection(engine_.dataTlsContext(), data_.socket().fd());
    if (!tls) return code::kInternalFailure;
    // Data records are read ahead: a record's header and body come in one receive, not two.
    SSL_set_read_ahead(tls.get(), 1);
    // The data peer must prove the same name as the control peer did.
    if (!ExpectPeerName(tls.get(), TrimLeadingSpace(engine_.loginHost()))) {
      return code::kInternalFailure;
    }
    // Servers refuse data connections that do not resume the control connection's session
    // ("522 SSL connection failed: session reuse required").
    if (SSL_SESSION* session = engine_.controlTlsSession()) {
      if (SSL_set_session(tls.get(), session) != 1) ERR_clear_error();
    }
    int raw = 0;
    bool ok = Handshake(tls.get(), &raw, bound_);
    engine_.SetLastHandshakeResult(raw);
    if (!ok) {
      tls.reset();  // nothing was agreed: no close_notify
      data_.socket().Close();
      return code::kInternalFailure;
    }
    // The data phase waits for progress: each socket read and write within the bound.
    BoundEachSocketCall(tls.get(), bound_);
    return code::kOk;
  }

  int MoveData() {
    EngineSettings& settings = engine_.settings;
    if (operation_.raisePacketSize && settings.PacketSize < kMinUploadBlock) {
      settings.PacketSize = kMinUploadBlock;
    }
    int packetSize = operation_.blockSize > 0 ? operation_.blockSize : settings.PacketSize;
    // A block of 0 bytes would read nothing (an empty file taken for a whole download) and a
    // negative one allocates nothing (110 with the final reply never read): both use the default.
    if (packetSize < 1) packetSize = kDefaultPacketSize;
    const bool sending = operation_.direction == DataDirection::kSend;
    bool ioFailed = false;
    bool unexpected = false;
    // Told between blocks, never in the middle of one; without a listener each report is a test.
    const TransferProgressSpec& spec = operation_.progress;
    ProgressReporter progress(engine_.transferEvents(), spec.path, spec.total, spec.done);
    bool cancelled = progress.Start();
    if (!cancelled) {
      TransferBuffer buffer;
      const std::size_t block = IoBatchFor(packetSize);
      if (!sending || operation_.produce) {
        buffer = AllocateBuffer(static_cast<int>(block));
        if (!buffer) return code::kInternalFailure;
      }
      if (!sending) {
        for (;;) {
          int64_t n = data_.Receive(buffer.get(), block);
          if (n == 0) break;
          if (n < 0) {
            ioFailed = !operation_.readErrorEndsData;
            break;
          }
          if (!operation_.consume(buffer.get(), static_cast<std::size_t>(n))) {
            unexpected = true;
            break;
          }
          if ((cancelled = progress.Moved(static_cast<std::size_t>(n)))) break;
        }
      } else if (operation_.produce) {
        for (;;) {
          int64_t n = operation_.produce(buffer.get(), block);
          if (n == 0) break;  // a write of nothing would move nothing: the end needs none
          if (n < 0) {
            unexpected = true;
            break;
          }
          // A short write is simply continued; the block is never read twice.
          if (!data_.SendAll(buffer.get(), static_cast<std::size_t>(n))) {
            ioFailed = true;
            break;
          }
          if ((cancelled = progress.Moved(static_cast<std::size_t>(n)))) break;
        }
      } else if (!operation_.text.empty()) {
        ioFailed = !data_.SendAll(operation_.text.data(), operation_.text.size());
        if (!ioFailed) cancelled = progress.Moved(operation_.text.size());
      }
      // The last report, once every byte has moved: a cancel there still stops the transfer
      // before the server's final reply is taken as its success.
      if (!cancelled && !ioFailed && !unexpected) cancelled = progress.Finish();
    }
    if (cancelled) {
      data_.Abandon();
      return CancelTransfer();
    }
    data_.Close(sending && !ioFailed && !unexpected);

    if (unexpected) {
      if (operation_.clearLoginOnUnexpected) engine_.SetLoggedIn(false);
      if (operation_.finalReplyAfterUnexpected) engine_.ReadSessionReply();
      return operation_.finalFailure;
    }
    if (ioFailed) {
      engine_.SetLoggedIn(false);
      return code::kDataIoFailed;
    }
    return engine_.ReadSessionReply() == 226 ? code::kOk : operation_.finalFailure;
  }

  // The host cancelled and the data connection is cut off. The transfer's own final reply comes
  // first (426 when the server saw the cut, 226 when it had sent everything), then "ABOR" and its
  // reply (225 or 226): read in that order, each within the bound, the session stays in step and
  // logged in. A server that had not yet taken the data connection when it was cut ("150 About
  // to open data connection", the connection still in its accept queue) owes no final reply and
  // waits for one that never comes: when none has begun within a short grace, ABOR is sent at
  // once, and a transient failure ahead of ABOR's answer is the transfer's, read too. Whatever they
  // say, the call was cancelled.
  int CancelTransfer() {
    if (engine_.ReplyArrivesWithin(std::min(bound_, kCancelReplyGrace))) {
      if (engine_.ReadSessionReply() != code::kNoReply) engine_.Exchange("ABOR");
      return code::kCancelledByHost;
    }
    const int reply = engine_.Exchange("ABOR");
    if (IsTransientFailure(reply)) engine_.ReadSessionReply();
    return code::kCancelledByHost;
  }

  FtpEngine& engine_;
  DataOperation& operation_;
  const bool secure_;
  const DataAddressing& addressing_;
  const Millis bound_;
  Socket listener_;
  std::string portCommand_;  // "PORT h1,h2,h3,h4,p1,p2" of listener_
  bool connecting_ = false;  // the passive connect has started and is not yet awaited
  DataConnection data_;
};

}  // namespace

std::optional<PassiveEndpoint> ParsePassiveReply(std::string_view replyText) {
  const auto open = replyText.find('(');
  const auto close = replyText.find(')');
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
    return std::nullopt;
  }
  std::string_view inner = replyText.substr(open + 1, close - open - 1);
  auto takeLast = [&inner]() {
    const auto comma = inner.rfind(',');
    if (comma == std::string_view::npos) {
      long long value = DecimalPrefix(inner);
      inner = std::string_view();
      return value;
    }
    long long value = DecimalPrefix(inner.substr(comma + 1));
    inner = inner.substr(0, comma);
    return value;
  };
  const long long low = takeLast();
  const long long high = takeLast();
  PassiveEndpoint endpoint;
  endpoint.address.assign(inner);
  std::replace(endpoint.address.begin(), endpoint.address.end(), ',', '.');
  endpoint.port = static_cast<int>(std::clamp(high * 256 + low, -1LL, 1LL << 20));
  return endpoint;
}

std::string BuildPortArgument(const sockaddr_in& address, int port) {
  std::string text = DottedAddress(address);
  std::replace(text.begin(), text.end(), '.', ',');
  return text + "," + std::to_string(port / 256) + "," + std::to_string(port % 256);
}

std::optional<PassiveEndpoint> ParseExtendedPassiveReply(std::string_view replyText) {
  const auto open = replyText.find('(');
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = replyText.substr(open + 1);
  if (inner.find(')') == std::string_view::npos) return std::nullopt;
  PassiveEndpoint endpoint;  // port 0 until the form is whole
  const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  if (inner.size() < 6) return endpoint;
  const char delimiter = inner[0];
  if (delimiter < '!' || delimiter > '~' || isDigit(delimiter) || inner[1] != delimiter ||
      inner[2] != delimiter) {
    return endpoint;
  }
  std::size_t at = 3;
  long port = 0;
  constexpr std::size_t kMaxDigits = 6;  // enough to tell an overlong port from a real one
  while (at < inner.size() && isDigit(inner[at]) && at < 3 + kMaxDigits) {
    port = port * 10 + (inner[at++] - '0');
  }
  if (at == 3 || at + 1 >= inner.size() || inner[at] != delimiter || inner[at + 1] != ')') {
    return endpoint;
  }
  endpoint.port = static_cast<int>(port);
  return endpoint;
}

std::string BuildExtendedPortArgument(const SocketAddress& address, int port) {
  const char* protocol = address.IsIPv6() ? "2" : "1";
  return std::string("|") + protocol + "|" + address.Text() + "|" + std::to_string(port) + "|";
}

std::optional<int64_t> AnnouncedTransferSize(std::string_view replyText) {
  constexpr std::string_view kUnit = " bytes)";
  for (auto end = replyText.rfind(kUnit); end != std::string_view::npos;
       end = end == 0 ? std::string_view::npos : replyText.rfind(kUnit, end - 1)) {
    const auto open = replyText.rfind('(', end);
    if (open == std::string_view::npos) return std::nullopt;
    const std::string_view digits = replyText.substr(open + 1, end - open - 1);
    constexpr std::size_t kMaxDigits = 18;  // below 2^63
    if (digits.empty() || digits.size() > kMaxDigits ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      continue;
    }
    int64_t value = 0;
    for (char c : digits) value = value * 10 + (c - '0');
    return value;
  }
  return std::nullopt;
}

std::string_view LocalFileName(std::string_view localPath) {
  const auto slash = localPath.rfind('/');
  return slash == std::string_view::npos ? localPath : localPath.substr(slash + 1);
}

std::string_view TypeCommand(int32_t type) { return type == 1 ? "TYPE I" : "TYPE A"; }

std::vector<std::string> FtpEngine::DataPreparationAhead(bool passiveWithoutSpace) {
  if (!CanSendTransferAhead()) return {};
  std::vector<std::string> batch{std::string(TypeCommand(settings.Type))};
  if (settings.Mode == 1) {
    batch.emplace_back(
        PassiveRequest(AddressingFor(controlFd()), isSecure(), passiveWithoutSpace));
    return batch;
  }
  // PORT names a listener that must exist before the command goes out: it is made now and kept
  // for the data sequence.
  if (!preparedListener_) preparedListener_ = ListenForServer(controlFd());
  if (preparedListener_) batch.push_back(preparedListener_->portCommand);
  return batch;
}

std::optional<ActiveListener> FtpEngine::TakePreparedListener() {
  return std::exchange(preparedListener_, std::nullopt);
}

int FtpEngine::RunDataSequence(DataOperation& operation) {
  const int result =
      Guarded(code::kInternalFailure, [&] { return DataSequence(*this, operation).Run(); });
  // A sequence that stopped at a failed step reads what it sent ahead: the session is in step.
  SettleOwedReplies();
  return result;
}

}  // namespace velkor::detail
