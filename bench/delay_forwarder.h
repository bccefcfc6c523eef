// A TCP forwarder that delays every chunk by a set time in each direction: a network of a given
// round trip between a client and a server on loopback. The client talks to the forwarder's
// address (127.0.0.2, say), the forwarder to the server's (127.0.0.1).
//
//   DelayForwarder forwarder;
//   uint16_t control = forwarder.Listen("127.0.0.2", 0, "127.0.0.1", server.port(), true);
//   for (uint16_t p = low; p <= high; ++p) forwarder.Listen("127.0.0.2", p, "127.0.0.1", p, false);
//   forwarder.SetOneWayDelay(std::chrono::milliseconds(10));  // a 20 ms round trip
//
// A server's passive data ports are routed one by one, each to the same port of the server, and
// its announced passive address (vsftpd's pasv_address) names the forwarder's address, so that
// clients that take the 227 address and clients that take the control peer's address both pass
// through it.
//
// What is delayed: every chunk read from one side is written to the other side the delay after
// it was read, the end of a stream (FIN) and a reset too; the forwarder's own connect to the
// server starts the delay after the client's connection was accepted, so the server sees a
// connection when a SYN would have reached it. What is not: the client's own connect completes
// at once (the kernel answers it), so a data connect costs the client no round trip here.
//
// Counts, on the routes marked as control routes: the command lines the clients sent, and the
// waits they made (each burst of client bytes that follows server bytes is one wait for an
// answer, so a batch of commands sent at once is one wait, and every command sent only after
// its predecessor's reply is a wait of its own). Data connections are counted on the others.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace velkor::bench {

struct WireCounts {
  long controlConnections = 0;
  long commands = 0;  // lines sent by clients on control connections
  long waits = 0;     // bursts of client bytes that each follow server bytes
  long dataConnections = 0;
};

class DelayForwarder {
 public:
  DelayForwarder();
  ~DelayForwarder();  // closes every connection and listener, joins the thread
  DelayForwarder(const DelayForwarder&) = delete;
  DelayForwarder& operator=(const DelayForwarder&) = delete;

  // Listens on `host`:`port` (0 picks a free port) and forwards each connection to
  // `targetHost`:`targetPort`. Returns the port listened on; throws std::runtime_error when it
  // cannot listen. `control` routes are the ones whose commands and waits are counted.
  uint16_t Listen(const std::string& host, uint16_t port, const std::string& targetHost,
                  uint16_t targetPort, bool control);

  // Applies to chunks read from now on.
  void SetOneWayDelay(std::chrono::microseconds delay);
  // Holds the connect to the server of every data connection this much longer than the delay:
  // a transfer command sent while its data connection is still being made then reaches the
  // server first, as it can on a real network.
  void SetDataConnectDelay(std::chrono::microseconds extra);

  // The counts since the last call, and zero from now on.
  WireCounts TakeCounts();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::bench
