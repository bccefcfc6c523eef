// Sockets with bounded waits: the POSIX carrying of the platform's TCP sockets.
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/socket_address.h"

namespace velkor::detail {

using Millis = std::chrono::milliseconds;

// A point in time by which a blocking step must be over. A negative bound means "no bound".
class Deadline {
 public:
  static Deadline In(Millis bound);
  static Deadline Never() { return Deadline(); }
  bool Expired() const;
  // What is left, for poll(): -1 for no bound, else at least 0.
  int PollTimeout() const;
  // This deadline, or `bound` from now when that comes first.
  Deadline Sooner(Millis bound) const;

 private:
  Deadline() = default;
  bool bounded_ = false;
  std::chrono::steady_clock::time_point end_{};
};

enum class IoStatus {
  kOk,           // bytes moved (or, for a wait, the descriptor is ready)
  kClosed,       // orderly shutdown by the peer
  kTimedOut,     // the deadline passed
  kInterrupted,  // a one-shot TimeoutSocket deadline cut the call short
  kError,        // the call failed; errno says why
};

struct IoResult {
  IoStatus status = IoStatus::kError;
  std::size_t bytes = 0;
  bool ok() const { return status == IoStatus::kOk; }
};

// Move-only owner of a socket descriptor; closes it on destruction.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) noexcept : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  // A new stream socket of the family (close-on-exec); not open on failure.
  static Socket CreateTcp(int family = AF_INET);

  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close() noexcept;
  // Closes with a reset (RST) instead of a FIN: the peer learns at once that the stream was cut
  // off, not that it ended (a cancelled transfer).
  void Abort() noexcept;

 private:
  int fd_ = -1;
};

bool SetNonBlocking(int fd, bool nonBlocking);

// The one wait helper: poll for `events` until ready or the deadline passes; EINTR is retried.
IoStatus WaitReady(int fd, short events, const Deadline& deadline);

// One receive of at most `size` bytes. Never blocks past the deadline, whatever the socket's mode.
IoResult ReceiveSome(int fd, void* buffer, std::size_t size, const Deadline& deadline);
// One send of at most `size` bytes (never raises SIGPIPE).
IoResult SendSome(int fd, const void* data, std::size_t size, const Deadline& deadline);
// Sends everything or fails.
IoResult SendAll(int fd, std::string_view data, const Deadline& deadline);

// Connect with a bounded wait; the socket's blocking mode is left as it was.
bool ConnectWithin(int fd, const sockaddr_in& address, const Deadline& deadline);
bool ConnectWithin(int fd, const SocketAddress& address, const Deadline& deadline);
// A connect in two halves, so that other work goes on while it travels: StartConnect makes the
// socket non-blocking and starts it (false when it failed at once), AwaitConnect waits for its
// end within the deadline (the mode is left non-blocking). By then the peer may have sent its
// bytes and reset the connection: those bytes can still be read, and the end of them is the
// reset, not an orderly end.
enum class ConnectEnd { kConnected, kConnectedThenReset, kFailed };
bool StartConnect(int fd, const SocketAddress& address);
ConnectEnd AwaitConnect(int fd, const Deadline& deadline);
// Each write leaves at once instead of waiting to be merged with the next (Nagle's algorithm).
bool SetNoDelay(int fd);
// Connects to one of the candidates, all within the one deadline, the way RFC 8305 ("happy
// eyeballs") tries several addresses: in order, each given kConnectAttemptDelay to itself before
// the next one starts alongside it (a refused one lets the next start at once); the first to
// connect wins and the others are closed. So an address that never answers costs the others a
// quarter of a second, not the whole wait. `socket`, when open, serves the first candidate if its
// family fits; every other try gets a new socket of the candidate's family. True with `socket`
// connected (in blocking mode); false with `socket` closed.
inline constexpr Millis kConnectAttemptDelay{250};
bool ConnectAnyWithin(Socket& socket, const std::vector<SocketAddress>& candidates,
                      const Deadline& deadline);
// Accept one connection within the deadline; closed socket on failure or time-out.
Socket AcceptWithin(int listenFd, sockaddr_in* peer, const Deadline& deadline, IoStatus* status);
Socket AcceptWithin(int listenFd, SocketAddress* peer, const Deadline& deadline, IoStatus* status);
// A listening socket of `local`'s family, bound to its address and a port the system picks;
// not open when it cannot be created, bound or set listening.
Socket ListenOn(const SocketAddress& local, int backlog);

// Dotted IPv4 text to an address record (port in host order); nullopt when it does not parse.
std::optional<sockaddr_in> ParseIPv4(std::string_view dotted, int port);
// Name lookup, first IPv4 address.
std::optional<sockaddr_in> ResolveIPv4(const std::string& host, int port);
std::optional<sockaddr_in> LocalAddress(int fd);
std::optional<sockaddr_in> PeerAddress(int fd);
std::string DottedAddress(const sockaddr_in& address);
int PortOf(const sockaddr_in& address);

}  // namespace velkor::detail
