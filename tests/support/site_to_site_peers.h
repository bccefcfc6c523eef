// Two scripted FTP peers for the site-to-site component, sharing one journal, so that tests see
// the order of lines across both sites ("first: PASV", "second: PORT 127,0,0,1,...").
#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/scripted_ftp_peer.h"
#include "support/site_to_site_client.h"

namespace velkor::test {

// USER u<n> answered 331, PASS p<n> answered 230.
std::vector<PeerStep> LoginSteps(int n);
// A 220 greeting, then LoginSteps(n).
std::vector<PeerStep> LoginScript(int n);
std::vector<PeerStep> Then(std::vector<PeerStep> head, const std::vector<PeerStep>& tail);
// The journal without the four login lines (USER and PASS on both sites).
std::vector<std::string> AfterLogin(std::vector<std::string> journal);
// The lines one site received, in its order: what goes to both sites at once (the logins, the
// two TYPE commands, the QUITs) may reach the journal in either order across the sites.
struct SiteLines {
  std::vector<std::string> first, second;
  bool operator==(const SiteLines&) const = default;
};
SiteLines BySite(const std::vector<std::string>& journal);
void PrintTo(const SiteLines& lines, std::ostream* out);
// A port nothing listens on, on every address, for as long as this lives: it is bound and never
// listened on, so a connect to it is refused and no other socket can take it meanwhile.
class ClosedPort {
 public:
  ClosedPort();
  ~ClosedPort();
  ClosedPort(const ClosedPort&) = delete;
  ClosedPort& operator=(const ClosedPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A listening socket on 127.0.0.1 that accepts nothing: whether anyone connected shows at once.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  int port() const { return port_; }
  bool WasConnected();  // takes a connection that is waiting, if any

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The loopback addresses the two sites listen on (control and passive data), so that what the
// second site is told (PORT 127,0,0,2,...) cannot be mistaken for the component's own address.
inline constexpr const char* kFirstSiteAddress = "127.0.0.2";
inline constexpr const char* kSecondSiteAddress = "127.0.0.3";

class TwoSites {
 public:
  // The peers stop recording after a short silence and answer QUIT after their scripts with 221.
  // A site "on IPv6" listens on ::1 (control and passive data) instead of kFirstSiteAddress or
  // kSecondSiteAddress.
  TwoSites(std::vector<PeerStep> first, std::vector<PeerStep> second, bool firstOnIPv6 = false,
           bool secondOnIPv6 = false);

  ScriptedFtpPeer& first() { return *first_; }
  ScriptedFtpPeer& second() { return *second_; }
  SiteLogin FirstLogin() const;   // 127.0.0.2 (or ::1), the first peer's port, u1, p1
  SiteLogin SecondLogin() const;  // 127.0.0.3 (or ::1), the second peer's port, u2, p2

  // Each waits (bounded) until both peers have settled.
  std::vector<std::string> Journal();
  std::string Failure();  // both peers' failures, "" when none

 private:
  std::shared_ptr<PeerJournal> journal_;
  std::string firstHost_;
  std::string secondHost_;
  std::unique_ptr<ScriptedFtpPeer> first_;
  std::unique_ptr<ScriptedFtpPeer> second_;
};

}  // namespace velkor::test
