// DIRIRSiteToSite's command layer and its session methods: the two connections, the reply
// reader, the login on both sites and the logout.
#include "sitetosite/site_to_site.h"

#include <initializer_list>
#include <optional>
#include <vector>

#include "automation/bstr_text.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "sitetosite/site_result_codes.h"

namespace velkor::detail {

namespace {

// The addresses to try for a site, in order: a literal of either family (a dotted IPv4 text
// read as always, an IPv6 one with or without brackets) stands for itself; a name for all its
// IPv4 addresses, then its IPv6 ones. Empty when there are none.
std::vector<SocketAddress> SiteAddresses(const std::string& name, int port) {
  // A port the socket address cannot hold would silently become another port.
  if (port < 1 || port > 0xFFFF) return {};
  if (std::optional<SocketAddress> literal = ParseAddress(name, port)) return {*literal};
  return ResolveAll(name, port);
}

// A reply outside the accepted set that the mapping calls positive (250 where 230 was due)
// must still not look like success.
int FailureCode(int reply) {
  const int mapped = MapReplyCode(reply);
  return mapped == site_code::kOk ? site_code::kOtherReply : mapped;
}

bool AnyEmpty(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts) {
    if (text->empty()) return true;
  }
  return false;
}

bool AnyBreaksLine(std::initializer_list<const std::string*> texts) {
  for (const std::string* text : texts) {
    if (BreaksCommandLine(*text)) return true;
  }
  return false;
}

}  // namespace

HRESULT DIRIRSiteToSite::Login(BSTR strFirstSiteName, int FirstSidePort,
                               BSTR strFirstSiteUserName, BSTR strFirstSitePassword,
                               BSTR strSecondSiteName, int SecondSitePort,
                               BSTR strSecondSiteUserName, BSTR strSecondSitePassword,
                               int* pRetVal) {
  if (pRetVal == nullptr) return E_POINTER;
  *pRetVal = Guarded(site_code::kInternalFailure, [&] {
    const std::string firstName = FromBstr(strFirstSiteName);
    const std::string firstUser = FromBstr(strFirstSiteUserName);
    const std::string firstPassword = FromBstr(strFirstSitePassword);
    const std::string secondName = FromBstr(strSecondSiteName);
    const std::string secondUser = FromBstr(strSecondSiteUserName);
    const std::string secondPassword = FromBstr(strSecondSitePassword);
    const auto texts = {&firstName, &firstUser, &firstPassword,
                        &secondName, &secondUser, &secondPassword};
    if (AnyEmpty(texts) || AnyBreaksLine(texts)) return site_code::kBadArgument;
    // A new login replaces the session there was: its connections are closed, nothing is sent
    // on them (the servers end a session whose connection closes).
    CloseSiteConnections();
    siteLoggedIn_ = false;
    if (int rc = OpenSiteConnections(firstName, secondName, FirstSidePort, SecondSitePort)) {
      return rc;
    }
    return LoginSites(firstUser, secondUser, firstPassword, secondPassword);
  });
  return S_OK;
}

HRESULT DIRIRSiteToSite::Logout(int* pRetVal) {
  if (pRetVal == nullptr) return E_POINTER;
  *pRetVal = Guarded(site_code::kInternalFailure, [&] { return LogoutSites(); });
  return S_OK;
}

int DIRIRSiteToSite::OpenSiteConnections(const std::string& firstName,
                                         const std::string& secondName, int firstPort,
                                         int secondPort) {
  if (!Of(Site::kFirst).Create() || !Of(Site::kSecond).Create()) {
    CloseSiteConnections();
    return site_code::kSocketsFailed;
  }
  struct Target {
    Site site;
    const std::string& name;
    int port;
    int unreachable;
  };
  const Target targets[] = {
      {Site::kFirst, firstName, firstPort, site_code::kFirstSiteUnreachable},
      {Site::kSecond, secondName, secondPort, site_code::kSecondSiteUnreachable},
  };
  for (const Target& t : targets) {
    const std::vector<SocketAddress> addresses = SiteAddresses(t.name, t.port);
    if (addresses.empty() || !Of(t.site).Connect(addresses, WaitDeadline())) {
      CloseSiteConnections();
      return t.unreachable;
    }
  }
  for (const Target& t : targets) {
    if (ReadSiteReply(t.site) != 220) {
      CloseSiteConnections();
      return t.unreachable;
    }
  }
  return site_code::kOk;
}

