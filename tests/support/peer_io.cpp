/*
 * Socket and TLS input and output for test peers, written as calls that seem to block yet end on a
 * deadline or on a stop signal. The sockets are non-blocking: an operation is tried first, and
 * when it cannot go on it polls the socket together with an eventfd that Stop makes readable. An
 * Endpoint carries the descriptor, an optional TLS session that decides between the plain and the
 * TLS path, and bytes received but not yet used. Results come back as an Io value, so callers pass
 * on whatever is not kOk.
 */
#include "support/peer_io.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

namespace velkor::test::detail {

// The old descriptor is closed first, so passing the one already held would leave a closed number
// behind.
void UniqueFd::Reset(int fd) noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string Describe(Io io) {
  switch (io) {
    case Io::kOk: return "ok";
    case Io::kEnd: return "connection closed by the client";
    case Io::kTimeout: return "timed out";
    case Io::kStopped: return "peer stopped";
    case Io::kError: return "connection error";
  }
  return "?";
}

// Reading takes entries off the calling thread's OpenSSL error queue, oldest first, so a second
// call returns an empty string unless something failed in between.
std::string SslErrors() {
  std::string text;
  char buf[256];
  while (const unsigned long e = ERR_get_error()) {
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text;
}

namespace {

// A loopback address of the family asked for (::1, or `ipv4`) at `port`.
socklen_t LoopbackAt(sockaddr_storage* addr, bool ipv6, const std::string& ipv4, uint16_t port) {
  *addr = {};
  if (ipv6) {
    auto* six = reinterpret_cast<sockaddr_in6*>(addr);
    six->sin6_family = AF_INET6;
    six->sin6_addr = in6addr_loopback;
    six->sin6_port = htons(port);
    return sizeof *six;
  }
  auto* four = reinterpret_cast<sockaddr_in*>(addr);
  four->sin_family = AF_INET;
  four->sin_port = htons(port);
  // A length of 0 marks an address that inet_pton cannot parse; BindLoopback turns it into EINVAL.
  return ::inet_pton(AF_INET, ipv4.c_str(), &four->sin_addr) == 1 ? sizeof *four : 0;
}

// `*error`: the errno of a failed socket or bind.
UniqueFd BindLoopback(bool ipv6, const std::string& ipv4, uint16_t port, bool nonBlocking,
                      int* error) {
  UniqueFd fd(::socket(ipv6 ? AF_INET6 : AF_INET,
                       SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0));
  sockaddr_storage addr{};
  const socklen_t len = LoopbackAt(&addr, ipv6, ipv4, port);
  if (!fd.valid() || len == 0 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    *error = len == 0 ? EINVAL : errno;
    return {};
  }
  return fd;
}

// Ports the system picks for one family that the other family's loopback has taken are passed
// over; this many tries find a port free on both on any machine that is not out of ports.
constexpr int kBothFamiliesTries = 50;

}  // namespace

// Binds to port 0 so that the system picks a free port, then reads the number back. With
// otherFamily, the same number is also bound on the other family but not listened on, so a
// connection there is refused. If 40001 is picked for IPv4 and ::1 already has 40001 in use, the
// listener is dropped and another port is tried.
UniqueFd ListenLoopback(uint16_t* port, bool ipv6, const std::string& ipv4, UniqueFd* otherFamily) {
  for (int attempt = 0; attempt < kBothFamiliesTries; ++attempt) {
    int error = 0;
    UniqueFd fd = BindLoopback(ipv6, ipv4, 0, true, &error);
    sockaddr_storage addr{};
    socklen_t len = sizeof addr;
    if (!fd.valid() || ::listen(fd.get(), 8) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return {};
    }
    *port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
    if (otherFamily == nullptr) return fd;
    *otherFamily = BindLoopback(!ipv6, "127.0.0.1", *port, false, &error);
    // A machine without that family has nothing there to meet.
    if (otherFamily->valid() || error != EADDRINUSE) return fd;
  }
  // By now *port holds the last number tried, so only the returned descriptor tells success from
  // failure.
  return {};
}

UniqueFd ListenOnIPv4(const std::string& address, uint16_t port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = htons(port);
  if (!fd.valid() || ::inet_pton(AF_INET, address.c_str(), &four.sin_addr) != 1 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&four), sizeof four) != 0 ||
      ::listen(fd.get(), 8) != 0) {
    return {};
  }
  return fd;
}

PeerIo::PeerIo(std::chrono::milliseconds timeout)
    : timeout_(timeout), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

