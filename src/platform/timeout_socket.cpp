/*
 * Each blocking call waits until the moment SetTimeOut fixed or, with none armed, for the fallback
 * bound counted from that call's start. Calls made under one armed timer share its remaining time.
 * Receive and Send pass their results through Interpret, which tells the two bounds apart.
 */
#include "platform/timeout_socket.h"

namespace velkor::detail {

bool TimeoutSocket::Create(int family) {
  socket_ = Socket::CreateTcp(family);
  return socket_.IsOpen();
}

bool TimeoutSocket::SetTimeOut(unsigned milliseconds) {
  cancelAt_ = Deadline::In(Millis(milliseconds));
  return true;
}

void TimeoutSocket::KillTimeOut() { cancelAt_.reset(); }

Deadline TimeoutSocket::CurrentDeadline() const {
  if (cancelAt_) return *cancelAt_;
  return Deadline::In(fallback_);
}

IoResult TimeoutSocket::Interpret(IoResult result) {
  // With no timer armed, the time-out came from the fallback bound and stays kTimedOut.
  if (result.status == IoStatus::kTimedOut && cancelAt_) {
    cancelAt_.reset();  // one shot
    result.status = IoStatus::kInterrupted;
  }
  return result;
}

bool TimeoutSocket::Connect(const sockaddr_in& address) {
  return ConnectWithin(socket_.fd(), address, CurrentDeadline());
}

bool TimeoutSocket::Connect(const SocketAddress& address) {
  return ConnectWithin(socket_.fd(), address, CurrentDeadline());
}

bool TimeoutSocket::ConnectAny(const std::vector<SocketAddress>& candidates) {
  return ConnectAnyWithin(socket_, candidates, CurrentDeadline());
}

IoResult TimeoutSocket::Receive(void* buffer, std::size_t size) {
  return Interpret(ReceiveSome(socket_.fd(), buffer, size, CurrentDeadline()));
}

IoResult TimeoutSocket::Send(const void* data, std::size_t size) {
  return Interpret(SendSome(socket_.fd(), data, size, CurrentDeadline()));
}

}  // namespace velkor::detail
