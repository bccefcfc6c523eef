// The scripted peer is the ground truth of the wire tests, so it is checked here with raw
// sockets and a bare OpenSSL client, never with the product's own client code.
#include "support/scripted_ftp_peer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "support/test_pki.h"

namespace velkor::test {
namespace {

// Runs the scripted FTP peer against a plain client on the loopback interface and compares both
// ends: the bytes the client reads, and the commands, data and failure text the peer has recorded.
// A script is a list of steps, each with an expected command, a reply and possibly an action such
// as opening a data connection or starting TLS. RawConn serves as the client end of control and
// data connections alike, and StartTls switches an open one from plain bytes to TLS. In the
// passive tests the client connects to the announced port first, then sends the transfer command,
// reads the 150 line and only then moves data.
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
  void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
};
// T selects the overload of the deleter, so this works for the three OpenSSL types above and fails
// to compile for others.
template <typename T>
using Owned = std::unique_ptr<T, SslDeleter>;

PeerTls ServerCert() {
  const TestPki& pki = GetTestPki();
  return {pki.certFile, pki.keyFile};
}

// A blocking client connection whose every read and write gives up after a few seconds.
class RawConn {
 public:
  RawConn() = default;
  // Takes ownership of the descriptor. A read that times out fails with EAGAIN, so a stuck
  // exchange fails the test instead of hanging it. Connect() builds the object before it calls
  // connect, so on Linux the send timeout limits that call too.
  explicit RawConn(int fd) : fd_(fd) {
    const timeval bound{5, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
  }
  // The source is left with -1, otherwise both destructors would close the same descriptor.
  RawConn(RawConn&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), ssl_(std::move(other.ssl_)) {}
  // The SSL object goes first because it still refers to the socket; SSL_set_fd does not hand over
  // the descriptor, so it is closed here. SSL_free sends no close_notify: without an earlier
  // EndTls() the other end sees a bare FIN.
  ~RawConn() {
    ssl_.reset();
    if (fd_ >= 0) ::close(fd_);
  }

  static RawConn Connect(uint16_t port) {
    RawConn conn(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in addr = Loopback(port);
    // ADD_FAILURE records the error and carries on, since the ASSERT macros cannot be used in a
    // function that returns a value. The caller gets an unconnected object.
    if (::connect(conn.fd_, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
      ADD_FAILURE() << "connect to 127.0.0.1:" << port << ": " << std::strerror(errno);
    }
    return conn;
  }

  // Port 0 is valid for binding and lets the kernel pick a free port, which the active-mode test
  // uses.
  static sockaddr_in Loopback(uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port);
    return addr;
  }

  // The whole text must go out in one call; a short count is a failure, not a reason to retry. The
  // ASSERT leaves only this function, so the calling test continues unless it checks for fatal
  // failures.
  void Send(std::string_view bytes) {
    if (ssl_) {
      ASSERT_EQ(SSL_write(ssl_.get(), bytes.data(), static_cast<int>(bytes.size())),
                static_cast<int>(bytes.size()));
    } else {
      // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error instead of a SIGPIPE
      // that would end the test program.
      ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                static_cast<ssize_t>(bytes.size()));
    }
  }
  void SendLine(std::string_view line) { Send(std::string(line) + "\r\n"); }

  // Up to `n` bytes; fewer when the peer closes, resets or stays quiet. `error` gets errno
  // of a failed read (0 after an orderly end).
  std::string Read(size_t n, int* error = nullptr) {
    std::string out;
    // TCP may deliver a reply in pieces, hence the loop. Each request is capped at what is still
    // missing, so bytes beyond n stay unread for the next call. With npos the loop ends only when
    // a read returns no data.
    while (out.size() < n) {
      char buf[4096];
      const size_t want = std::min(sizeof buf, n - out.size());
      const ssize_t got = ssl_ ? SSL_read(ssl_.get(), buf, static_cast<int>(want))
                               : ::recv(fd_, buf, want, 0);
      if (got <= 0) {
        // Over TLS only a close_notify is an orderly end; a bare FIN counts as EPROTO.
        const bool clean = ssl_ ? SSL_get_error(ssl_.get(), static_cast<int>(got)) ==
                                      SSL_ERROR_ZERO_RETURN
                                : got == 0;
        // A plain timeout shows up as EAGAIN and a reset as ECONNRESET, while over TLS every
        // failure becomes EPROTO. When all n bytes arrive, *error is left untouched.
        if (error) *error = clean ? 0 : (ssl_ ? EPROTO : errno);
        break;
      }
      out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }
  std::string ReadAll(int* error = nullptr) { return Read(std::string::npos, error); }
  // Reads byte by byte so that nothing after the CRLF is consumed; a larger read could swallow the
  // start of the next reply. On a close or timeout it returns the partial line, which then fails
  // the caller's comparison.
  std::string ReadLine() {
    std::string line;
    while (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) {
      const std::string byte = Read(1);
      if (byte.empty()) break;
      line += byte;
    }
    return line;
  }
  // A close also makes the socket readable, so true means that the connection is open and nothing
  // has arrived. It looks at the socket only and would miss bytes already buffered inside an SSL
  // object.
  bool QuietFor(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 0;
  }

  // The handshake runs on the same socket, so the plain reply before it must have been read to its
  // end. A session to resume has to be set before SSL_connect. Callers wrap this in
  // ASSERT_NO_FATAL_FAILURE because the ASSERT here returns from this method alone.
  void StartTls(SSL_CTX* ctx, SSL_SESSION* resume = nullptr) {
    ssl_.reset(SSL_new(ctx));
    SSL_set_fd(ssl_.get(), fd_);
    if (resume) SSL_set_session(ssl_.get(), resume);
    ASSERT_EQ(SSL_connect(ssl_.get()), 1);
  }
  // A single SSL_shutdown sends close_notify without waiting for the other side's; the socket
  // itself is closed by the destructor.
  void EndTls() {
    if (ssl_) SSL_shutdown(ssl_.get());
  }
  SSL* ssl() const { return ssl_.get(); }
  int fd() const { return fd_; }

 private:
  int fd_ = -1;
  Owned<SSL> ssl_;
};

// Connects to the port that a "227 ... (h1,h2,h3,h4,p1,p2)" reply announces.
RawConn ConnectPassive(const std::string& reply) {
  unsigned h1, h2, h3, h4, p1, p2;
  const size_t open = reply.find('(');
  if (open == std::string::npos ||
      std::sscanf(reply.c_str() + open, "(%u,%u,%u,%u,%u,%u)", &h1, &h2, &h3, &h4, &p1, &p2) != 6) {
    ADD_FAILURE() << "no address in " << reply;
    return {};
  }
  // Packs the four numbers into one for a single comparison: 127,0,0,1 gives 127 * 1000000 + 1 =
  // 127000001.
  EXPECT_EQ(h1 * 1000000 + h2 * 10000 + h3 * 100 + h4, 127000001u) << reply;
  // The port comes as high and low byte: 195,80 means 195 * 256 + 80 = 50000.
  return RawConn::Connect(static_cast<uint16_t>(p1 * 256 + p2));
}

// --- control-connection cases ------------------------------------------------------------

enum class Then { kReply, kReplyThenEnd, kSilence };
// One turn of the client. After the reply, kReplyThenEnd requires an orderly close with no further
// bytes, kSilence requires a quiet but open connection, and kReply checks nothing more.
struct Exchange {
  std::string send;   // "" = send nothing, only read
  std::string reply;  // bytes the client must read next
  Then then = Then::kReply;
};
// `received` holds the commands without their CRLF. `failureHas` is a part of the expected failure
// text; when empty, the peer must report no failure at all.
struct ControlCase {
  const char* name;
  std::vector<PeerStep> script;
  std::vector<Exchange> client;
  std::vector<std::string> received;
  bool completed;
  std::string failureHas;
};

class ScriptedPeerControl : public testing::TestWithParam<ControlCase> {};

TEST_P(ScriptedPeerControl, AnswersAndRecords) {
  const ControlCase& c = GetParam();
  ScriptedFtpPeer peer(c.script);
  {
    // The inner scope closes the connection before the peer is asked for its results;
    // ClientHangsUpMidScript depends on this hang-up.
    RawConn conn = RawConn::Connect(peer.port());
    for (const Exchange& x : c.client) {
      if (!x.send.empty()) conn.SendLine(x.send);
      // Reads just as many bytes as expected, so surplus ones surface in the next turn or in the
      // check below. For an empty reply it returns at once, and in the silence case QuietFor does
      // the real work.
      EXPECT_EQ(conn.Read(x.reply.size()), x.reply) << "after '" << x.send << "'";
      if (x.then == Then::kReplyThenEnd) {
        EXPECT_EQ(conn.ReadAll(), "");
      } else if (x.then == Then::kSilence) {
        EXPECT_TRUE(conn.QuietFor(300));
      }
    }
  }  // the client hangs up
  EXPECT_EQ(peer.Received(), c.received);
  EXPECT_EQ(peer.Completed(), c.completed) << peer.Failure();
  if (c.failureHas.empty()) {
    EXPECT_EQ(peer.Failure(), "");
  } else {
    EXPECT_NE(peer.Failure().find(c.failureHas), std::string::npos) << peer.Failure();
  }
}

// An empty command means that the peer sends the reply without waiting for the client.
const PeerStep kGreeting{"", "220 ready\r\n"};

// Once a script is used up, the peer still answers: NOOP gets 200, SYST gets 500, QUIT gets 221
// and a close, and the run counts as completed. A wrong command inside the script instead gets 599
// and is reported. "PASS *" shows the wildcard, which accepts "PASS s3cret".
INSTANTIATE_TEST_SUITE_P(
    Cases, ScriptedPeerControl,
    testing::Values(
        ControlCase{"LoginThenAnswersAfterScript",
                    {{"", "220-Hello\r\n220 Ready\r\n", PeerAction::kNone, "", false, 0, true},
                     {"USER anna", "331 Password\r\n"},
                     {"PASS *", "230 In\r\n"}},
                    {{"", "220-Hello\r\n220 Ready\r\n"},
                     {"USER anna", "331 Password\r\n"},
                     {"PASS s3cret", "230 In\r\n"},
                     {"NOOP", "200 OK\r\n"},
                     {"SYST", "500 unexpected\r\n"},
                     {"QUIT", "221 Bye\r\n", Then::kReplyThenEnd}},
                    {"USER anna", "PASS s3cret", "NOOP", "SYST", "QUIT"},
                    true,
                    ""},
        ControlCase{"MismatchIsAnsweredAndReported",
                    {kGreeting, {"USER anna", "331 Password\r\n"}, {"PASS x", "230 In\r\n"}},
                    {{"", "220 ready\r\n"}, {"USER bob", "599 unexpected\r\n"}},
                    {"USER bob"},
                    false,
                    "expected 'USER anna', received 'USER bob'"},
        ControlCase{"CloseMidReply",
                    {{"", "220-partial", PeerAction::kClose}},
                    {{"", "220-partial", Then::kReplyThenEnd}},
                    {},
                    true,
                    ""},
        ControlCase{"SilenceAfterUser",
                    {kGreeting, {"USER anna", "", PeerAction::kStaySilent}},
                    {{"", "220 ready\r\n"}, {"USER anna", "", Then::kSilence}},
                    {"USER anna"},
                    true,
                    ""},
        ControlCase{"ClientHangsUpMidScript",
                    {kGreeting, {"USER anna", "331 Password\r\n"}},
                    {{"", "220 ready\r\n"}},
                    {},
                    false,
                    "connection closed by the client while waiting for 'USER anna'"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, SecondControlConnectionForRelogin) {
  ScriptedFtpPeer peer({kGreeting,
                        {"QUIT", "221 Bye\r\n", PeerAction::kClose},
                        {"", "220 again\r\n", PeerAction::kAcceptControl},
                        {"USER anna", "331 Password\r\n"}});
  {
    RawConn first = RawConn::Connect(peer.port());
    EXPECT_EQ(first.ReadLine(), "220 ready\r\n");
    first.SendLine("QUIT");
    // ReadAll returns only once the connection ends, so this checks the kClose action as well as
    // the reply.
    EXPECT_EQ(first.ReadAll(), "221 Bye\r\n");
  }
  RawConn second = RawConn::Connect(peer.port());
  EXPECT_EQ(second.ReadLine(), "220 again\r\n");
  second.SendLine("USER anna");
  EXPECT_EQ(second.ReadLine(), "331 Password\r\n");
  EXPECT_EQ(peer.Received(), (std::vector<std::string>{"QUIT", "USER anna"}));
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  EXPECT_EQ(peer.controlConnections(), 2);
}

// --- data connections --------------------------------------------------------------------

std::string Pattern(size_t size) {
  // 7 * i alone would repeat every 256 bytes; i / 251 shifts it. Index 0 gives 0 but index 256
  // gives 1792 + 1 = 1793, which is 1 as a byte, so a lost or swapped block shows up.
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
  return out;
}

TEST(ScriptedPeer, PassiveRetrieveSendsDataThenFinalReply) {
  const std::string payload = Pattern(3 << 20);  // larger than any socket buffer
  ScriptedFtpPeer peer({kGreeting,
                        {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive},
                        {"RETR big.bin", "150 Opening\r\n", PeerAction::kSendData, payload},
                        {"", "226 Done\r\n"}});
  RawConn conn = RawConn::Connect(peer.port());
  conn.ReadLine();
  conn.SendLine("PASV");
  const std::string pasv = conn.ReadLine();
  RawConn data = ConnectPassive(pasv);
  conn.SendLine("RETR big.bin");
  EXPECT_EQ(conn.ReadLine(), "150 Opening\r\n");
  // Starts at -1 so that the 0 checked below must have been written by Read.
  int error = -1;
  // EXPECT_TRUE keeps a mismatch from printing two strings of 3 MiB each.
  EXPECT_TRUE(data.ReadAll(&error) == payload);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(conn.ReadLine(), "226 Done\r\n");
  conn.SendLine("QUIT");
  EXPECT_EQ(conn.ReadLine(), "221 Bye\r\n");
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

TEST(ScriptedPeer, ActiveStoreConnectsBackAndRecordsData) {
  // RawConn is used here just to own the listening socket and close it at the end.
  RawConn listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr = RawConn::Loopback(0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener.fd(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.fd(), 1), 0);
  // The bind asked for port 0, so the port the kernel chose has to be read back before it can go
  // into the PORT command.
  ASSERT_EQ(::getsockname(listener.fd(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const uint16_t port = ntohs(addr.sin_port);
  const std::string portArg = "127,0,0,1," + std::to_string(port / 256) + "," +
                              std::to_string(port % 256);

  ScriptedFtpPeer peer({kGreeting,
                        {"PORT *", "200 PORT ok\r\n"},
                        {"STOR up.txt", "150 Go\r\n", PeerAction::kReceiveData},
                        {"", "226 Stored\r\n"}});
  RawConn conn = RawConn::Connect(peer.port());
  conn.ReadLine();
  conn.SendLine("PORT " + portArg);
  EXPECT_EQ(conn.ReadLine(), "200 PORT ok\r\n");
  conn.SendLine("STOR up.txt");
  EXPECT_EQ(conn.ReadLine(), "150 Go\r\n");
  // The peer can connect before accept is called because the listening socket queues it; poll
  // limits the wait to five seconds.
  pollfd p{listener.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 5000), 1) << "the peer did not connect back";
  {
    // Closing this connection at the end of the scope marks the end of the upload, so the peer can
    // go on to its 226 reply.
    RawConn data(::accept(listener.fd(), nullptr, nullptr));
    data.Send("line one\r\nline two\r\n");
  }
  EXPECT_EQ(conn.ReadLine(), "226 Stored\r\n");
  EXPECT_EQ(peer.ReceivedData(), "line one\r\nline two\r\n");
  EXPECT_EQ(peer.lastPortArgument(), portArg);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

TEST(ScriptedPeer, ResetDataGivesConnectionReset) {
  ScriptedFtpPeer peer({kGreeting,
                        {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive},
                        {"RETR f", "150 Opening\r\n", PeerAction::kResetData, "partial"}});
  RawConn conn = RawConn::Connect(peer.port());
  conn.ReadLine();
  conn.SendLine("PASV");
  RawConn data = ConnectPassive(conn.ReadLine());
  conn.SendLine("RETR f");
  EXPECT_EQ(conn.ReadLine(), "150 Opening\r\n");
  int error = 0;
  // The text read is ignored on purpose: a reset may discard "partial" before the client sees it,
  // so only the error code is dependable.
  data.ReadAll(&error);
  EXPECT_EQ(error, ECONNRESET);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// Neither PASV nor PORT comes first, so there is nowhere to send the data. The 150 line still
// arrives, because the reply goes out before the action runs.
TEST(ScriptedPeer, DataActionWithoutDataAddressFails) {
  ScriptedFtpPeer peer({kGreeting, {"RETR f", "150 Opening\r\n", PeerAction::kSendData, "x"}});
  RawConn conn = RawConn::Connect(peer.port());
  conn.ReadLine();
  conn.SendLine("RETR f");
  EXPECT_EQ(conn.ReadLine(), "150 Opening\r\n");
  EXPECT_FALSE(peer.Completed());
  EXPECT_NE(peer.Failure().find("no passive listener and no usable PORT address"),
            std::string::npos)
      << peer.Failure();
}

// --- TLS ---------------------------------------------------------------------------------

struct TlsCase {
  const char* name;
  int version;  // the client's highest protocol version
  bool resume;  // the client offers the control session on the data connections
};

class ScriptedPeerTls : public testing::TestWithParam<TlsCase> {};

TEST_P(ScriptedPeerTls, SecureControlAndDataConnections) {
  const TlsCase& c = GetParam();
  // The trailing `true` on the transfer steps asks for TLS on the data connection; after AUTH TLS
  // the control replies are encrypted as well.
  ScriptedFtpPeer peer(
      {kGreeting,
       {"AUTH TLS", "234 Go ahead\r\n", PeerAction::kStartTls},
       {"USER anna", "331 Password\r\n"},
       {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive},
       {"RETR f", "150 Opening\r\n", PeerAction::kSendData, "secret bytes", true},
       {"", "226 Done\r\n"},
       {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive},
       {"STOR g", "150 Go\r\n", PeerAction::kReceiveData, "", true},
       {"", "226 Stored\r\n"}},
      ServerCert());
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  // This is only an upper limit; TLS1_2_VERSION keeps the client from negotiating 1.3.
  SSL_CTX_set_max_proto_version(ctx.get(), c.version);
  SSL_CTX_set_session_cache_mode(ctx.get(), SSL_SESS_CACHE_CLIENT);

  RawConn conn = RawConn::Connect(peer.port());
  EXPECT_EQ(conn.ReadLine(), "220 ready\r\n");
  conn.SendLine("AUTH TLS");
  EXPECT_EQ(conn.ReadLine(), "234 Go ahead\r\n");
  ASSERT_NO_FATAL_FAILURE(conn.StartTls(ctx.get()));
  conn.SendLine("USER anna");
  EXPECT_EQ(conn.ReadLine(), "331 Password\r\n");
  // Read after the handshake, so a TLS 1.3 session ticket has arrived by now.
  Owned<SSL_SESSION> session(SSL_get1_session(conn.ssl()));

  conn.SendLine("PASV");
  RawConn download = ConnectPassive(conn.ReadLine());
  conn.SendLine("RETR f");
  EXPECT_EQ(conn.ReadLine(), "150 Opening\r\n");
  // The data handshake waits until 150 has been read, as the peer begins its side of it after that
  // reply.
  ASSERT_NO_FATAL_FAILURE(download.StartTls(ctx.get(), c.resume ? session.get() : nullptr));
  int error = -1;
  EXPECT_EQ(download.ReadAll(&error), "secret bytes");
  EXPECT_EQ(error, 0) << "the download must end with close_notify";
  // OpenSSL's client uses a TLS 1.3 session once; the resumed connection brings a fresh ticket.
  session.reset(SSL_get1_session(download.ssl()));
  EXPECT_EQ(conn.ReadLine(), "226 Done\r\n");

  conn.SendLine("PASV");
  RawConn upload = ConnectPassive(conn.ReadLine());
  conn.SendLine("STOR g");
  EXPECT_EQ(conn.ReadLine(), "150 Go\r\n");
  ASSERT_NO_FATAL_FAILURE(upload.StartTls(ctx.get(), c.resume ? session.get() : nullptr));
  upload.Send("uploaded");
  // The peer needs this close_notify to accept the upload as complete; the next test shows the
  // result without it.
  upload.EndTls();
  EXPECT_EQ(conn.ReadLine(), "226 Stored\r\n");
  conn.SendLine("QUIT");
  EXPECT_EQ(conn.ReadLine(), "221 Bye\r\n");

  EXPECT_EQ(peer.ReceivedData(), "uploaded");
  // The case without resumption matters here: it shows that the peer's flag is not simply true for
  // any TLS data connection.
  EXPECT_EQ(peer.dataResumedSession(), c.resume);
  EXPECT_EQ(peer.Received(), (std::vector<std::string>{"AUTH TLS", "USER anna", "PASV", "RETR f",
                                                       "PASV", "STOR g", "QUIT"}));
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

INSTANTIATE_TEST_SUITE_P(Versions, ScriptedPeerTls,
                         testing::Values(TlsCase{"Tls12Resumed", TLS1_2_VERSION, true},
                                         TlsCase{"Tls13Resumed", TLS1_3_VERSION, true},
                                         TlsCase{"Tls13Fresh", TLS1_3_VERSION, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ScriptedPeer, UploadWithoutCloseNotifyIsReported) {
  ScriptedFtpPeer peer({kGreeting,
                        {"AUTH TLS", "234 Go ahead\r\n", PeerAction::kStartTls},
                        {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive},
                        {"STOR g", "150 Go\r\n", PeerAction::kReceiveData, "", true}},
                       ServerCert());
  Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  RawConn conn = RawConn::Connect(peer.port());
  conn.ReadLine();
  conn.SendLine("AUTH TLS");
  conn.ReadLine();
  ASSERT_NO_FATAL_FAILURE(conn.StartTls(ctx.get()));
  conn.SendLine("PASV");
  {
    // The scope ends without EndTls(), so the destructor closes the socket right after "cut" is
    // sent. To the peer the data could be truncated, and it must report a failure although bytes
    // did arrive.
    RawConn upload = ConnectPassive(conn.ReadLine());
    conn.SendLine("STOR g");
    conn.ReadLine();
    ASSERT_NO_FATAL_FAILURE(upload.StartTls(ctx.get()));
    upload.Send("cut");
  }  // a bare FIN, no close_notify
  EXPECT_FALSE(peer.Completed());
  EXPECT_NE(peer.Failure().find("receiving data"), std::string::npos) << peer.Failure();
}

}  // namespace
}  // namespace velkor::test
