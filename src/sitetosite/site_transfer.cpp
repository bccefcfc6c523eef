// TransmitFile: the first site listens (PASV), the second is told that address (PORT), then the
// first retrieves and the second stores. The call returns once both servers have started; each
// site's completion reply is read before the next command on that site. A first site reached
// over IPv6 is asked with EPSV instead, and the second told its address with EPRT.
#include <array>
#include <optional>
#include <string>
#include <string_view>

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
// kPassive and kActive steps take their command from the addressing of the first site.
enum class StepArgument { kNone, kPassive, kActive, kSource, kDestination };

// For any other reply: MapReplyCode of that reply.
constexpr int kMappedFailure = -1;
// The reply the addressing's passive command is answered with (227 to PASV, 229 to EPSV).
constexpr int kPassiveReply = -2;

// How the data connection between the sites is asked for. A first site reached over IPv4 gets
// PASV and the second "PORT h1,h2,h3,h4,p1,p2", as always; over IPv6, whose addresses those
// cannot carry, EPSV and "EPRT |2|addr|port|" (RFC 2428). Either way the address given to the
// second site is the first site's control-connection peer, never one the first site announced.
struct SiteAddressing {
  std::string_view passive;
  int passiveReply;
  std::string_view active;  // with its space
  std::optional<std::string> (*argument)(std::string_view passiveLine, const SocketAddress& peer);
};

std::optional<std::string> PortArgumentOf(std::string_view pasvLine, const SocketAddress& peer) {
  const std::optional<sockaddr_in> ipv4 = peer.ToIPv4();
  return ipv4 ? SitePortArgument(pasvLine, *ipv4) : std::nullopt;
}

constexpr SiteAddressing kIPv4Addressing{"PASV", 227, "PORT ", &PortArgumentOf};
constexpr SiteAddressing kIPv6Addressing{"EPSV", 229, "EPRT ", &SiteExtendedPortArgument};

// An IPv4-mapped peer (a "::ffff:10.0.0.1" host text) is IPv4 on the wire, and spoken to so.
const SiteAddressing& AddressingFor(const SocketAddress& firstPeer) {
  return firstPeer.ToIPv4() ? kIPv4Addressing : kIPv6Addressing;
}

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
    {Site::kFirst, StepKind::kExchange, "", StepArgument::kPassive, {kPassiveReply, 0},
     site_code::kPassiveFailed},
    {Site::kSecond, StepKind::kExchange, "", StepArgument::kActive, {200, 0},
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

bool Accepted(const TransferStep& step, const SiteAddressing& addressing, int reply) {
  if (reply == 0) return false;
  for (int accepted : step.accepted) {
    if (reply == (accepted == kPassiveReply ? addressing.passiveReply : accepted)) return true;
  }
  return false;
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
  // Without a peer (a connection already broken) the steps go as over IPv4 until one fails.
  const std::optional<SocketAddress> peerNow = PeerSocketAddress(Of(Site::kFirst).fd());
  const SiteAddressing& addressing = peerNow ? AddressingFor(*peerNow) : kIPv4Addressing;
  for (const TransferStep& step : kTransferSteps) {
    SiteConnection& connection = Of(step.site);
    std::string line(step.command);
    switch (step.argument) {
      case StepArgument::kNone:
        break;
      case StepArgument::kPassive:
        line = addressing.passive;
        break;
      case StepArgument::kActive: {
        const SiteConnection& first = Of(Site::kFirst);
        const std::optional<SocketAddress> peer = PeerSocketAddress(first.fd());
        const std::optional<std::string> argument =
            peer ? addressing.argument(first.lastLine(), *peer) : std::nullopt;
        if (!argument) return site_code::kInternalFailure;
        line = std::string(addressing.active) + *argument;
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
    if (!Accepted(step, addressing, reply)) return StepFailure(step, reply);
    // An accepted transfer command leaves its completion reply to come.
    if (IsPreliminary(reply)) connection.SetOwed(SiteOwed::kReply);
  }
  // Both servers have started: their completion replies belong to this transfer.
  for (SiteConnection& connection : sites_) connection.SetOwed(SiteOwed::kCompletion);
  return site_code::kOk;
}

}  // namespace velkor::detail
