// The TLS-secured control connection: "AUTH SSL" (or "AUTH TLS") or implicit TLS from the first
// byte, handshake, secure exchanges.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {
constexpr std::size_t kAuthReplyBytes = 512;

std::string TrimLeadingSpace(const std::string& text) {
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  return first == std::string::npos ? std::string() : text.substr(first);
}
}  // namespace

int FtpEngine::OpenSecureSession(const std::string& host, int32_t port, const std::string& user,
                                 const std::string& pass) {
  return Guarded(code::kInternalFailure, [&] {
    StartControlConnection();
    secureControl_ = Socket::CreateTcp();
    if (!secureControl_.IsOpen()) return code::kSecureNoSocket;
    const int wirePort = port & 0xFFFF;
    std::string peerName = host;
    std::vector<SocketAddress> addresses;
    if (IsHostName(host)) {
      peerName = TrimLeadingSpace(host);
      addresses = ControlAddresses(peerName, wirePort);
      if (addresses.empty()) {
        secureControl_.Close();
        return code::kSecureHostUnresolved;
      }
    } else {
      addresses = ControlAddresses(host, wirePort);
    }
    auto fail = [this](int result) {
      controlTls_.reset();
      controlTlsSession_.reset();
      secureControl_.Close();
      return result;
    };
    if (!ConnectAnyWithin(secureControl_, addresses, Deadline::In(waitBound()))) {
      return fail(code::kConnectFailed);
    }
    const int fd = secureControl_.fd();  // another family's address may have needed a new socket
    SetNoDelay(fd);  // a command, or a batch of them, leaves in the write that sends it

    // The greeting is read whole, however late or split it comes, and not judged; without one
    // within TimeOut there is no server to talk to. Implicit TLS sends it through TLS, after
    // the handshake, and has no AUTH exchange.
    const bool implicitTls = sessionKind() == SessionKind::kImplicitTls;
    std::string greeting;
    auto readGreeting = [&](ReplySource source) {
      const int greetingCode = AssembleReply(source, greeting);
      lastReplyText_ += greeting;
      return greetingCode != code::kNoReply;
    };
    // Private data is asked for as "AUTH TLS" asks for it, and its refusal judged the same way.
    const bool judgeProt = implicitTls || sessionKind() == SessionKind::kAuthTls;
    if (!implicitTls) {
      if (!readGreeting(ReplySource::kSecureBeforeTls)) return fail(code::kNoReply);
      const bool authTls = sessionKind() == SessionKind::kAuthTls;
      SendAll(fd, authTls ? "AUTH TLS\r\n" : "AUTH SSL\r\n", Deadline::In(waitBound()));
      std::string buffer(kAuthReplyBytes, '\0');
      IoResult auth = ReceiveSome(fd, buffer.data(), buffer.size(), Deadline::In(waitBound()));
      if (!auth.ok() || ParseReplyCode(std::string_view(buffer.data(), auth.bytes)) != 234) {
        return fail(code::kConnectFailed);
      }
    }

    controlTls_ = MakeClientConnection(controlTlsContext(), fd);
    if (!controlTls_) return fail(code::kConnectFailed);
    SSL_set_app_data(controlTls_.get(), this);
    if (!ExpectPeerName(controlTls_.get(), peerName)) return fail(code::kConnectFailed);
    // The chain is verified against the trust store and must name the host we logged in to.
    if (!Handshake(controlTls_.get(), &lastHandshakeResult_, waitBound())) {
      return fail(code::kConnectFailed);
    }
    if (implicitTls && !readGreeting(ReplySource::kSecureTls)) return fail(code::kNoReply);

    int reply = SendSecureCommand("USER " + user);
    if (reply == 331) reply = SendSecureCommand("PASS " + pass);
    if (reply != 230 && reply != 332) {
      int mapped = MapReplyCode(reply);
      return fail(mapped == code::kOk ? code::kOtherReply : mapped);
    }
    // RFC 4217: protection buffer size 0, then private data connections. "AUTH SSL" implies
    // private data, but asking for it anyway costs two lines and is needed in practice: proftpd
    // otherwise sends RETR data with sendfile(), in clear, past the data connection's TLS.
    // After "AUTH SSL" the answers are not judged; a server that knows neither command still
    // protects the data.
    reply = SendSecureCommand("PBSZ 0");
    if (reply == code::kNoReply) return fail(code::kNoReply);
    reply = SendSecureCommand("PROT P");
    if (reply == code::kNoReply) return fail(code::kNoReply);
    if (judgeProt && reply != 200) {
      int mapped = MapReplyCode(reply);
      return fail(mapped == code::kOk ? code::kOtherReply : mapped);
    }
    return code::kOk;
  });
}

int FtpEngine::SendSecureCommand(std::string_view command) {
  return Guarded(code::kNoReply, [&] {
    if (BreaksCommandLine(command)) return code::kBadArgument;
    SettleOwedReplies();  // the replies of commands sent ahead come first
    if (!controlTls_ || controlOutOfStep_) return code::kNoReply;
    const std::string dropped = TakeUnrequestedBytes(ReplySource::kSecureTls);
    std::string line(command);
    line += "\r\n";
    ArmDeadline(controlTls_.get(), Deadline::In(waitBound()));
    if (SSL_write(controlTls_.get(), line.data(), static_cast<int>(line.size())) <= 0) {
      ERR_clear_error();
    }
    ftpServerResponse_.clear();
    NoteDroppedBytes(dropped);
    return ReadSecureReply();
  });
}

int FtpEngine::ReadSecureReply() { return ReadReplyFrom(ReplySource::kSecureTls); }

int FtpEngine::CloseSecureSession() {
  return Guarded(code::kInternalFailure, [&] {
    lastReplyCode_ = SendSecureCommand("QUIT");
    if (lastReplyCode_ != 221) return code::kLogoutRefused;
    SendCloseNotify(controlTls_.get(), waitBound());
    controlTls_.reset();
    controlTlsSession_.reset();
    secureControl_.Close();
    loggedIn_ = 0;
    return code::kOk;
  });
}

}  // namespace velkor::detail
