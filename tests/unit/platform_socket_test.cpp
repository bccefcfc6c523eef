// Bounded socket calls: time-outs, the one-shot cancel of TimeoutSocket, and no SIGPIPE.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "platform/socket.h"
#include "platform/timeout_socket.h"

namespace velkor::detail {
namespace {

// A listening socket on 127.0.0.1 that accepts nothing unless asked.
struct Listener {
  Listener() : socket(Socket::CreateTcp()) {
    sockaddr_in a = *ParseIPv4("127.0.0.1", 0);
    EXPECT_EQ(::bind(socket.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(socket.fd(), 4), 0);
    address = *LocalAddress(socket.fd());
  }
  Socket Accept() { return Socket(::accept(socket.fd(), nullptr, nullptr)); }
  Socket socket;
  sockaddr_in address{};
};

TEST(Sockets, ReceiveFromASilentPeerEndsAtTheDeadline) {
  Listener listener;
  Socket client = Socket::CreateTcp();
  ASSERT_TRUE(ConnectWithin(client.fd(), listener.address, Deadline::In(Millis(1000))));
  Socket server = listener.Accept();
  char byte = 0;
  IoResult r = ReceiveSome(client.fd(), &byte, 1, Deadline::In(Millis(50)));
  EXPECT_EQ(r.status, IoStatus::kTimedOut);
  ::close(server.fd());
  server = Socket();
  EXPECT_EQ(ReceiveSome(client.fd(), &byte, 1, Deadline::In(Millis(1000))).status,
            IoStatus::kClosed);
}

TEST(Sockets, WritingToAClosedConnectionFailsWithoutSignal) {
  Listener listener;
  Socket client = Socket::CreateTcp();
  ASSERT_TRUE(ConnectWithin(client.fd(), listener.address, Deadline::In(Millis(1000))));
  {
    Socket server = listener.Accept();
    linger hard{1, 0};  // close with a reset
    ::setsockopt(server.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  }
  std::string block(65536, 'x');
  IoStatus last = IoStatus::kOk;
  for (int i = 0; i < 50 && last == IoStatus::kOk; ++i) {
    last = SendAll(client.fd(), block, Deadline::In(Millis(1000))).status;
  }
  EXPECT_EQ(last, IoStatus::kError);  // and the test process is still alive: no SIGPIPE
}

TEST(Sockets, ConnectToAClosedPortFails) {
  Socket probe = Socket::CreateTcp();
  sockaddr_in a = *ParseIPv4("127.0.0.1", 0);
  ASSERT_EQ(::bind(probe.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in unused = *LocalAddress(probe.fd());
  probe.Close();  // the port is free and nothing listens there
  Socket client = Socket::CreateTcp();
  EXPECT_FALSE(ConnectWithin(client.fd(), unused, Deadline::In(Millis(1000))));
}

// A connect started and awaited later: by then the peer may have sent its bytes and reset the
// connection. That connection was made (its bytes are still there to read), unlike a refused one.
TEST(Sockets, ConnectAwaitedLaterTellsAResetFromARefusal) {
  {
    Listener listener;
    Socket client = Socket::CreateTcp();
    ASSERT_TRUE(StartConnect(client.fd(), SocketAddress(listener.address)));
    EXPECT_EQ(AwaitConnect(client.fd(), Deadline::In(Millis(1000))), ConnectEnd::kConnected);
  }
  {
    Listener listener;
    Socket client = Socket::CreateTcp();
    ASSERT_TRUE(StartConnect(client.fd(), SocketAddress(listener.address)));
    {
      Socket server = listener.Accept();
      ASSERT_EQ(::send(server.fd(), "abc", 3, 0), 3);
      linger hard{1, 0};  // close with a reset
      ::setsockopt(server.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
    }
    ::usleep(50000);  // the reset is in before the connect is looked at
    EXPECT_EQ(AwaitConnect(client.fd(), Deadline::In(Millis(1000))),
              ConnectEnd::kConnectedThenReset);
    char bytes[8] = {};
    EXPECT_EQ(ReceiveSome(client.fd(), bytes, sizeof bytes, Deadline::In(Millis(1000))).bytes, 3u);
  }
  Socket probe = Socket::CreateTcp();
  sockaddr_in a = *ParseIPv4("127.0.0.1", 0);
  ASSERT_EQ(::bind(probe.fd(), reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  sockaddr_in unused = *LocalAddress(probe.fd());
  probe.Close();  // nothing listens there: refused
  Socket client = Socket::CreateTcp();
  if (StartConnect(client.fd(), SocketAddress(unused))) {
    EXPECT_EQ(AwaitConnect(client.fd(), Deadline::In(Millis(1000))), ConnectEnd::kFailed);
  }
}

TEST(TimeoutSocket, ArmedTimerInterruptsABlockingReceiveOnce) {
  Listener listener;
  TimeoutSocket client;
  ASSERT_TRUE(client.Create());
  ASSERT_TRUE(client.Connect(listener.address));
  Socket server = listener.Accept();
  char byte = 0;
  ASSERT_TRUE(client.SetTimeOut(50));
  EXPECT_EQ(client.Receive(&byte, 1).status, IoStatus::kInterrupted);
  // One shot: the next call is bounded by the fallback only, and data gets through.
  client.SetFallbackBound(Millis(1000));
  ASSERT_EQ(::send(server.fd(), "z", 1, 0), 1);
  IoResult r = client.Receive(&byte, 1);
  EXPECT_EQ(r.status, IoStatus::kOk);
  EXPECT_EQ(byte, 'z');
  client.SetTimeOut(1000);
  client.KillTimeOut();
  client.SetFallbackBound(Millis(30));
  EXPECT_EQ(client.Receive(&byte, 1).status, IoStatus::kTimedOut);  // disarmed: not interrupted
}

TEST(Addresses, ParseAndFormat) {
  auto a = ParseIPv4("10.0.0.5", 1025);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(DottedAddress(*a), "10.0.0.5");
  EXPECT_EQ(PortOf(*a), 1025);
  EXPECT_FALSE(ParseIPv4("1-2.3.4.5", 21).has_value());
  EXPECT_FALSE(ParseIPv4("10.0.0", 21).has_value());
}

}  // namespace
}  // namespace velkor::detail
