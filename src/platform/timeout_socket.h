// A blocking stream socket whose blocking calls a one-shot timer can cut short.
#pragma once

#include <optional>
#include <vector>

#include "platform/socket.h"

namespace velkor::detail {

// SetTimeOut arms a one-shot deadline; a blocking call still waiting when it passes ends with
// IoStatus::kInterrupted (the "interrupted call" outcome callers treat as a time-out). The first
// call that is cut short disarms it. With no deadline armed, calls are bounded by `fallback`.
class TimeoutSocket {
 public:
  TimeoutSocket() = default;
  explicit TimeoutSocket(Socket socket) : socket_(std::move(socket)) {}

  bool Create(int family = AF_INET);
  bool SetTimeOut(unsigned milliseconds);
  void KillTimeOut();
  void SetFallbackBound(Millis bound) { fallback_ = bound; }

  bool Connect(const sockaddr_in& address);
  bool Connect(const SocketAddress& address);
  // Each candidate in order within the one current deadline (see ConnectAnyWithin); the socket
  // is replaced by one of the family that answered. False with the socket closed.
  bool ConnectAny(const std::vector<SocketAddress>& candidates);
  IoResult Receive(void* buffer, std::size_t size);
  IoResult Send(const void* data, std::size_t size);

  int fd() const { return socket_.fd(); }
  bool IsOpen() const { return socket_.IsOpen(); }
  void Close() { socket_.Close(); }
  Socket& socket() { return socket_; }

 private:
  Deadline CurrentDeadline() const;
  IoResult Interpret(IoResult result);

  Socket socket_;
  std::optional<Deadline> cancelAt_;
  Millis fallback_{-1};
};

}  // namespace velkor::detail
