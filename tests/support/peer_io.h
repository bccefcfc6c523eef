// Socket and TLS plumbing of the scripted peers: non-blocking connections whose every wait is
// bounded by a deadline and cut short when the peer is being destroyed.
#pragma once

#include <netinet/in.h>
#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::test::detail {

using Clock = std::chrono::steady_clock;

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { Reset(); }
  void Reset(int fd = -1) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslDeleter>;

enum class Io { kOk, kEnd, kTimeout, kStopped, kError };

std::string Describe(Io io);
std::string SslErrors();  // drains OpenSSL's error queue into one line

// A listening socket on 127.0.0.1 (another IPv4 loopback address given as `ipv4`; on ::1 with
// `ipv6`) and a port picked by the system. With `otherFamily`, the port is one that is free on
// the other family's loopback too (127.0.0.1 beside ::1, ::1 beside an IPv4 address), and
// *otherFamily holds it there, bound without listening: a name that stands for both loopbacks
// then meets this listener or a refused connect, never another process's listener that happens
// to have the same port number.
UniqueFd ListenLoopback(uint16_t* port, bool ipv6 = false, const std::string& ipv4 = "127.0.0.1",
                        UniqueFd* otherFamily = nullptr);
// A listener on one IPv4 loopback address ("127.0.0.2") and port; invalid when either is taken.
UniqueFd ListenOnIPv4(const std::string& address, uint16_t port);

// One TCP connection, plain or TLS. `pending` holds bytes read past the last line.
struct Endpoint {
  UniqueFd fd;
  SslPtr ssl;
  std::string pending;
  bool open() const { return fd.valid(); }
  void Close() {
    ssl.reset();
    fd.Reset();
    pending.clear();
  }
};

// Every call waits at most `timeout` (or until the given deadline) and returns kStopped as
// soon as Stop() is called from another thread.
class PeerIo {
 public:
  explicit PeerIo(std::chrono::milliseconds timeout);
  bool valid() const { return stop_.valid(); }
  void Stop();

  Clock::time_point Deadline() const { return Clock::now() + timeout_; }
  Io Wait(int fd, short events, Clock::time_point deadline);  // fd -1: only the stop signal
  // Until one of `fds` can be read (kOk, `readable` flags set alongside), the deadline or Stop().
  Io WaitReadable(const std::vector<int>& fds, std::vector<bool>* readable,
                  Clock::time_point deadline);
  Io Sleep(std::chrono::milliseconds period);

  Io Accept(int listener, Endpoint& ep);
  Io Connect(const sockaddr_in& addr, Endpoint& ep);
  Io Connect(const sockaddr* addr, socklen_t size, Endpoint& ep);  // either family
  Io Handshake(SSL_CTX* ctx, Endpoint& ep);  // TLS server side
  // TLS server side, every byte of the server's flights sent one per `drip`.
  Io DrippedHandshake(SSL_CTX* ctx, Endpoint& ep, std::chrono::milliseconds drip);
  Io ReadSome(Endpoint& ep, char* buf, size_t cap, size_t* got, Clock::time_point deadline);
  Io WriteAll(Endpoint& ep, std::string_view bytes);
  Io Send(Endpoint& ep, std::string_view bytes, bool byteByByte);
  // One byte per `drip`; on TLS the bytes of one record, so the client's read of that record
  // waits for all of them.
  Io Drip(Endpoint& ep, std::string_view bytes, std::chrono::milliseconds drip);
  // One line up to CR LF, byte-exact (a bare LF stays inside the line).
  Io ReadLine(Endpoint& ep, std::string* line, Clock::time_point deadline);
  void Finish(Endpoint& ep);      // close_notify (TLS), then close
  static void Reset(Endpoint& ep);  // SO_LINGER 0: the other side sees ECONNRESET

 private:
  Io WaitSsl(Endpoint& ep, int result, Clock::time_point deadline);
  Io DripRaw(int fd, std::string_view bytes, std::chrono::milliseconds drip);

  std::chrono::milliseconds timeout_;
  UniqueFd stop_;
};

}  // namespace velkor::test::detail
