// TransmitFile: the first site listens (PASV), the second is told that address (PORT), then the
// first retrieves and the second stores. The call returns once both servers have started; each
// site's completion reply is read before the next command on that site, and a copy counts as
// done only when both have answered it with 226 (or 250). A first site reached over IPv6 is
// asked with EPSV instead, and the second told its address with EPRT.
//
// The order serves two kinds of second site. Most connect to the first site only at STOR, and
// truncate the target there; so RETR goes first, and a refusal of it fails the call before STOR
// is sent. Some (pyftpdlib) connect at PORT already and drop that data connection unless a STOR
// is waiting; the first site, told RETR, sends at once on it. So the second site gets its PORT
// and STOR in one write, after RETR. And since a STOR after a refused PORT truncates the target
// too (proftpd, pure-ftpd), the second site is first asked PORT for an earlier passive port of
// the first site, which shows that it takes the first site's address; the data connection a
// PORT-connecting site makes to that one ends when the first site listens anew.
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "automation/bstr_text.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "sitetosite/site_reply.h"
#include "sitetosite/site_result_codes.h"
#include "sitetosite/site_to_site.h"

namespace velkor::detail {

namespace {

enum class StepKind {
  kExchange,     // send the line, read its reply
  kWithNext,     // send the line; read its reply once the next row's line is out too (the next
                 // row is on the other site and does not depend on it)
  kSameWrite,    // send the line in one write with the next row's, on the same site; the replies
                 // are read by that row
  kWriteOnly,    // send the line; its reply is read by a later step
  kEarlyAnswer,  // read a reply to an earlier line if it comes at once (a refusal), else go on
  kAwaitStart,   // read the reply to an earlier line, while the other site works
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
  std::optional<int> (*port)(std::string_view passiveLine);
};

std::optional<std::string> PortArgumentOf(std::string_view pasvLine, const SocketAddress& peer) {
  const std::optional<sockaddr_in> ipv4 = peer.ToIPv4();
  return ipv4 ? SitePortArgument(pasvLine, *ipv4) : std::nullopt;
}

constexpr SiteAddressing kIPv4Addressing{"PASV", 227, "PORT ", &PortArgumentOf, &SitePassivePort};
constexpr SiteAddressing kIPv6Addressing{"EPSV", 229, "EPRT ", &SiteExtendedPortArgument,
                                         &SiteExtendedPassivePort};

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
// clang-format off
constexpr TransferStep kTransferSteps[] = {
    // Binary on both sites: in ASCII mode a server may rewrite line ends (proftpd turns a lone
    // LF into CR LF), which corrupts every file that is not text. Both at once.
    {Site::kFirst, StepKind::kWithNext, "TYPE I", StepArgument::kNone, {200, 0},
     site_code::kTypeRefused},
    {Site::kSecond, StepKind::kExchange, "TYPE I", StepArgument::kNone, {200, 0},
     site_code::kTypeRefused},
    {Site::kFirst, StepKind::kExchange, "", StepArgument::kPassive, {kPassiveReply, 0},
     site_code::kPassiveFailed},
    // Whether the second site takes the first site's address ("500 Illegal PORT command." from
    // vsftpd without port_promiscuous); SIZE on the first site at the same time.
    {Site::kSecond, StepKind::kWithNext, "", StepArgument::kActive, {200, 0},
     site_code::kPortRefused},
    // Only makes sure the first site has the file; the size is not used.
    {Site::kFirst, StepKind::kExchange, "SIZE ", StepArgument::kSource, {213, 0},
     site_code::kSourceMissing},
    // The port the copy uses; nothing has connected to it.
    {Site::kFirst, StepKind::kExchange, "", StepArgument::kPassive, {kPassiveReply, 0},
     site_code::kPassiveFailed},
    // The first site answers RETR once the second has connected to it (pyftpdlib at once).
    {Site::kFirst, StepKind::kWriteOnly, "RETR ", StepArgument::kSource, {0, 0},
     site_code::kInternalFailure},
    // "550 Failed to open file." comes at once: the second site's STOR would already have
    // truncated an existing target by the time it is read.
    {Site::kFirst, StepKind::kEarlyAnswer, "", StepArgument::kNone, {150, 125},
     site_code::kRetrieveFailed},
    {Site::kSecond, StepKind::kSameWrite, "", StepArgument::kActive, {200, 0},
     site_code::kPortRefused},
    {Site::kSecond, StepKind::kExchange, "STOR ", StepArgument::kDestination, {150, 125},
     kMappedFailure},
    // "125 Data connection already open" starts the transfer as much as "150 Opening ...".
    {Site::kFirst, StepKind::kAwaitStart, "", StepArgument::kNone, {150, 125},
     site_code::kRetrieveFailed},
};
// clang-format on

// How long a refusal of RETR is waited for before STOR goes out: a few of the first site's
// round trips (as SIZE took), so that a distant site is given time and a near one costs little.
constexpr Millis kEarlyAnswerLeast{20};
constexpr Millis kEarlyAnswerMost{1000};
Millis EarlyAnswerWait(Millis sizeRoundTrip) {
  return std::clamp(sizeRoundTrip * 3 + kEarlyAnswerLeast, kEarlyAnswerLeast, kEarlyAnswerMost);
}

// When the second site has ended its side before the first answered RETR, the first is given
// this long more: over a network its "150" may still be on the way. A first site that keeps
// silent after it (pure-ftpd without -w drops a data connection from another host and waits
// on) is then stopped.
constexpr Millis kStartGrace{1000};

bool Accepted(const TransferStep& step, const SiteAddressing& addressing, int reply) {
  if (reply == 0) return false;
  for (int accepted : step.accepted) {
    if (reply == (accepted == kPassiveReply ? addressing.passiveReply : accepted)) return true;
  }
  return false;
}

int StepFailure(const TransferStep& step, int reply) {
  if (step.failure != kMappedFailure) return step.failure;
  const int mapped = MapReplyCode(reply);
  return mapped == site_code::kOk ? site_code::kOtherReply : mapped;
}

}  // namespace

HRESULT DIRIRSiteToSite::TransmitFile(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  BeginCall();
  *pRetVal = Guarded(site_code::kInternalFailure, [&] {
    return Transmit(FromBstr(strSourcePath), FromBstr(strDestinationPath));
  });
  return S_OK;
}

struct DIRIRSiteToSite::TransferRun {
  TransferRun(const std::string& s, const std::string& d) : source(s), destination(d) {}
  const std::string& source;
  const std::string& destination;
  const SiteAddressing* addressing = &kIPv4Addressing;
  std::string passiveLine;  // the first site's last 227 (229) line
  SocketAddress passive;    // where the first site listens: its control peer, announced port
  Millis sizeRoundTrip{0};  // how long the first site took to answer SIZE
  // Per site: its transfer command (RETR, STOR) is out and its final reply not read yet.
  std::array<bool, 2> commandOut{};
  // Per site: that command was answered 150 or 125.
  std::array<bool, 2> started{};
};

int DIRIRSiteToSite::Transmit(const std::string& source, const std::string& destination) {
  if (BreaksCommandLine(source) || BreaksCommandLine(destination)) return site_code::kBadArgument;
  if (!siteLoggedIn_) return site_code::kNotLoggedIn;
  // What the last copy still owes, read within one bound for both sites; its failure is
  // reported now, once, and this copy is not started.
  SettlePreviousCopy(WaitDeadline());
  if (int previous = TakePreviousCopyResult()) return previous;
  // A session the server ended since the last call is found here, before anything is sent.
  for (SiteConnection& connection : sites_) connection.DropUnrequested();
  if (!Of(Site::kFirst).IsOpen() || !Of(Site::kSecond).IsOpen()) return site_code::kNotLoggedIn;
  TransferRun run{source, destination};
  const int result = RunTransferSteps(run);
  if (result != site_code::kOk) BringBackInStep(run);
  // A copy that did not start ends here; one that did is told once both sites have answered it.
  if (result == site_code::kOk) {
    copySource_ = source;
  } else {
    componentEvents_.ItemDone(source, result);
  }
  return result;
}

int DIRIRSiteToSite::RunTransferSteps(TransferRun& run) {
  // Without a peer (a connection already broken) the steps go as over IPv4 until one fails.
  const std::optional<SocketAddress> peerNow = PeerSocketAddress(Of(Site::kFirst).fd());
  if (peerNow) run.addressing = &AddressingFor(*peerNow);
  const SiteAddressing& addressing = *run.addressing;
  const TransferStep* alongside = nullptr;  // a kWithNext row whose reply is still to be read
  const TransferStep* together = nullptr;   // a kSameWrite row, not sent yet
  std::string togetherLine;
  for (const TransferStep& step : kTransferSteps) {
    SiteConnection& connection = Of(step.site);
    const std::size_t at = Index(step.site);
    std::string line(step.command);
    switch (step.argument) {
      case StepArgument::kNone:
        break;
      case StepArgument::kPassive:
        line = addressing.passive;
        break;
      case StepArgument::kActive: {
        const std::optional<SocketAddress> peer = PeerSocketAddress(Of(Site::kFirst).fd());
        const std::optional<std::string> argument =
            peer ? addressing.argument(run.passiveLine, *peer) : std::nullopt;
        const std::optional<int> port = addressing.port(run.passiveLine);
        if (!argument || !port) return site_code::kInternalFailure;
        run.passive = peer->WithPort(*port);
        line = std::string(addressing.active) + *argument;
        break;
      }
      case StepArgument::kSource:
        line += run.source;
        break;
      case StepArgument::kDestination:
        line += run.destination;
        break;
    }

    int reply = 0;
    switch (step.kind) {
      case StepKind::kWriteOnly:
        if (!WriteSiteCommand(step.site, line)) return step.failure;
        run.commandOut[at] = true;
        continue;
      case StepKind::kWithNext:
        if (!WriteSiteCommand(step.site, line)) return step.failure;
        alongside = &step;
        continue;
      case StepKind::kSameWrite:
        together = &step;
        togetherLine = std::move(line);
        continue;
      case StepKind::kExchange: {
        const auto sent = std::chrono::steady_clock::now();
        if (together != nullptr) {
          const TransferStep& earlier = *std::exchange(together, nullptr);
          if (!WriteSiteCommands(step.site, {togetherLine, line})) return earlier.failure;
          const Deadline both = WaitDeadline();
          const int a = ReadSiteReply(step.site, both);
          const int b = ReadSiteReply(step.site, both);
          // A second site that connects at PORT (pyftpdlib) answers PORT once connected, and
          // so STOR's "150" may come first.
          const bool storFirst = IsPreliminaryReply(a) && Accepted(step, addressing, a);
          const int portReply = storFirst ? b : a;
          reply = storFirst ? a : b;
          if (!Accepted(earlier, addressing, portReply)) {
            // STOR went out all the same: if it started, ABOR stops it.
            run.commandOut[at] = run.started[at] =
                Accepted(step, addressing, reply) && IsPreliminaryReply(reply);
            return StepFailure(earlier, portReply);
          }
          break;
        }
        if (alongside != nullptr) {
          // Both lines are out: the replies are read in the same order, within one bound.
          const bool sentToo = WriteSiteCommand(step.site, line);
          const Deadline both = WaitDeadline();
          const int earlier = ReadSiteReply(alongside->site, both);
          reply = sentToo ? ReadSiteReply(step.site, both) : site_code::kNoReply;
          const TransferStep& first = *std::exchange(alongside, nullptr);
          if (!Accepted(first, addressing, earlier)) return StepFailure(first, earlier);
        } else {
          reply = SendSiteCommand(step.site, line);
        }
        if (step.argument == StepArgument::kSource) {
          run.sizeRoundTrip =
              std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - sent);
        }
        if (step.argument == StepArgument::kPassive) run.passiveLine = connection.lastLine();
        break;
      }
      case StepKind::kEarlyAnswer: {
        const SiteRead read =
            connection.ReadReply(Deadline::In(EarlyAnswerWait(run.sizeRoundTrip)));
        if (read == SiteRead::kTimedOut) continue;  // as it should be: nobody has connected yet
        reply = ReaderValue(read, connection);
        break;
      }
      case StepKind::kAwaitStart:
        if (run.started[at]) continue;  // answered already, before STOR
        if (int rc = AwaitRetrieveStart(run)) return rc;
        continue;
    }
    const bool accepted = Accepted(step, addressing, reply);
    if (accepted && IsPreliminaryReply(reply)) {
      run.commandOut[at] = true;
      run.started[at] = true;
    } else if (step.kind == StepKind::kEarlyAnswer) {
      run.commandOut[at] = false;  // RETR has had its final reply
    }
    if (!accepted) return StepFailure(step, reply);
  }
  // Both servers have started: their completion replies belong to this copy (the second's may
  // have come already).
  for (Site site : {Site::kFirst, Site::kSecond}) {
    CopyOf(site).completionOwed = run.commandOut[Index(site)];
  }
  run.commandOut = {};
  return site_code::kOk;
}

