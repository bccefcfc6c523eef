#include "support/unanswered_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace velkor::test {
namespace {

constexpr int kFallbackAddresses = 8;
constexpr std::chrono::milliseconds kFillWait{5000};

// The accept queue of a listener holds as many connections as Linux lets it: a SYN that comes
// now is dropped. A listener's TCP_INFO gives the queue's length and its bound.
bool QueueIsFull(int listener) {
  tcp_info info{};
  socklen_t length = sizeof info;
  return ::getsockopt(listener, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
         info.tcpi_unacked > info.tcpi_sacked;
}

// "127.<a>.<b>.<c>" from this process's id and `n`: an address no other process of the run
// picks.
std::string OwnLoopbackAddress(int n) {
  const unsigned pid = static_cast<unsigned>(::getpid());
  return "127." + std::to_string(200 + n) + "." + std::to_string((pid >> 8) % 256) + "." +
         std::to_string(1 + pid % 254);
}

}  // namespace

UnansweredAddress::UnansweredAddress(const std::string& address, uint16_t port) {
  if (Fill(address, port)) return;
  for (int n = 0; n < kFallbackAddresses && port != 0; ++n) {
    if (Fill(OwnLoopbackAddress(n), port)) return;
  }
}

bool UnansweredAddress::Fill(const std::string& address, uint16_t port) {
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  if (::inet_pton(AF_INET, address.c_str(), &at.sin_addr) != 1) return false;
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  socklen_t length = sizeof at;
  // A backlog of 0 holds one connection; the second connect makes sure the queue is full.
  if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), length) != 0 ||
      ::listen(listener, 0) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length) != 0) {
    if (listener >= 0) ::close(listener);
    return false;
  }
  std::vector<int> queued;
  for (int i = 0; i < 2; ++i) {
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (filler < 0) continue;
    ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
    queued.push_back(filler);
  }
  // The handshakes complete in the kernel's own time, later on a busy machine: until the queue
  // is full a connect would be answered.
  const auto deadline = std::chrono::steady_clock::now() + kFillWait;
  while (!QueueIsFull(listener) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!QueueIsFull(listener)) {
    for (int fd : queued) ::close(fd);
    ::close(listener);
    return false;
  }
  listener_ = listener;
  queued_ = std::move(queued);
  address_ = address;
  port_ = ntohs(at.sin_port);
  return true;
}

UnansweredAddress::~UnansweredAddress() {
  for (int fd : queued_) ::close(fd);
  if (listener_ >= 0) ::close(listener_);
}

}  // namespace velkor::test
