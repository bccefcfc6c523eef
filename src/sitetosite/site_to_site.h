// DIRIRSiteToSite: logs in to two FTP servers over control connections of its own and makes the
// first send a file straight to the second (the first passive, the second told its address with
// PORT). It owns no FtpEngine; of the engine it borrows the reply mapping and the pure 227 and
// PORT text helpers.
#pragma once

#include <velkorftp/event_sink.h>
#include <velkorftp/ivkftp.h>

#include <array>
#include <chrono>
#include <initializer_list>
#include <string>
#include <string_view>

#include "automation/component_events.h"
#include "automation/dispatch_object.h"
#include "platform/socket.h"
#include "sitetosite/site_connection.h"
#include "sitetosite/site_to_site_members.h"
#include "sitetosite/site_transcript.h"

namespace velkor::detail {

enum class Site : std::size_t { kFirst = 0, kSecond = 1 };

class DIRIRSiteToSite final : public DispatchObject<IVKFTPSiteToSite, kSiteToSiteMembers> {
 public:
  // The component has no TimeOut property; every connect, read and write on the site connections
  // is bounded by this, as DIRIR's default TimeOut bounds its waits.
  static constexpr Millis kDefaultWaitBound{std::chrono::seconds(60)};
  // How long a reply that may still be followed by another (a second final reply of an ABOR, a
  // final reply after a further preliminary one) is waited for.
  static constexpr Millis kMomentAfterReply{200};

  // IVKFTPSiteToSite
  HRESULT Login(BSTR strFirstSiteName, int FirstSidePort, BSTR strFirstSiteUserName,
                BSTR strFirstSitePassword, BSTR strSecondSiteName, int SecondSitePort,
                BSTR strSecondSiteUserName, BSTR strSecondSitePassword, int* pRetVal) override;
  HRESULT Logout(int* pRetVal) override;
  HRESULT TransmitFile(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) override;
  // The last call's exchanges with both sites (site_transcript.h).
  HRESULT get_FTPServerResponse(BSTR* pVal) override;

  // The internal operations the methods are made of.
  int OpenSiteConnections(const std::string& firstName, const std::string& secondName,
                          int firstPort, int secondPort);
  // Reply code, 2 when the connection ended first, 145 when no reply could be read (the
  // connection failed, or the wait ended: the connection is then closed, since a late reply
  // would be taken for the next command's). Bytes that came unasked are dropped first.
  int SendSiteCommand(Site site, std::string_view command);
  int ReadSiteReply(Site site);
  int ReadSiteReply(Site site, const Deadline& deadline);
  // The first half of SendSiteCommand: false when nothing could be sent.
  bool WriteSiteCommand(Site site, std::string_view command);
  // Several commands in one write (a server reads them at once).
  bool WriteSiteCommands(Site site, std::initializer_list<std::string_view> commands);
  int LoginSites(const std::string& firstUser, const std::string& secondUser,
                 const std::string& firstPassword, const std::string& secondPassword);
  void CloseSiteConnections();

  // For tests: a shorter bound than the default, so that silent peers cost little time.
  void SetWaitBound(Millis bound) { waitBound_ = bound; }
  bool siteLoggedIn() const { return siteLoggedIn_; }
  const SiteConnection& connection(Site site) const { return sites_[Index(site)]; }

 private:
  // What one site still has to say about the last copy that was reported as started.
  struct SiteCopy {
    bool completionOwed = false;  // its completion reply has not been read yet
    bool failed = false;          // it was neither 226 nor 250, or the connection ended first
    // Until the failure is reported: how the transcript showed its end, and in which call.
    std::string ending;
    unsigned endingCall = 0;
  };
  struct TransferRun;  // one TransmitFile's progress (site_transfer.cpp)

  static constexpr std::size_t Index(Site site) { return static_cast<std::size_t>(site); }
  SiteConnection& Of(Site site) { return sites_[Index(site)]; }
  SiteCopy& CopyOf(Site site) { return copy_[Index(site)]; }
  Deadline WaitDeadline() const { return Deadline::In(waitBound_); }

  // Every method starts here: the transcript then shows that call's exchanges only.
  void BeginCall();
  int LogoutSites();
  int Transmit(const std::string& source, const std::string& destination);
  int RunTransferSteps(TransferRun& run);
  int AwaitRetrieveStart(TransferRun& run);
  // After a failed step: every transfer command still out gets "ABOR", so that both sites are
  // back in step before the call returns (site_abort.cpp).
  void BringBackInStep(TransferRun& run);
  // "ABOR" to `site` and its replies read, bounded. With `waitingDataConnection`, the first
  // site is waiting for a data connection that will not come: the component makes it and
  // resets it first, since servers read ABOR only once their transfer command has ended.
  void AbortTransferCommand(Site site, const SocketAddress* waitingDataConnection);
  // Reads, within the deadline, the completion replies the last copy still owes.
  void SettlePreviousCopy(const Deadline& deadline);
  // 176 while a completion is owed, else the previous copy's failure (177 to 179) once, else 0.
  int TakePreviousCopyResult();

  SiteTranscript transcript_;
  unsigned call_ = 0;  // counts the calls, so that a copy's end read by an earlier one is known
  std::array<SiteConnection, 2> sites_{SiteConnection(transcript_, "first: "),
                                       SiteConnection(transcript_, "second: ")};
  std::array<SiteCopy, 2> copy_;
  // The texts sent with ACCT. No member of the interface sets them, so they stay empty.
  std::array<std::string, 2> siteAccounts_;
  bool siteLoggedIn_ = false;
  Millis waitBound_ = kDefaultWaitBound;
  // The last copy that started, until the host is told how it ended (ItemDone).
  std::string copySource_;
  ComponentEvents componentEvents_{events(), kNoEvent, DISPID_SiteToSiteItemDone};
};

}  // namespace velkor::detail
