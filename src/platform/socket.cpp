/*
 * Wraps the POSIX socket calls so that connecting, accepting and moving bytes end by a Deadline.
 * The I/O functions try without blocking and, when nothing can move yet, go through WaitReady,
 * which polls for what is left of the deadline, then try again. Connecting is split into a start
 * on a non-blocking socket and a wait for its outcome; ConnectAnyWithin runs several such attempts
 * side by side. Descriptors created here are held in a Socket, while functions that take a plain
 * fd leave its ownership with the caller.
 */
#include "platform/socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <utility>

namespace velkor::detail {

// A bound of zero has expired at once, yet ReceiveSome and SendSome still make one attempt with
// it. steady_clock keeps the wait right when the wall clock is set.
Deadline Deadline::In(Millis bound) {
  Deadline d;
  if (bound.count() >= 0) {
    d.bounded_ = true;
    d.end_ = std::chrono::steady_clock::now() + bound;
  }
  return d;
}

bool Deadline::Expired() const {
  return bounded_ && std::chrono::steady_clock::now() >= end_;
}

int Deadline::PollTimeout() const {
  if (!bounded_) return -1;
  // The cast drops the fraction and the + 1 below makes up for it: 1500.7 ms left gives 1501.
  // Capping at INT_MAX - 1 first keeps that addition from overflowing.
  auto left = std::chrono::duration_cast<Millis>(end_ - std::chrono::steady_clock::now());
  if (left.count() <= 0) return 0;
  // poll() counts milliseconds in an int: a longer wait is taken in pieces (WaitReady), never
  // wrapped round to a short one. Round up so that a wait never ends a hair early and spins.
  return static_cast<int>(std::min<long long>(left.count(), INT_MAX - 1) + 1);
}

Deadline Deadline::Sooner(Millis bound) const {
  const Deadline soon = In(bound);
  // The end_ of an unbounded deadline means nothing, so bounded_ is tested first and the new bound
  // is taken.
  return bounded_ && end_ < soon.end_ ? *this : soon;
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Without this test, self-assignment would close the very descriptor it has to keep.
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

Socket Socket::CreateTcp(int family) {
  return Socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
}

void Socket::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Makes a second Close, such as the destructor's, do nothing; by then the number may belong to
    // another open file.
    fd_ = -1;
  }
}

void Socket::Abort() noexcept {
  if (fd_ < 0) return;
  // Lingering switched on with a time of zero makes close() drop unsent data and send the reset.
  const linger reset{1, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  Close();
}

bool SetNonBlocking(int fd, bool nonBlocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return ::fcntl(fd, F_SETFL, flags) == 0;
}

// The timeout is worked out anew on each round from a fixed end, so interruptions and partial
// waits do not lengthen the total.
IoStatus WaitReady(int fd, short events, const Deadline& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    int n = ::poll(&p, 1, deadline.PollTimeout());
    if (n > 0) return IoStatus::kOk;  // ready, or an error/hang-up the next call will report
    if (n == 0 && deadline.Expired()) return IoStatus::kTimedOut;
    if (n == 0) continue;  // one piece of a wait longer than poll() can take
    if (errno != EINTR) return IoStatus::kError;
  }
}

namespace {
bool WouldBlock(int err) { return err == EAGAIN || err == EWOULDBLOCK; }
}  // namespace

// The deadline is consulted only when nothing is there to read, so bytes that have already arrived
// are delivered even after it has passed.
IoResult ReceiveSome(int fd, void* buffer, std::size_t size, const Deadline& deadline) {
  for (;;) {
    // Try first: on a busy data connection the bytes are usually there, which saves a poll per block.
    ssize_t n = ::recv(fd, buffer, size, MSG_DONTWAIT);
    if (n > 0) return {IoStatus::kOk, static_cast<std::size_t>(n)};
    // Zero bytes mean that the peer has ended its stream, except when zero were asked for.
    if (n == 0) return {size == 0 ? IoStatus::kOk : IoStatus::kClosed, 0};
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) return {IoStatus::kError, 0};
    IoStatus w = WaitReady(fd, POLLIN, deadline);
    if (w != IoStatus::kOk) return {w, 0};
  }
}

IoResult SendSome(int fd, const void* data, std::size_t size, const Deadline& deadline) {
  for (;;) {
    ssize_t n = ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // This may be less than `size` when the send buffer is nearly full; SendAll loops for the
    // rest.
    if (n >= 0) return {IoStatus::kOk, static_cast<std::size_t>(n)};
    if (errno == EINTR) continue;
    if (!WouldBlock(errno)) return {IoStatus::kError, 0};
    IoStatus w = WaitReady(fd, POLLOUT, deadline);
    if (w != IoStatus::kOk) return {w, 0};
  }
}

IoResult SendAll(int fd, std::string_view data, const Deadline& deadline) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    IoResult r = SendSome(fd, data.data() + sent, data.size() - sent, deadline);
    if (!r.ok()) return {r.status, sent};
    sent += r.bytes;
  }
  return {IoStatus::kOk, sent};
}

