// An address and port where a TCP connect never completes, without root or network changes: a
// listener with a full backlog. Linux drops a SYN that finds a listener's accept queue full, so
// the client retransmits and waits: to it the address looks like a host that never answers.
//
//   UnansweredAddress dead("127.0.0.2", peer.port());  // same port as a live peer elsewhere
//   ScopedNameLookup names{{"two.test", {dead.address(), "127.0.0.1"}}};
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

class UnansweredAddress {
 public:
  // Binds `address` ("127.0.0.x") at `port` (0: one the system picks); when another process
  // holds that port there, another IPv4 loopback address of this process's own. valid() tells
  // whether it could; address() is the one it took.
  explicit UnansweredAddress(const std::string& address, uint16_t port = 0);
  ~UnansweredAddress();
  UnansweredAddress(const UnansweredAddress&) = delete;
  UnansweredAddress& operator=(const UnansweredAddress&) = delete;
  bool valid() const { return listener_ >= 0; }
  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }

 private:
  bool Fill(const std::string& address, uint16_t port);

  int listener_ = -1;
  std::vector<int> queued_;  // the connections that fill the backlog, never accepted
  std::string address_;
  uint16_t port_ = 0;
};

}  // namespace velkor::test