int DIRIRSiteToSite::SendSiteCommand(Site site, std::string_view command) {
  SiteConnection& connection = Of(site);
  // An earlier reply still on its way would be read as this command's.
  if (connection.owed() != SiteOwed::kNothing) return site_code::kNoReply;
  if (!connection.WriteLine(command, WaitDeadline())) return site_code::kNoReply;
  return ReadSiteReply(site);
}

int DIRIRSiteToSite::ReadSiteReply(Site site) {
  return ReaderValue(Of(site).ReadReply(WaitDeadline()), Of(site));
}

int DIRIRSiteToSite::LoginSite(Site site, const std::string& user, const std::string& password) {
  int reply = SendSiteCommand(site, "USER " + user);
  if (reply == 331) reply = SendSiteCommand(site, "PASS " + password);
  if (reply == 332) reply = SendSiteCommand(site, "ACCT " + siteAccounts_[Index(site)]);
  return reply == 230 ? site_code::kOk : FailureCode(reply);
}

int DIRIRSiteToSite::LoginSites(const std::string& firstUser, const std::string& secondUser,
                                const std::string& firstPassword,
                                const std::string& secondPassword) {
  const int rc = Guarded(site_code::kInternalFailure, [&] {
    if (int first = LoginSite(Site::kFirst, firstUser, firstPassword)) return first;
    return LoginSite(Site::kSecond, secondUser, secondPassword);
  });
  if (rc != site_code::kOk) {
    CloseSiteConnections();
    return rc;
  }
  siteLoggedIn_ = true;
  return site_code::kOk;
}

void DIRIRSiteToSite::CloseSiteConnections() {
  for (SiteConnection& connection : sites_) connection.Release();
}

DIRIRSiteToSite::Settled DIRIRSiteToSite::Settle(Site site, const Deadline& deadline) {
  SiteConnection& connection = Of(site);
  while (connection.IsOpen() && connection.owed() != SiteOwed::kNothing) {
    const SiteRead read = connection.ReadReply(deadline);
    if (read == SiteRead::kTimedOut) return Settled::kStillRunning;
    if (read != SiteRead::kReply) break;  // released
    const int code = connection.lastReplyCode();
    if (code >= 100 && code < 200) continue;  // "150 ..." first: the final reply is still due
    if (connection.owed() == SiteOwed::kCompletion && code != 226) {
      connection.SetTransferFailure(FailureCode(code));
    }
    connection.SetOwed(SiteOwed::kNothing);
  }
  return connection.IsOpen() ? Settled::kFree : Settled::kReleased;
}

int DIRIRSiteToSite::LogoutSites() {
  if (!siteLoggedIn_) return site_code::kOk;
  int transferFailure = site_code::kOk;
  for (Site site : {Site::kFirst, Site::kSecond}) {
    SiteConnection& connection = Of(site);
    // A connection released before (by a Logout that stopped at the second site, or because it
    // broke) has nothing left to end.
    if (!connection.IsOpen()) continue;
    const Settled settled = Settle(site, WaitDeadline());
    if (settled == Settled::kStillRunning) return site_code::kTransferStillRunning;
    if (settled == Settled::kReleased) continue;
    const int failure = connection.TakeTransferFailure();
    // 226 too: it has always been taken as the answer to QUIT here.
    const int reply = SendSiteCommand(site, "QUIT");
    if (reply != 221 && reply != 226) {
      connection.SetTransferFailure(failure);  // still to be reported
      return site_code::kLogoutRefused;
    }
    if (transferFailure == site_code::kOk) transferFailure = failure;
    connection.Release();
  }
  siteLoggedIn_ = false;
  return transferFailure;
}

}  // namespace velkor::detail