bool ConnectWithin(int fd, const sockaddr_in& address, const Deadline& deadline) {
  return ConnectWithin(fd, SocketAddress(address), deadline);
}

bool ConnectWithin(int fd, const SocketAddress& address, const Deadline& deadline) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return false;
  bool wasBlocking = (flags & O_NONBLOCK) == 0;
  bool connected =
      StartConnect(fd, address) && AwaitConnect(fd, deadline) == ConnectEnd::kConnected;
  // The mode is put back after a failed connect too. If that fails, a connect that succeeded is
  // still reported as failed, because the socket is not in the mode the caller relies on.
  if (wasBlocking && !SetNonBlocking(fd, false)) return false;
  return connected;
}

bool StartConnect(int fd, const SocketAddress& address) {
  if (address.empty() || !SetNonBlocking(fd, true)) return false;
  // An interrupted connect goes on in the background just like one in progress, so both are left
  // for AwaitConnect to finish.
  return ::connect(fd, address.raw(), address.size()) == 0 || errno == EINPROGRESS ||
         errno == EINTR;
}

ConnectEnd AwaitConnect(int fd, const Deadline& deadline) {
  if (WaitReady(fd, POLLOUT, deadline) != IoStatus::kOk) return ConnectEnd::kFailed;
  // A connected socket has a peer, whatever it sent since (its error is left for the reads).
  sockaddr_storage peer{};
  socklen_t peerSize = sizeof peer;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) == 0) {
    return ConnectEnd::kConnected;
  }
  // There is no peer, so the pending error has to tell a refusal from a connection that was made
  // and then lost. Reading SO_ERROR also clears it, which is why the peer is asked for first.
  int err = 0;
  socklen_t len = sizeof err;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return ConnectEnd::kFailed;
  // A refused connect ends with ECONNREFUSED; a reset is what ends a connection that was made.
  return err == ECONNRESET || err == EPIPE ? ConnectEnd::kConnectedThenReset
                                           : ConnectEnd::kFailed;
}

bool SetNoDelay(int fd) {
  const int on = 1;
  return ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) == 0;
}

namespace {
int FamilyOf(int fd) {
  int family = AF_UNSPEC;
  socklen_t len = sizeof family;
  // AF_UNSPEC fits no usable candidate, so a socket whose family cannot be read is not reused.
  if (::getsockopt(fd, SOL_SOCKET, SO_DOMAIN, &family, &len) != 0) return AF_UNSPEC;
  return family;
}
}  // namespace

namespace {

// One connect in progress: its socket (non-blocking) and the candidate it goes to.
struct ConnectAttempt {
  Socket socket;
  std::size_t candidate;
};

enum class Started { kPending, kConnected, kFailed };

Started StartConnect(Socket& socket, const SocketAddress& address) {
  if (!SetNonBlocking(socket.fd(), true)) return Started::kFailed;
  if (::connect(socket.fd(), address.raw(), address.size()) == 0) return Started::kConnected;
  return errno == EINPROGRESS || errno == EINTR ? Started::kPending : Started::kFailed;
}

// Means something only after poll has reported the socket: a connect still in progress has no
// error either.
bool ConnectSucceeded(int fd) {
  int err = 0;
  socklen_t len = sizeof err;
  return ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) == 0 && err == 0;
}

}  // namespace

