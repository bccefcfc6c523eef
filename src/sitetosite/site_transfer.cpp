// TransmitFile: the first site listens (PASV), the second is told that address (PORT), then the
// first retrieves and the second stores. The call returns once both servers have started; each
// site's completion reply is read before the next command on that site.
#include <array>
#include <optional>

#include "automation/bstr_text.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "sitetosite/site_reply.h"
#include "sitetosite/site_result_codes.h"
#include "sitetosite/site_to_site.h"

namespace velkor::detail {

namespace {

enum class StepKind {
  kExchange,   // send the line, read its reply
  kWriteOnly,  // send the line; its reply is read by a later step
  kReadOnly,   // read the reply to an earlier line
};
enum class StepArgument { kNone, kPortText, kSource, kDestination };

// For any other reply: MapReplyCode of that reply.
constexpr int kMappedFailure = -1;

struct TransferStep {
  Site site;
  StepKind kind;
  std::string_view command;  // with its space when an argument follows
  StepArgument argument;
  std::array<int, 2> accepted;  // replies that let the transfer go on (0: none)
  int failure;                  // the result for any other reply, or a failed write
};

// In wire order.
constexpr TransferStep kTransferSteps[] = {
    // Binary on both sites: in ASCII mode a server may rewrite line ends (proftpd turns a lone
    // LF into CR LF), which corrupts every file that is not text.
    {Site::kFirst, StepKind::kExchange, "TYPE I", StepArgument::kNone, {200, 0},
     site_code::kTypeRefused},
    {Site::kSecond, StepKind::kExchange, "TYPE I", StepArgument::kNone, {200, 0},
     site_code::kTypeRefused},
    {Site::kFirst, StepKind::kExchange, "PASV", StepArgument::kNone, {227, 0},
     site_code::kPassiveFailed},
    {Site::kSecond, StepKind::kExchange, "PORT ", StepArgument::kPortText, {200, 0},
     site_code::kPortRefused},
    // Only makes sure the first site has the file; the size is not used.
    {Site::kFirst, StepKind::kExchange, "SIZE ", StepArgument::kSource, {213, 0},
     site_code::kSourceMissing},
    // The first site answers RETR only once the second has connected to it.
    {Site::kFirst, StepKind::kWriteOnly, "RETR ", StepArgument::kSource, {0, 0},
     site_code::kInternalFailure},
    {Site::kSecond, StepKind::kExchange, "STOR ", StepArgument::kDestination, {150, 125},
     kMappedFailure},
    // "125 Data connection already open" starts the transfer as much as "150 Opening ...".
    {Site::kFirst, StepKind::kReadOnly, "", StepArgument::kNone, {150, 125},
     site_code::kRetrieveFailed},
};

bool Accepted(const TransferStep& step, int reply) {
  return reply != 0 && (reply == step.accepted[0] || reply == step.accepted[1]);
}

bool IsPreliminary(int reply) { return reply >= 100 && reply < 200; }

int StepFailure(const TransferStep& step, int reply) {
  if (step.failure != kMappedFailure) return step.failure;
  const int mapped = MapReplyCode(reply);
  return mapped == site_code::kOk ? site_code::kOtherReply : mapped;
}

}  // namespace

HRESULT DIRIRSiteToSite::TransmitFile(BSTR strSourcePath, BSTR strDestinationPath,
                                      int* pRetVal) {
  if (pRetVal == nullptr) return E_POINTER;
  *pRetVal = Guarded(site_code::kInternalFailure, [&] {
    return Transmit(FromBstr(strSourcePath), FromBstr(strDestinationPath));
  });
  return S_OK;
}

int DIRIRSiteToSite::Transmit(const std::string& source, const std::string& destination) {
  if (BreaksCommandLine(source) || BreaksCommandLine(destination)) return site_code::kBadArgument;
  if (!siteLoggedIn_ || !Of(Site::kFirst).IsOpen() || !Of(Site::kSecond).IsOpen()) {
    return site_code::kNotLoggedIn;
  }
  // What each site still owes from before, read within one bound for both.
  const Deadline deadline = WaitDeadline();
  const Settled first = Settle(Site::kFirst, deadline);
  const Settled second = Settle(Site::kSecond, deadline);
  if (first == Settled::kStillRunning || second == Settled::kStillRunning) {
    return site_code::kTransferStillRunning;
  }
  if (first == Settled::kReleased || second == Settled::kReleased) return site_code::kNotLoggedIn;
  // An earlier transfer that ended badly is reported now, once; this one is not started.
  for (Site site : {Site::kFirst, Site::kSecond}) {
    if (int failure = Of(site).TakeTransferFailure()) return failure;
  }
  return RunTransferSteps(source, destination);
}

int DIRIRSiteToSite::RunTransferSteps(const std::string& source, const std::string& destination) {
  for (const TransferStep& step : kTransferSteps) {
    SiteConnection& connection = Of(step.site);
    std::string line(step.command);
    switch (step.argument) {
      case StepArgument::kNone:
        break;
      case StepArgument::kPortText: {
        const SiteConnection& first = Of(Site::kFirst);
        const std::optional<sockaddr_in> peer = PeerAddress(first.fd());
        const std::optional<std::string> port =
            peer ? SitePortArgument(first.lastLine(), *peer) : std::nullopt;
        if (!port) return site_code::kInternalFailure;
        line += *port;
        break;
      }
      case StepArgument::kSource:
        line += source;
        break;
      case StepArgument::kDestination:
        line += destination;
        break;
    }

    int reply = 0;
    switch (step.kind) {
      case StepKind::kWriteOnly:
        if (!connection.WriteLine(line, WaitDeadline())) return step.failure;
        connection.SetOwed(SiteOwed::kReply);
        continue;
      case StepKind::kExchange:
        reply = SendSiteCommand(step.site, line);
        break;
      case StepKind::kReadOnly: {
        const SiteRead read = connection.ReadReply(WaitDeadline());
        reply = ReaderValue(read, connection);
        // A final reply (425 when the second site never connected) settles what was owed.
        if (read == SiteRead::kReply && !IsPreliminary(reply)) {
          connection.SetOwed(SiteOwed::kNothing);
        }
        break;
      }
    }
    if (!Accepted(step, reply)) return StepFailure(step, reply);
    // An accepted transfer command leaves its completion reply to come.
    if (IsPreliminary(reply)) connection.SetOwed(SiteOwed::kReply);
  }
  // Both servers have started: their completion replies belong to this transfer.
  for (SiteConnection& connection : sites_) connection.SetOwed(SiteOwed::kCompletion);
  return site_code::kOk;
}

}  // namespace velkor::detail
