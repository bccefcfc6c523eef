#include "support/unanswered_address.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velkor::test {

UnansweredAddress::UnansweredAddress(const std::string& address, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof at;
  // A backlog of 0 holds one connection; two more connects make sure the queue is full.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
      ::listen(listener, 0) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return;
  }
  for (int i = 0; i < 2; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0) continue;
    ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
    queued_.push_back(filler);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the handshakes settle
  listener_ = listener;
  port_ = ntohs(at.sin_port);
}

UnansweredAddress::~UnansweredAddress() {
  for (int fd : queued_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace velkor::test