// Nothing here reads the counter back, so the eventfd stays readable and later waits return
// kStopped as well. An operation that needs no wait can still succeed after this.
void PeerIo::Stop() {
  const uint64_t one = 1;
  if (stop_.valid()) (void)!::write(stop_.get(), &one, sizeof one);
}

Io PeerIo::Wait(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // poll takes a negative timeout as "wait forever", so a deadline already past becomes 0: one
    // last look that still reports a ready socket.
    const auto waitMs = std::clamp<long long>(left, 0, INT_MAX);
    pollfd fds[2] = {{stop_.get(), POLLIN, 0}, {fd, events, 0}};
    // With a negative fd only the stop event is polled, which is how Sleep uses this.
    const int n = ::poll(fds, fd >= 0 ? 2 : 1, static_cast<int>(waitMs));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::kError;
    // Tested before readiness, so a stop wins when both arrive together.
    if (fds[0].revents != 0) return Io::kStopped;
    // Hangups and socket errors count as ready too; the caller's next call on the socket finds out
    // which it was.
    if (n > 0) return Io::kOk;
    return Io::kTimeout;
  }
}

// Fills *readable, in the order of fds, only when the result is kOk; otherwise it is left
// untouched.
Io PeerIo::WaitReadable(const std::vector<int>& fds, std::vector<bool>* readable,
                        Clock::time_point deadline) {
  std::vector<pollfd> polled = {{stop_.get(), POLLIN, 0}};
  for (int fd : fds) polled.push_back({fd, POLLIN, 0});
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    const int n = ::poll(polled.data(), polled.size(),
                         static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Io::kError;
    if (polled[0].revents != 0) return Io::kStopped;
    if (n == 0) return Io::kTimeout;
    readable->assign(fds.size(), false);
    // Entry 0 is the stop event, so fds[i] sits at polled[i + 1].
    for (std::size_t i = 0; i < fds.size(); ++i) (*readable)[i] = polled[i + 1].revents != 0;
    return Io::kOk;
  }
}

Io PeerIo::Sleep(std::chrono::milliseconds period) {
  const Io io = Wait(-1, 0, Clock::now() + period);
  // Running out of time is the success case here; a stop still cuts the sleep short.
  return io == Io::kTimeout ? Io::kOk : io;
}

// Waits for what the TLS library asked for after a call that did not finish.
Io PeerIo::WaitSsl(Endpoint& ep, int result, Clock::time_point deadline) {
  // The TLS library may need to read in order to write and the other way round, so the direction
  // comes from its error code, not from the operation the caller wanted.
  switch (SSL_get_error(ep.ssl.get(), result)) {
    case SSL_ERROR_WANT_READ: return Wait(ep.fd.get(), POLLIN, deadline);
    case SSL_ERROR_WANT_WRITE: return Wait(ep.fd.get(), POLLOUT, deadline);
    case SSL_ERROR_ZERO_RETURN: return Io::kEnd;
    // A client that drops the connection without a TLS close alert ends up here, so it gives
    // kError where a plain connection would give kEnd.
    default: return Io::kError;
  }
}

// The listener has to be non-blocking, or accept4 would wait past both the deadline and a stop. ep
// is changed only once a client has been accepted.
Io PeerIo::Accept(int listener, Endpoint& ep) {
  const auto deadline = Deadline();
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      ep.Close();
      ep.fd.Reset(fd);
      // Without this the kernel may hold back small writes and join them, and bytes sent one at a
      // time would not leave one at a time.
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      return Io::kOk;
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::kError;
    if (const Io io = Wait(listener, POLLIN, deadline); io != Io::kOk) return io;
  }
}

Io PeerIo::Connect(const sockaddr_in& addr, Endpoint& ep) {
  return Connect(reinterpret_cast<const sockaddr*>(&addr), sizeof addr, ep);
}

