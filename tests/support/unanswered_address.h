// An address and port where a TCP connect never completes, without root or network changes: a
// listener with a full backlog. Linux drops a SYN that finds a listener's accept queue full, so
// the client retransmits and waits: to it the address looks like a host that never answers.
//
//   UnansweredAddress dead("127.0.0.2", peer.port());  // same port as a live peer elsewhere
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

class UnansweredAddress {
 public:
  // Binds `address` ("127.0.0.x") at `port` (0: one the system picks). valid() tells whether it
  // could.
  explicit UnansweredAddress(const std::string& address, uint16_t port = 0);
  ~UnansweredAddress();
  UnansweredAddress(const UnansweredAddress&) = delete;
  UnansweredAddress& operator=(const UnansweredAddress&) = delete;
  bool valid() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  std::vector<int> queued_;  // the connections that fill the backlog, never accepted
  uint16_t port_ = 0;
};

}  // namespace velkor::test
