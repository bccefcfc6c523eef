// DIRIRSiteToSite: logs in to two FTP servers over control connections of its own and makes the
// first send a file straight to the second (the first passive, the second told its address with
// PORT). It owns no FtpEngine; of the engine it borrows the reply mapping and the pure 227 and
// PORT text helpers.
#pragma once

#include <velkorftp/ivkftp.h>

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "automation/dispatch_object.h"
#include "platform/socket.h"
#include "sitetosite/site_connection.h"
#include "sitetosite/site_to_site_members.h"

namespace velkor::detail {

enum class Site : std::size_t { kFirst = 0, kSecond = 1 };

class DIRIRSiteToSite final : public DispatchObject<IVKFTPSiteToSite, kSiteToSiteMembers> {
 public:
  // The component has no TimeOut property; every connect, read and write on the site connections
  // is bounded by this, as DIRIR's default TimeOut bounds its waits.
  static constexpr Millis kDefaultWaitBound{std::chrono::seconds(60)};

  // IVKFTPSiteToSite
  HRESULT Login(BSTR strFirstSiteName, int FirstSidePort, BSTR strFirstSiteUserName,
                BSTR strFirstSitePassword, BSTR strSecondSiteName, int SecondSitePort,
                BSTR strSecondSiteUserName, BSTR strSecondSitePassword, int* pRetVal) override;
  HRESULT Logout(int* pRetVal) override;
  HRESULT TransmitFile(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) override;

  // The internal operations the methods are made of.
  int OpenSiteConnections(const std::string& firstName, const std::string& secondName,
                          int firstPort, int secondPort);
  // Reply code, 2 when the connection ended first, 145 when no reply could be read (the
  // connection failed, the wait ended, or the site still owes an earlier reply: then nothing
  // is sent).
  int SendSiteCommand(Site site, std::string_view command);
  int ReadSiteReply(Site site);
  int LoginSites(const std::string& firstUser, const std::string& secondUser,
                 const std::string& firstPassword, const std::string& secondPassword);
  void CloseSiteConnections();

  // For tests: a shorter bound than the default, so that silent peers cost little time.
  void SetWaitBound(Millis bound) { waitBound_ = bound; }
  bool siteLoggedIn() const { return siteLoggedIn_; }
  const SiteConnection& connection(Site site) const { return sites_[Index(site)]; }

 private:
  static constexpr std::size_t Index(Site site) { return static_cast<std::size_t>(site); }
  SiteConnection& Of(Site site) { return sites_[Index(site)]; }
  Deadline WaitDeadline() const { return Deadline::In(waitBound_); }

  int LoginSite(Site site, const std::string& user, const std::string& password);
  int LogoutSites();
  int Transmit(const std::string& source, const std::string& destination);
  int RunTransferSteps(const std::string& source, const std::string& destination);
  // Reads, within the deadline, what the site still owes from an earlier call; the result says
  // whether the site is free for a new command.
  enum class Settled { kFree, kStillRunning, kReleased };
  Settled Settle(Site site, const Deadline& deadline);

  std::array<SiteConnection, 2> sites_;
  // The texts sent with ACCT. No member of the interface sets them, so they stay empty.
  std::array<std::string, 2> siteAccounts_;
  bool siteLoggedIn_ = false;
  Millis waitBound_ = kDefaultWaitBound;
};

}  // namespace velkor::detail