Io PeerIo::Connect(const sockaddr* addr, socklen_t size, Endpoint& ep) {
  ep.Close();
  ep.fd.Reset(::socket(addr->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!ep.fd.valid()) return Io::kError;
  if (::connect(ep.fd.get(), addr, size) == 0) {
    return Io::kOk;
  }
  if (errno != EINPROGRESS) return Io::kError;
  if (const Io io = Wait(ep.fd.get(), POLLOUT, Deadline()); io != Io::kOk) return io;
  // Writable only means that the attempt is over; SO_ERROR tells whether it succeeded.
  int error = 0;
  socklen_t len = sizeof error;
  if (::getsockopt(ep.fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) {
    return Io::kError;
  }
  return Io::kOk;
}

// Takes the TLS server role whichever side opened the TCP connection. One deadline covers the
// whole handshake.
Io PeerIo::Handshake(SSL_CTX* ctx, Endpoint& ep) {
  ep.ssl.reset(SSL_new(ctx));
  if (!ep.ssl || SSL_set_fd(ep.ssl.get(), ep.fd.get()) != 1) return Io::kError;
  const auto deadline = Deadline();
  for (;;) {
    const int r = SSL_accept(ep.ssl.get());
    if (r == 1) return Io::kOk;
    if (const Io io = WaitSsl(ep, r, deadline); io != Io::kOk) return io;
  }
}

// The handshake runs over memory BIOs: what the TLS library writes goes out a byte at a time,
// what the client sends is fed in as it comes. Once done, the socket takes over.
Io PeerIo::DrippedHandshake(SSL_CTX* ctx, Endpoint& ep, std::chrono::milliseconds drip) {
  ep.ssl.reset(SSL_new(ctx));
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  if (!ep.ssl || in == nullptr || out == nullptr) {
    // Until SSL_set_bio takes them over, both BIOs must be freed here; BIO_free accepts null.
    BIO_free(in);
    BIO_free(out);
    return Io::kError;
  }
  SSL_set_bio(ep.ssl.get(), in, out);
  SSL_set_accept_state(ep.ssl.get());
  const auto deadline = Deadline();
  for (;;) {
    const int r = SSL_do_handshake(ep.ssl.get());
    char buf[4096];
    // Output is sent before the result is looked at, because the call that completes the
    // handshake, or fails with an alert, may have produced bytes too.
    for (int n; (n = BIO_read(out, buf, sizeof buf)) > 0;) {
      if (const Io io = DripRaw(ep.fd.get(), std::string_view(buf, n), drip); io != Io::kOk) {
        return io;
      }
    }
    if (r == 1) break;
    if (SSL_get_error(ep.ssl.get(), r) != SSL_ERROR_WANT_READ) return Io::kError;
    const ssize_t got = ::recv(ep.fd.get(), buf, sizeof buf, 0);
    if (got == 0) return Io::kEnd;
    if (got < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return Io::kError;
      if (const Io io = Wait(ep.fd.get(), POLLIN, deadline); io != Io::kOk) return io;
      continue;
    }
    BIO_write(in, buf, static_cast<int>(got));
  }
  // BIO_NOCLOSE leaves the descriptor owned by ep.fd. Setting the new BIO for both directions also
  // frees the two memory BIOs.
  BIO* socket = BIO_new_socket(ep.fd.get(), BIO_NOCLOSE);
  if (socket == nullptr) return Io::kError;
  SSL_set_bio(ep.ssl.get(), socket, socket);
  return Io::kOk;
}

Io PeerIo::ReadSome(Endpoint& ep, char* buf, size_t cap, size_t* got,
                    Clock::time_point deadline) {
  for (;;) {
    if (ep.ssl) {
      // Read before any poll: the TLS library may already hold decrypted bytes while the socket
      // itself shows nothing to read.
      const int r = SSL_read_ex(ep.ssl.get(), buf, cap, got);
      if (r == 1) return Io::kOk;
      if (const Io io = WaitSsl(ep, r, deadline); io != Io::kOk) return io;
      continue;
    }
    const ssize_t n = ::recv(ep.fd.get(), buf, cap, 0);
    if (n > 0) {
      *got = static_cast<size_t>(n);
      return Io::kOk;
    }
    if (n == 0) return Io::kEnd;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::kError;
    if (const Io io = Wait(ep.fd.get(), POLLIN, deadline); io != Io::kOk) return io;
  }
}

// One deadline spans the whole buffer, and a failure does not tell how much had already gone out.
Io PeerIo::WriteAll(Endpoint& ep, std::string_view bytes) {
  const auto deadline = Deadline();
  while (!bytes.empty()) {
    size_t done = 0;
    if (ep.ssl) {
      // An unfinished TLS write must be repeated with the same data, which holds because bytes
      // only moves forward after a success.
      const int r = SSL_write_ex(ep.ssl.get(), bytes.data(), bytes.size(), &done);
      if (r != 1) {
        if (const Io io = WaitSsl(ep, r, deadline); io != Io::kOk) return io;
        continue;
      }
    } else {
      // MSG_NOSIGNAL makes a write to a closed connection fail with EPIPE instead of raising
      // SIGPIPE in the test process.
      const ssize_t n = ::send(ep.fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return Io::kError;
        if (const Io io = Wait(ep.fd.get(), POLLOUT, deadline); io != Io::kOk) return io;
        continue;
      }
      done = static_cast<size_t>(n);
    }
    bytes.remove_prefix(done);
  }
  return Io::kOk;
}

Io PeerIo::Send(Endpoint& ep, std::string_view bytes, bool byteByByte) {
  if (!byteByByte) return WriteAll(ep, bytes);
  // Over TLS each byte becomes a record of its own: "OK\r\n" goes out as four records, with a
  // pause after each.
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (const Io io = WriteAll(ep, bytes.substr(i, 1)); io != Io::kOk) return io;
    if (const Io io = Sleep(std::chrono::milliseconds(2)); io != Io::kOk) return io;
  }
  return Io::kOk;
}

Io PeerIo::DripRaw(int fd, std::string_view bytes, std::chrono::milliseconds drip) {
  for (const char byte : bytes) {
    for (;;) {
      const ssize_t n = ::send(fd, &byte, 1, MSG_NOSIGNAL);
      if (n == 1) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // Each wait gets a fresh deadline, so a long drip is not cut off by the timeout: 300 bytes
        // at 20 ms take about six seconds.
        if (const Io io = Wait(fd, POLLOUT, Deadline()); io != Io::kOk) return io;
        continue;
      }
      return Io::kError;
    }
    if (const Io io = Sleep(drip); io != Io::kOk) return io;
  }
  return Io::kOk;
}

