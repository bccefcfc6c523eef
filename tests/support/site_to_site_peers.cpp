/*
 * Builds login scripts and two scripted FTP peers that write to one shared journal, each under its
 * own tag, by which BySite later splits the lines. Two small socket classes add a port that
 * refuses connections and a listener that shows whether anyone connected. The tags given to the
 * peers and the prefixes BySite looks for must stay the same, or lines drop out of the comparison
 * without an error.
 */
#include "support/site_to_site_peers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>


#include <algorithm>
#include <chrono>

namespace velkor::test {

// For n = 2 the steps expect "USER u2" and "PASS p2", the login that SecondLogin() supplies; 1
// goes with FirstLogin().
std::vector<PeerStep> LoginSteps(int n) {
  const std::string id = std::to_string(n);
  return {{"USER u" + id, "331 Please specify the password.\r\n"},
          {"PASS p" + id, "230 Login successful.\r\n"}};
}

std::vector<PeerStep> LoginScript(int n) {
  return Then({{"", "220 ready\r\n"}}, LoginSteps(n));
}

std::vector<PeerStep> Then(std::vector<PeerStep> head, const std::vector<PeerStep>& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

std::vector<std::string> AfterLogin(std::vector<std::string> journal) {
  // Drops by count, not by content, so it fits only a journal in which both logins ran. The min
  // keeps a shorter journal within bounds: 3 lines leave an empty result.
  journal.erase(journal.begin(), journal.begin() + std::min<std::size_t>(4, journal.size()));
  return journal;
}

SiteLines BySite(const std::vector<std::string>& journal) {
  SiteLines lines;
  for (const std::string& line : journal) {
    // rfind from position 0 can match only at the start, so a tag later in the line does not
    // count.
    if (line.rfind("first: ", 0) == 0) lines.first.push_back(line);
    if (line.rfind("second: ", 0) == 0) lines.second.push_back(line);
  }
  return lines;
}

// GoogleTest finds this by name and uses it to print the lines when a comparison fails.
void PrintTo(const SiteLines& lines, std::ostream* out) {
  for (const std::string& line : lines.first) *out << line << "; ";
  for (const std::string& line : lines.second) *out << line << "; ";
}

ClosedPort::ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // The zeroed port lets the kernel pick a free one, and getsockname reads back which. port_ stays
  // 0 if a call fails.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

ClosedPort::~ClosedPort() {
  if (fd_ >= 0) ::close(fd_);
}

// Nonblocking, so that WasConnected() returns at once when no connection waits.
SilentListener::SilentListener()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::listen(fd_, 4) == 0 &&
      ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port_ = ntohs(address.sin_port);
  }
}

SilentListener::~SilentListener() { ::close(fd_); }

// Each call takes one connection: after two connects it gives true twice, then false.
bool SilentListener::WasConnected() {
  // The kernel completes a loopback connect into the backlog before connect() returns.
  const int taken = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (taken < 0) return false;
  ::close(taken);
  return true;
}

namespace {
PeerOptions Options(const std::shared_ptr<PeerJournal>& journal, const char* tag, bool ipv6,
                    const char* address) {
  PeerOptions options;
  options.idle = std::chrono::milliseconds(150);
  options.journal = journal;
  options.journalTag = tag;
  options.ipv6 = ipv6;
  options.address = address;
  return options;
}
const char* Loopback(bool ipv6, const char* address) { return ipv6 ? "::1" : address; }
}  // namespace

// journal_ is declared before the peers and so is built first; their options need it.
TwoSites::TwoSites(std::vector<PeerStep> first, std::vector<PeerStep> second, bool firstOnIPv6,
                   bool secondOnIPv6)
    : journal_(std::make_shared<PeerJournal>()),
      firstHost_(Loopback(firstOnIPv6, kFirstSiteAddress)),
      secondHost_(Loopback(secondOnIPv6, kSecondSiteAddress)),
      first_(std::make_unique<ScriptedFtpPeer>(
          std::move(first), PeerTls{},
          Options(journal_, "first: ", firstOnIPv6, kFirstSiteAddress))),
      second_(std::make_unique<ScriptedFtpPeer>(
          std::move(second), PeerTls{},
          Options(journal_, "second: ", secondOnIPv6, kSecondSiteAddress))) {}

SiteLogin TwoSites::FirstLogin() const { return {firstHost_, first_->port(), "u1", "p1"}; }
SiteLogin TwoSites::SecondLogin() const { return {secondHost_, second_->port(), "u2", "p2"}; }

std::vector<std::string> TwoSites::Journal() {
  // Called for the wait, not the result: the journal is read once both peers have settled.
  first_->Received();
  second_->Received();
  return journal_->Lines();
}

std::string TwoSites::Failure() {
  const std::string a = first_->Failure(), b = second_->Failure();
  // With at most one failure the text names that site alone, such as "second: ..."; with none it
  // is empty.
  if (a.empty() || b.empty()) return a.empty() ? (b.empty() ? "" : "second: " + b) : "first: " + a;
  return "first: " + a + "; second: " + b;
}

}  // namespace velkor::test