int DIRIRSiteToSite::AwaitRetrieveStart(TransferRun& run) {
  SiteConnection& first = Of(Site::kFirst);
  SiteConnection& second = Of(Site::kSecond);
  const std::size_t kFirst = Index(Site::kFirst), kSecond = Index(Site::kSecond);
  Deadline deadline = WaitDeadline();
  bool secondEnded = false;  // the second site gave its final reply before the first started
  int secondFinal = 0;
  for (;;) {
    const SiteRead read = first.ReadReply(Deadline::In(Millis(0)));  // what has come
    if (read == SiteRead::kReply && IsPreliminaryReply(first.lastReplyCode())) {
      run.started[kFirst] = true;
      break;
    }
    if (read != SiteRead::kTimedOut) {
      // "425 Security: Bad IP connecting." (vsftpd without pasv_promiscuous), a late 550, or a
      // connection that ended: the second site may have created or truncated the target.
      run.commandOut[kFirst] = false;
      return site_code::kRetrieveFailed;
    }
    if (!secondEnded && second.IsOpen()) {
      const SiteRead stored = second.ReadReply(Deadline::In(Millis(0)));
      if (stored == SiteRead::kReply && IsPreliminaryReply(second.lastReplyCode())) continue;
      if (stored != SiteRead::kTimedOut) {
        secondEnded = true;
        secondFinal = ReaderValue(stored, second);
        run.commandOut[kSecond] = false;
        deadline = deadline.Sooner(kStartGrace);
      }
    }
    if (!WaitForInput(first, secondEnded ? first : second, deadline)) {
      // Silent within the bound: the first site's connection is of no use any more. Silent
      // after the second ended: it dropped the second site's data connection and waits on.
      if (!secondEnded) {
        first.ReleaseSilent();
        run.commandOut[kFirst] = false;
      }
      return site_code::kRetrieveFailed;
    }
  }
  // The second site may have been done before the first had begun (a race over a network):
  // its completion then counts as read.
  if (!secondEnded || IsCompletionReply(secondFinal)) return site_code::kOk;
  const int mapped = MapReplyCode(secondFinal);
  return mapped == site_code::kOk ? site_code::kOtherReply : mapped;
}

void DIRIRSiteToSite::BringBackInStep(TransferRun& run) {
  const std::size_t first = Index(Site::kFirst), second = Index(Site::kSecond);
  // The first site waits for the data connection the second makes on STOR. Without a STOR
  // under way (refused, ended, or its connection gone) nobody will make it now, whether or not
  // the first has answered "150" yet.
  const bool secondConnects =
      run.commandOut[second] && run.started[second] && Of(Site::kSecond).IsOpen();
  if (run.commandOut[second] && Of(Site::kSecond).IsOpen()) {
    AbortTransferCommand(Site::kSecond, nullptr);
  }
  if (run.commandOut[first] && Of(Site::kFirst).IsOpen()) {
    AbortTransferCommand(Site::kFirst,
                         secondConnects || run.passive.empty() ? nullptr : &run.passive);
  }
  run.commandOut = {};
}

}  // namespace velkor::detail