// Unlike Send byte by byte, this splits the encrypted record itself, so the client cannot decrypt
// anything of it until its last byte has arrived.
Io PeerIo::Drip(Endpoint& ep, std::string_view bytes, std::chrono::milliseconds drip) {
  if (!ep.ssl) return DripRaw(ep.fd.get(), bytes, drip);
  // The record is made into memory, then its bytes go out one by one.
  BIO* memory = BIO_new(BIO_s_mem());
  // SSL_set0_wbio drops the session's reference to the BIO it replaces, so an extra one is taken
  // to keep the socket BIO alive during the swap.
  BIO* socket = SSL_get_wbio(ep.ssl.get());
  if (memory == nullptr || socket == nullptr || BIO_up_ref(socket) != 1) {
    BIO_free(memory);
    return Io::kError;
  }
  SSL_set0_wbio(ep.ssl.get(), memory);
  size_t written = 0;
  const bool ok = SSL_write_ex(ep.ssl.get(), bytes.data(), bytes.size(), &written) == 1;
  std::string record;
  char buf[4096];
  for (int n; (n = BIO_read(memory, buf, sizeof buf)) > 0;) record.append(buf, n);
  SSL_set0_wbio(ep.ssl.get(), socket);  // takes our reference back, frees the memory BIO
  // Looked at only after the socket BIO is back in place, so that a failed write does not leave
  // the session writing into memory.
  if (!ok) return Io::kError;
  return DripRaw(ep.fd.get(), record, drip);
}

Io PeerIo::ReadLine(Endpoint& ep, std::string* line, Clock::time_point deadline) {
  for (;;) {
    // One read may bring several lines. If "A\r\nB\r\n" arrives at once, this call returns "A" and
    // the next returns "B" without touching the socket. A partial line stays in pending, also when
    // the read fails.
    if (const size_t end = ep.pending.find("\r\n"); end != std::string::npos) {
      *line = ep.pending.substr(0, end);
      ep.pending.erase(0, end + 2);
      return Io::kOk;
    }
    char buf[1024];
    size_t got = 0;
    if (const Io io = ReadSome(ep, buf, sizeof buf, &got, deadline); io != Io::kOk) return io;
    ep.pending.append(buf, got);
  }
}

void PeerIo::Finish(Endpoint& ep) {
  if (ep.ssl) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(500);
    for (;;) {
      const int r = SSL_shutdown(ep.ssl.get());
      // 0 means that our close alert is out but the client's has not come, which is enough here.
      // Only a negative result is retried, for half a second at most.
      if (r >= 0 || WaitSsl(ep, r, deadline) != Io::kOk) break;
    }
  }
  ep.Close();
}

void PeerIo::Reset(Endpoint& ep) {
  // Lingering for zero seconds makes close discard unsent data and send a reset, so the client
  // sees a broken connection instead of an orderly end. It must be set before the close.
  const linger hard{1, 0};
  ::setsockopt(ep.fd.get(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  ep.Close();
}

}  // namespace velkor::test::detail
