// Addresses of either family: literals, resolution order, connecting through a list of
// candidates, and listening, accepting and naming the ends of an IPv6 connection.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <string>

#include "platform/socket.h"
#include "platform/timeout_socket.h"
#include "support/scoped_name_lookup.h"
#include "support/unanswered_address.h"

namespace velkor::detail {
namespace {

using test::ScopedNameLookup;

// Checks how address text becomes a SocketAddress and how such addresses are then used on real
// loopback sockets. The parsing tests work on values alone, while the name tests swap in a
// controlled lookup so that the order of results is known. The connection tests take a
// kernel-chosen port from a listener, or from one just closed, and build candidate lists from
// these, mixing refused, silent and live addresses. Success is judged by which peer the socket
// ends up with, and failure by the socket being left closed.
TEST(SocketAddresses, IPv6LiteralsWithOrWithoutBrackets) {
  struct Case {
    const char* text;
    const char* parsed;  // nullptr: not an IPv6 literal
  } cases[] = {
      {"::1", "::1"},          {"[::1]", "::1"},          {"fd00::2", "fd00::2"},
      {"[fd00::2]", "fd00::2"}, {"FD00:0:0::2", "fd00::2"}, {"::ffff:10.0.0.5", "::ffff:10.0.0.5"},
      {"fe80::1%lo", "fe80::1"},  // a zone is read, and left out of the text
      {"127.0.0.1", nullptr},  {"[::1]:21", nullptr},     {"::1]", nullptr},
      {"[::1", nullptr},       {"server", nullptr},       {"", nullptr},
      {":::", nullptr},        {"[]", nullptr},           {"fd00::2 ", nullptr},
  };
  for (const Case& c : cases) {
    std::optional<SocketAddress> a = ParseIPv6(c.text, 2121);
    // A rejected text has no value to look into, so the case ends here, before the dereferences
    // below.
    if (c.parsed == nullptr) {
      EXPECT_FALSE(a.has_value()) << c.text;
      continue;
    }
    ASSERT_TRUE(a.has_value()) << c.text;
    EXPECT_TRUE(a->IsIPv6());
    EXPECT_EQ(a->Text(), c.parsed);
    EXPECT_EQ(a->port(), 2121);
  }
}

TEST(SocketAddresses, DottedTextsReadAsBeforeAndIPv6AsTheFallback) {
  std::optional<SocketAddress> four = ParseAddress("10.0.0.5", 21);
  ASSERT_TRUE(four.has_value());
  EXPECT_TRUE(four->IsIPv4());
  EXPECT_EQ(four->Text(), "10.0.0.5");
  EXPECT_EQ(four->port(), 21);
  EXPECT_FALSE(ParseAddress("1-2.3.4.5", 21).has_value());  // no name lookup either
  EXPECT_FALSE(ParseAddress("10.0.0", 21).has_value());
  std::optional<SocketAddress> six = ParseAddress("[::1]", 21);
  ASSERT_TRUE(six.has_value());
  EXPECT_TRUE(six->IsIPv6());
}

TEST(SocketAddresses, SameHostIgnoresThePortAndReadsMappedAddresses) {
  // Dereferencing the result directly is fine for literals that parse; an empty optional here
  // would be undefined behaviour.
  const SocketAddress loop6 = *ParseIPv6("::1", 21);
  EXPECT_TRUE(loop6.SameHost(loop6.WithPort(40000)));
  EXPECT_FALSE(loop6.SameHost(*ParseIPv6("::2", 21)));
  EXPECT_FALSE(loop6.SameHost(*ParseAddress("127.0.0.1", 21)));
  const SocketAddress mapped = *ParseIPv6("::ffff:10.0.0.5", 21);
  EXPECT_TRUE(mapped.SameHost(*ParseAddress("10.0.0.5", 99)));
  EXPECT_FALSE(mapped.SameHost(*ParseAddress("10.0.0.6", 21)));
  ASSERT_TRUE(mapped.ToIPv4().has_value());
  EXPECT_EQ(DottedAddress(*mapped.ToIPv4()), "10.0.0.5");
  EXPECT_FALSE(loop6.ToIPv4().has_value());
  // An address that was never set names no host, so it does not match even another unset one.
  EXPECT_FALSE(SocketAddress().SameHost(SocketAddress()));
}

TEST(SocketAddresses, NamesGiveTheirIPv4AddressesFirstThenTheIPv6Ones) {
  // The families are interleaved on purpose: the expected result moves both IPv4 addresses to the
  // front, yet keeps the given order within each family.
  ScopedNameLookup names({{"both.test", {"::1", "127.0.0.1", "fd00::2", "127.0.0.2"}},
                          {"six.test", {"::1"}}});
  std::vector<std::string> texts;
  for (const SocketAddress& a : ResolveAll("both.test", 2121)) {
    EXPECT_EQ(a.port(), 2121);
    texts.push_back(a.Text());
  }
  EXPECT_EQ(texts, (std::vector<std::string>{"127.0.0.1", "127.0.0.2", "::1", "fd00::2"}));
  // The size is asserted before front() is called, since front() on an empty vector is undefined.
  ASSERT_EQ(ResolveAll("six.test", 21).size(), 1u);
  EXPECT_TRUE(ResolveAll("six.test", 21).front().IsIPv6());
  EXPECT_TRUE(ResolveAll("none.test", 21).empty());
  // A literal is not looked up.
  ASSERT_EQ(ResolveAll("[::1]", 990).size(), 1u);
  EXPECT_EQ(ResolveAll("[::1]", 990).front().port(), 990);
}

TEST(SocketAddresses, RealLookupStillFindsLocalhostOverIPv4) {
  std::vector<SocketAddress> found = ResolveAll("localhost", 21);
  ASSERT_FALSE(found.empty());
  EXPECT_TRUE(found.front().IsIPv4());
  EXPECT_EQ(found.front().Text(), "127.0.0.1");
}

// A listener on ::1 and its port.
struct Listener6 {
  // Port 0 lets the kernel pick a free port, so the real one has to be read back from the socket.
  // If listening fails, address keeps its default value, which is why tests assert that the socket
  // is open before using it.
  Listener6() : socket(ListenOn(*ParseIPv6("::1", 0), 4)) {
    if (socket.IsOpen()) address = *LocalSocketAddress(socket.fd());
  }
  Socket socket;
  SocketAddress address;
};

// A port on the address where nothing listens.
SocketAddress ClosedPort(const char* text) {
  Socket probe = ListenOn(*ParseAddress(text, 0), 1);
  return *LocalSocketAddress(probe.fd());  // closed when `probe` goes
}

TEST(SocketAddresses, ListenAcceptAndBothEndsOverIPv6) {
  Listener6 listener;
  ASSERT_TRUE(listener.socket.IsOpen());
  EXPECT_TRUE(listener.address.IsIPv6());
  EXPECT_GT(listener.address.port(), 0);
  Socket client = Socket::CreateTcp(AF_INET6);
  // One thread can connect first and accept afterwards, because the kernel completes the handshake
  // and queues the connection in the listener's backlog.
  ASSERT_TRUE(ConnectWithin(client.fd(), listener.address, Deadline::In(Millis(2000))));
  SocketAddress from;
  // Starts as an error so that the kOk expected below can only come from AcceptWithin writing it.
  IoStatus status = IoStatus::kError;
  Socket server = AcceptWithin(listener.socket.fd(), &from, Deadline::In(Millis(2000)), &status);
  ASSERT_TRUE(server.IsOpen());
  EXPECT_EQ(status, IoStatus::kOk);
  EXPECT_TRUE(from.SameHost(*ParseIPv6("::1", 0)));
  // The port the server sees as the sender is the one the kernel gave the client when it
  // connected.
  EXPECT_EQ(from.port(), LocalSocketAddress(client.fd())->port());
  EXPECT_EQ(PeerSocketAddress(client.fd())->port(), listener.address.port());
  // The IPv4-only helpers see no IPv4 address here.
  EXPECT_FALSE(LocalAddress(client.fd()).has_value());
}

TEST(SocketAddresses, ConnectAnyTriesEachCandidateWithinOneDeadline) {
  Listener6 listener;
  ASSERT_TRUE(listener.socket.IsOpen());
  Socket socket = Socket::CreateTcp();  // an IPv4 socket: replaced for the IPv6 candidate
  // The refused address comes first, so reaching the listener proves that a failure moves on to
  // the next candidate.
  const std::vector<SocketAddress> candidates{ClosedPort("127.0.0.1"), listener.address};
  ASSERT_TRUE(ConnectAnyWithin(socket, candidates, Deadline::In(Millis(3000))));
  std::optional<SocketAddress> peer = PeerSocketAddress(socket.fd());
  ASSERT_TRUE(peer.has_value());
  EXPECT_TRUE(peer->SameHost(listener.address));
  EXPECT_EQ(::fcntl(socket.fd(), F_GETFL) & O_NONBLOCK, 0);  // blocking, as before the connect

  Socket refused = Socket::CreateTcp();
  EXPECT_FALSE(ConnectAnyWithin(refused, {ClosedPort("127.0.0.1"), ClosedPort("::1")},
                                Deadline::In(Millis(3000))));
  // The socket was open before the call; after every candidate has failed it is left closed.
  EXPECT_FALSE(refused.IsOpen());
  Socket none;
  // With nothing to try, the result is failure, not an empty success.
  EXPECT_FALSE(ConnectAnyWithin(none, {}, Deadline::In(Millis(3000))));
  // A passed deadline ends the list before any try.
  Socket late;
  // The listener is still accepting connections, so only the expired deadline can make this fail.
  EXPECT_FALSE(ConnectAnyWithin(late, {listener.address}, Deadline::In(Millis(0))));
}

// An address that never answers costs the next one a head start, not the whole wait.
TEST(SocketAddresses, ConnectAnyGoesOnWhileAnAddressDoesNotAnswer) {
  // The live and dead ends use different loopback addresses because SameHost ignores ports: the
  // peer check below could not tell them apart on one address.
  Socket live = ListenOn(*ParseAddress("127.0.0.3", 0), 4);
  ASSERT_TRUE(live.IsOpen());
  const SocketAddress liveAddress = *LocalSocketAddress(live.fd());
  // Declared outside the loop so that the address stays unanswered for all the cases.
  test::UnansweredAddress dead("127.0.0.2", static_cast<uint16_t>(liveAddress.port()));
  ASSERT_TRUE(dead.valid());
  const SocketAddress deadAddress = *ParseAddress(dead.address(), dead.port());

  struct Case {
    const char* name;
    std::vector<SocketAddress> candidates;
    bool connects;
    Millis wait;
  };
  const Case cases[] = {
      {"dead, then live", {deadAddress, liveAddress}, true, Millis(3000)},
      {"dead, dead, then live", {deadAddress, deadAddress, liveAddress}, true, Millis(3000)},
      {"dead only", {deadAddress}, false, Millis(600)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Socket socket = Socket::CreateTcp();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(ConnectAnyWithin(socket, c.candidates, Deadline::In(c.wait)), c.connects);
    const auto took = std::chrono::steady_clock::now() - start;
    if (c.connects) {
      // Half of the 3 s wait: with two dead addresses in front, both head starts together must
      // still fit within 1.5 s.
      EXPECT_LT(took, Millis(1500));  // a head start for each dead one, not the 3 s
      ASSERT_TRUE(socket.IsOpen());
      EXPECT_TRUE(PeerSocketAddress(socket.fd())->SameHost(liveAddress));
      EXPECT_EQ(::fcntl(socket.fd(), F_GETFL) & O_NONBLOCK, 0);
    } else {
      // With no other candidate left, the silent address gets the full 600 ms; an earlier return
      // would mean the attempt was given up or refused.
      EXPECT_GE(took, c.wait);
      EXPECT_FALSE(socket.IsOpen());
    }
  }
}

TEST(SocketAddresses, TimeoutSocketConnectsToAnIPv6Candidate) {
  Listener6 listener;
  ASSERT_TRUE(listener.socket.IsOpen());
  TimeoutSocket client;
  ASSERT_TRUE(client.Create());
  // No SetTimeOut call is made here, so this bound is what limits the connect.
  client.SetFallbackBound(Millis(3000));
  ASSERT_TRUE(client.ConnectAny({ClosedPort("127.0.0.1"), listener.address}));
  EXPECT_TRUE(PeerSocketAddress(client.fd())->IsIPv6());
}

}  // namespace
}  // namespace velkor::detail
