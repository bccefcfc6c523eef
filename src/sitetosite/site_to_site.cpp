// DIRIRSiteToSite's command layer and its session methods: the two connections, the reply
// reader, the login on both sites and the logout.
#include "sitetosite/site_to_site.h"

#include <initializer_list>
#include <optional>
#include <utility>
#include <vector>

#include "automation/bstr_text.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "sitetosite/site_reply.h"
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

HRESULT DIRIRSiteToSite::Login(BSTR strFirstSiteName, int FirstSidePort, BSTR strFirstSiteUserName,
                               BSTR strFirstSitePassword, BSTR strSecondSiteName,
                               int SecondSitePort, BSTR strSecondSiteUserName,
                               BSTR strSecondSitePassword, int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  BeginCall();
  *pRetVal = Guarded(site_code::kInternalFailure, [&] {
    const std::string firstName = FromBstr(strFirstSiteName);
    const std::string firstUser = FromBstr(strFirstSiteUserName);
    const std::string firstPassword = FromBstr(strFirstSitePassword);
    const std::string secondName = FromBstr(strSecondSiteName);
    const std::string secondUser = FromBstr(strSecondSiteUserName);
    const std::string secondPassword = FromBstr(strSecondSitePassword);
    const auto texts = {&firstName,  &firstUser,  &firstPassword,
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
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  BeginCall();
  *pRetVal = Guarded(site_code::kInternalFailure, [&] { return LogoutSites(); });
  return S_OK;
}

HRESULT DIRIRSiteToSite::get_FTPServerResponse(BSTR* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = ToBstr(transcript_.text());
  return S_OK;
}

void DIRIRSiteToSite::BeginCall() {
  transcript_.Clear();
  ++call_;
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
      Of(t.site).Note("not reached");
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

bool DIRIRSiteToSite::WriteSiteCommand(Site site, std::string_view command) {
  return WriteSiteCommands(site, {command});
}

bool DIRIRSiteToSite::WriteSiteCommands(Site site,
                                        std::initializer_list<std::string_view> commands) {
  SiteConnection& connection = Of(site);
  // A completion still on its way would be read as this command's reply.
  if (CopyOf(site).completionOwed) return false;
  // "200 ok" then "200 extra" to TYPE: the extra is no answer to what comes next.
  connection.DropUnrequested();
  return connection.WriteLines(commands, WaitDeadline());
}

int DIRIRSiteToSite::SendSiteCommand(Site site, std::string_view command) {
  if (!WriteSiteCommand(site, command)) return site_code::kNoReply;
  return ReadSiteReply(site);
}

int DIRIRSiteToSite::ReadSiteReply(Site site) { return ReadSiteReply(site, WaitDeadline()); }

int DIRIRSiteToSite::ReadSiteReply(Site site, const Deadline& deadline) {
  SiteConnection& connection = Of(site);
  const SiteRead read = connection.ReadReply(deadline);
  // A reply that did not come in time may still come, and would answer the next command.
  if (read == SiteRead::kTimedOut) connection.ReleaseSilent();
  return ReaderValue(read, connection);
}

namespace {

// One site's login: USER; PASS when USER is answered 331; ACCT when USER or PASS is answered
// 332; 230 to any of them logs the site in. Any other reply ends it.
enum class LoginStep { kUser, kPass, kAcct, kLoggedIn, kRefused };

LoginStep LoginStepAfter(LoginStep sent, int reply) {
  if (reply == 230) return LoginStep::kLoggedIn;
  if (reply == 331 && sent == LoginStep::kUser) return LoginStep::kPass;
  if (reply == 332 && sent != LoginStep::kAcct) return LoginStep::kAcct;
  return LoginStep::kRefused;
}

bool LoggingIn(LoginStep step) {
  return step != LoginStep::kLoggedIn && step != LoginStep::kRefused;
}

}  // namespace

int DIRIRSiteToSite::LoginSites(const std::string& firstUser, const std::string& secondUser,
                                const std::string& firstPassword,
                                const std::string& secondPassword) {
  struct Progress {
    Site site;
    const std::string& user;
    const std::string& password;
    LoginStep step = LoginStep::kUser;
    int result = site_code::kOk;
  };
  std::array<Progress, 2> sites{Progress{Site::kFirst, firstUser, firstPassword},
                                Progress{Site::kSecond, secondUser, secondPassword}};
  const int rc = Guarded(site_code::kInternalFailure, [&] {
    // Both sites at once, each with its own exchanges in its own order; a refusal on the first
    // site decides the result, so the second's is not waited for then.
    auto running = [&](const Progress& p) {
      return LoggingIn(p.step) && sites[0].step != LoginStep::kRefused;
    };
    while (running(sites[0]) || running(sites[1])) {
      for (Progress& p : sites) {
        if (!running(p)) continue;
        const std::string line = p.step == LoginStep::kUser ? "USER " + p.user
                                 : p.step == LoginStep::kPass
                                     ? "PASS " + p.password
                                     : "ACCT " + siteAccounts_[Index(p.site)];
        if (!WriteSiteCommand(p.site, line)) {
          p.step = LoginStep::kRefused;
          p.result = site_code::kNoReply;
        }
      }
      const Deadline deadline = WaitDeadline();
      for (Progress& p : sites) {
        if (!LoggingIn(p.step)) continue;
        const int reply = ReadSiteReply(p.site, deadline);
        p.step = LoginStepAfter(p.step, reply);
        if (p.step == LoginStep::kRefused) p.result = FailureCode(reply);
      }
    }
    return sites[0].result != site_code::kOk ? sites[0].result : sites[1].result;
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
  copy_ = {};
  copySource_.clear();
}

void DIRIRSiteToSite::SettlePreviousCopy(const Deadline& deadline) {
  for (Site site : {Site::kFirst, Site::kSecond}) {
    SiteConnection& connection = Of(site);
    SiteCopy& copy = CopyOf(site);
    // The copy started with a preliminary reply. Another one is no news of success: pure-ftpd
    // ends a RETR whose data connection was cut with "150 1.902 seconds (measured here), 2.04
    // Mbytes per second" and says nothing more. So after one the wait is short, and a copy with
    // no final reply by then failed (its server is in step again).
    bool preliminaryAgain = false;
    const std::size_t endingAt = transcript_.size();
    const bool wasOwed = copy.completionOwed;
    while (copy.completionOwed) {
      const SiteRead read =
          connection.ReadReply(preliminaryAgain ? deadline.Sooner(kMomentAfterReply) : deadline);
      if (read == SiteRead::kTimedOut && preliminaryAgain) {
        connection.Note("no final reply after it: the copy failed");
        copy.completionOwed = false;
        copy.failed = true;
        break;
      }
      if (read == SiteRead::kTimedOut) {
        // Still running, perhaps: asked again later.
        connection.Note("the previous copy's completion reply has not come yet");
        break;
      }
      copy.completionOwed = false;
      if (read != SiteRead::kReply) {
        copy.failed = true;  // the connection ended or failed first: the copy was cut short
        break;
      }
      const int code = connection.lastReplyCode();
      if (IsPreliminaryReply(code)) {
        copy.completionOwed = true;  // a final reply may still follow at once
        preliminaryAgain = true;
        continue;
      }
      copy.failed = !IsCompletionReply(code);
    }
    if (copy.failed && wasOwed) {  // it ended in this call
      copy.ending = transcript_.From(endingAt);
      copy.endingCall = call_;
    }
  }
}

int DIRIRSiteToSite::TakePreviousCopyResult() {
  if (CopyOf(Site::kFirst).completionOwed || CopyOf(Site::kSecond).completionOwed) {
    return site_code::kTransferStillRunning;
  }
  for (Site site : {Site::kFirst, Site::kSecond}) {
    SiteCopy& copy = CopyOf(site);
    // Reported now: the reply that ended it is shown with this call, also when an earlier one
    // read it (the other site was still busy then).
    if (copy.failed && copy.endingCall != call_) {
      Of(site).Note("the previous copy's end, read by an earlier call:");
      transcript_.Append(copy.ending);
    }
    copy.ending.clear();
  }
  const bool first = std::exchange(CopyOf(Site::kFirst).failed, false);
  const bool second = std::exchange(CopyOf(Site::kSecond).failed, false);
  const int result = first && second ? site_code::kPreviousCopyFailedOnBoth
                     : first         ? site_code::kPreviousCopyFailedOnFirst
                     : second        ? site_code::kPreviousCopyFailedOnSecond
                                     : site_code::kOk;
  // Both sites have answered the last copy: the host hears how it ended.
  if (!copySource_.empty()) componentEvents_.ItemDone(std::exchange(copySource_, {}), result);
  return result;
}

int DIRIRSiteToSite::LogoutSites() {
  if (!siteLoggedIn_) return site_code::kOk;
  // One bound for the whole logout: the last copy's completions, then QUIT on each site.
  const Deadline deadline = WaitDeadline();
  SettlePreviousCopy(deadline);
  const int copyResult = TakePreviousCopyResult();
  // QUIT to both sites at once. A site still busy with the copy would answer it only once it
  // is done; a connection closed before has nothing left to end.
  std::array<bool, 2> asked{}, sent{};
  for (Site site : {Site::kFirst, Site::kSecond}) {
    SiteConnection& connection = Of(site);
    if (CopyOf(site).completionOwed) continue;
    // A session the server has ended already needs no QUIT.
    connection.DropUnrequested();
    asked[Index(site)] = connection.IsOpen();
    if (asked[Index(site)]) sent[Index(site)] = connection.WriteLine("QUIT", deadline);
  }
  bool refused = false;
  for (Site site : {Site::kFirst, Site::kSecond}) {
    SiteConnection& connection = Of(site);
    if (asked[Index(site)]) {
      const SiteRead read = sent[Index(site)] ? connection.ReadReply(deadline) : SiteRead::kFailed;
      if (read == SiteRead::kTimedOut) connection.ReleaseSilent();
      const int reply = read == SiteRead::kReply ? connection.lastReplyCode() : 0;
      // 226 too: a server may still owe a transfer's completion when QUIT arrives.
      if (reply != 221 && reply != 226) refused = true;
    }
    connection.Release();
  }
  copy_ = {};
  copySource_.clear();  // a copy still running when the sessions end: nobody can say how
  siteLoggedIn_ = false;
  // The copy's outcome matters more than how the servers took their QUIT: the sessions end
  // either way.
  if (copyResult != site_code::kOk) return copyResult;
  return refused ? site_code::kLogoutRefused : site_code::kOk;
}

}  // namespace velkor::detail