// If candidate A never answers, A starts at 0 ms and B at 250 ms, and both are then polled
// together; if A is refused at 20 ms, B starts right then. A deadline that has already expired
// means that nothing is tried.
bool ConnectAnyWithin(Socket& socket, const std::vector<SocketAddress>& candidates,
                      const Deadline& deadline) {
  using Clock = std::chrono::steady_clock;
  // Moving the socket out leaves the caller's object closed, so the failing returns below need not
  // close an attempt through it.
  Socket offered = std::move(socket);  // serves the first candidate if its family fits
  std::vector<ConnectAttempt> pending;
  std::size_t next = 0;
  Clock::time_point nextStart = Clock::now();
  auto won = [&](Socket& connected) {
    // An attempt that cannot be switched back to blocking does not count as a win, and `socket`
    // stays closed.
    if (!SetNonBlocking(connected.fd(), false)) return false;
    socket = std::move(connected);
    return true;  // the other attempts close with `pending`
  };
  while (!deadline.Expired()) {
    // The next candidate starts when the ones in progress have had their head start, or at
    // once when none is in progress (the last one was refused).
    if (next < candidates.size() && (pending.empty() || Clock::now() >= nextStart)) {
      const SocketAddress& candidate = candidates[next];
      Socket attempt = next == 0 && offered.IsOpen() && FamilyOf(offered.fd()) == candidate.family()
                           ? std::move(offered)
                           : Socket::CreateTcp(candidate.family());
      const std::size_t index = next++;
      if (!attempt.IsOpen() || candidate.empty()) continue;
      switch (StartConnect(attempt, candidate)) {
        case Started::kConnected:
          if (won(attempt)) return true;
          continue;
        case Started::kPending:
          pending.push_back({std::move(attempt), index});
          nextStart = Clock::now() + kConnectAttemptDelay;
          continue;
        case Started::kFailed:
          continue;
      }
    }
    if (pending.empty()) break;  // every candidate failed
    std::vector<pollfd> polled;
    for (const ConnectAttempt& a : pending) polled.push_back({a.socket.fd(), POLLOUT, 0});
    int timeout = deadline.PollTimeout();
    if (next < candidates.size()) {
      // Wakes for whichever comes first: with 1000 ms of the deadline left and 180 ms until the
      // next start, poll waits 180. Rounding up avoids waking just before the start, and a start
      // already overdue gives 0.
      const auto untilNext = std::chrono::ceil<Millis>(nextStart - Clock::now()).count();
      timeout = static_cast<int>(std::max<long long>(
          0, timeout < 0 ? untilNext : std::min<long long>(timeout, untilNext)));
    }
    const int ready = ::poll(polled.data(), polled.size(), timeout);
    if (ready < 0 && errno != EINTR) break;
    // Runs from the end so that erasing entry i leaves the lower indexes of `polled` and `pending`
    // in step. After an interrupted poll `ready` is negative and the loop is skipped.
    for (std::size_t i = polled.size(); ready > 0 && i-- > 0;) {
      if (polled[i].revents == 0) continue;
      if (ConnectSucceeded(pending[i].socket.fd())) return won(pending[i].socket);
      // Refused or unreachable: the next candidate need not wait for its turn.
      pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
      nextStart = Clock::now();
    }
  }
  socket.Close();
  return false;
}

Socket AcceptWithin(int listenFd, sockaddr_in* peer, const Deadline& deadline, IoStatus* status) {
  SocketAddress from;
  Socket accepted = AcceptWithin(listenFd, &from, deadline, status);
  // An IPv4-mapped peer is given as plain IPv4; a true IPv6 peer does not fit this record and
  // gives a zeroed one.
  if (accepted.IsOpen() && peer != nullptr) {
    *peer = from.ToIPv4().value_or(sockaddr_in{});
  }
  return accepted;
}

Socket AcceptWithin(int listenFd, SocketAddress* peer, const Deadline& deadline,
                    IoStatus* status) {
  for (;;) {
    IoStatus w = WaitReady(listenFd, POLLIN, deadline);
    if (w != IoStatus::kOk) {
      if (status) *status = w;
      return Socket();
    }
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&from), &len,
                       SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
      // Back to blocking: the caller decides the mode, and our I/O calls bound themselves.
      SetNonBlocking(fd, false);
      if (peer) *peer = SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&from), len);
      if (status) *status = IoStatus::kOk;
      return Socket(fd);
    }
    // The call was interrupted or the waiting connection went away: wait for another one within
    // the same deadline.
    if (errno == EINTR || WouldBlock(errno) || errno == ECONNABORTED) continue;
    if (status) *status = IoStatus::kError;
    return Socket();
  }
}

Socket ListenOn(const SocketAddress& local, int backlog) {
  if (local.empty()) return Socket();
  Socket listener = Socket::CreateTcp(local.family());
  if (!listener.IsOpen()) return listener;
  // A port in `local` is ignored: port 0 asks the system to choose, and LocalSocketAddress can
  // then tell which one it took.
  const SocketAddress bindTo = local.WithPort(0);
  if (::bind(listener.fd(), bindTo.raw(), bindTo.size()) != 0 ||
      ::listen(listener.fd(), backlog) != 0) {
    listener.Close();
  }
  return listener;
}

std::optional<sockaddr_in> ParseIPv4(std::string_view dotted, int port) {
  // inet_pton reads up to a terminating zero, which a string_view need not have.
  std::string text(dotted);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, text.c_str(), &a.sin_addr) != 1) return std::nullopt;
  return a;
}

std::optional<sockaddr_in> ResolveIPv4(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
    return std::nullopt;
  }
  sockaddr_in a{};
  // The AF_INET hint makes this record a sockaddr_in, so the copy fits; it has to be taken before
  // the list is freed.
  std::memcpy(&a, found->ai_addr, sizeof a);
  ::freeaddrinfo(found);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

std::optional<sockaddr_in> LocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // An IPv6 address is cut to this buffer, but its family field still arrives, and the check turns
  // it away.
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
    return std::nullopt;
  }
  return a;
}

std::optional<sockaddr_in> PeerAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Fails for a socket that is not connected, which also gives nullopt.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) {
    return std::nullopt;
  }
  return a;
}

std::string DottedAddress(const sockaddr_in& address) {
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
  return text;
}

int PortOf(const sockaddr_in& address) { return ntohs(address.sin_port); }

}  // namespace velkor::detail
