// The host texts DIRIRSiteToSite takes for its sites beside dotted IPv4 ones: IPv6 literals with
// or without brackets, and names that stand for ::1 alone or for both loopbacks (through a
// resolver the test controls: this machine's hosts file has no name for ::1).
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/scoped_name_lookup.h"
#include "support/scripted_ftp_peer.h"
#include "support/site_to_site_client.h"
#include "support/site_to_site_peers.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;

// A port on ::1 that nothing listens on (just now).
int UnusedIPv6Port() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin6_port);
  }
  ::close(fd);
  return port;
}

TEST(SiteAddresses, IPv6LiteralsAndNamesLogIn) {
  // "both.test": its IPv4 address is tried first and refused at the ::1 peer's port (the peer
  // holds that port on 127.0.0.1 too), and the IPv6 one is taken within the same connect wait.
  ScopedNameLookup names{{"six.test", {"::1"}}, {"both.test", {"127.0.0.1", "::1"}}};
  struct Hosts {
    const char* first;
    const char* second;
  };
  for (const Hosts& hosts : {Hosts{"::1", "[::1]"}, Hosts{"six.test", "both.test"},
                             Hosts{"both.test", "0:0:0:0:0:0:0:1"}}) {
    SCOPED_TRACE(std::string(hosts.first) + " to " + hosts.second);
    TwoSites sites(LoginScript(1), LoginScript(2), true, true);
    SiteToSiteClient client(milliseconds(2000));
    SiteLogin first = sites.FirstLogin(), second = sites.SecondLogin();
    first.host = hosts.first;
    second.host = hosts.second;
    EXPECT_EQ(client.Login(first, second), 0);
    EXPECT_EQ(client.Logout(), 0);
    EXPECT_EQ(BySite(sites.Journal()),
              BySite({"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2",
                      "first: QUIT", "second: QUIT"}));
    EXPECT_EQ(sites.Failure(), "");
  }
}

TEST(SiteAddresses, IPv6SitesThatCannotBeReached) {
  ScopedNameLookup names{{"six.test", {"::1"}}};
  // Only the connects matter: a site that cannot be reached ends the login before any greeting.
  const PeerStep k220{"", "220 ready\r\n"};
  TwoSites sites({k220}, {k220}, true, true);
  SiteToSiteClient client(milliseconds(2000));
  const int closed = UnusedIPv6Port();
  const SiteLogin first = sites.FirstLogin(), second = sites.SecondLogin();
  struct Unreachable {
    const char* host;
    int port;  // 0: the peer's own
  };
  // No one listening, a name that stands for nothing, texts that are neither literal nor name.
  for (const Unreachable& u : {Unreachable{"::1", closed}, Unreachable{"six.test", closed},
                               Unreachable{"none.test", 0}, Unreachable{"[::1", 0},
                               Unreachable{"[::1]:21", 0}, Unreachable{"::1::2", 0}}) {
    SCOPED_TRACE(std::string(u.host) + " port " + std::to_string(u.port));
    SiteLogin nowhere = first;
    nowhere.host = u.host;
    if (u.port != 0) nowhere.port = u.port;
    EXPECT_EQ(client.Login(nowhere, second), 174);
    nowhere.port = u.port != 0 ? u.port : second.port;
    EXPECT_EQ(client.Login(first, nowhere), 175);
    EXPECT_FALSE(client.component().siteLoggedIn());
  }
}

}  // namespace
}  // namespace velkor::test
