// The control connection's reply reader against a loopback peer that sends the input and then
// ends its side: the greeting first, then one reply per NOOP until the reader has none.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>

#include "engine/ftp_engine.h"
#include "engine/result_codes.h"
#include "platform/socket.h"

using namespace velkor::detail;

namespace {

constexpr int kMaxCommands = 64;
constexpr Millis kPeerWait{5000};

struct Listener {
  Socket socket = Socket::CreateTcp();
  int port = 0;
  Listener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(socket.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(socket.fd(), 4) != 0) {
      std::abort();
    }
    port = PortOf(*LocalAddress(socket.fd()));
  }
};

// Sends the input, ends its sending side, and reads what the client sends until the client
// closes, so that no reset can overtake bytes the client has not read yet.
void Serve(int listenFd, std::string_view input) {
  IoStatus status = IoStatus::kError;
  Socket peer = AcceptWithin(listenFd, static_cast<sockaddr_in*>(nullptr), Deadline::In(kPeerWait),
                             &status);
  if (!peer.IsOpen()) return;
  SendAll(peer.fd(), input, Deadline::In(kPeerWait));
  ::shutdown(peer.fd(), SHUT_WR);
  char sink[512];
  while (ReceiveSome(peer.fd(), sink, sizeof sink, Deadline::In(kPeerWait)).ok()) {
  }
}

}  // namespace

// Every instance loads the trust store when it is made; an empty one keeps each run short
// (no run here verifies a certificate).
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("SSL_CERT_FILE", "/dev/null", 1);
  setenv("SSL_CERT_DIR", "/nonexistent", 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Listener listener;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // One engine for the whole run (making one loads OpenSSL contexts, slow under ASan); each
  // connect starts a new control connection and a new reply.
  static FtpEngine engine;
  engine.settings.TimeOut = 5;
  std::thread peer(Serve, listener.socket.fd(), input);
  std::string consumed;
  if (engine.ConnectControl("127.0.0.1", listener.port) == code::kOk) {
    consumed = engine.lastReplyText();
    for (int i = 0; i < kMaxCommands; ++i) {
      const int reply = engine.SendCommand("NOOP");
      if (reply == code::kNoReply) break;
      const std::string& text = engine.lastReplyText();
      // A reply is whole lines, and only bytes the server sent, in their order.
      if (text.size() < 2 || text.compare(text.size() - 2, 2, "\r\n") != 0) std::abort();
      if (reply < 0 || reply > 999) std::abort();
      consumed += text;
    }
  }
  if (input.substr(0, consumed.size()) != consumed) std::abort();
  // Ends the peer's wait; the descriptor itself closes at the next connect.
  if (engine.controlFd() >= 0) ::shutdown(engine.controlFd(), SHUT_RDWR);
  peer.join();
  return 0;
}
