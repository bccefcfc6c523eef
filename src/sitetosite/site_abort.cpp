// Bringing both sites back in step after a copy failed half-way: a site that still holds its
// transfer command (RETR waiting for a data connection, STOR waiting for data) is sent "ABOR" and
// its replies are read, within the wait bound, before the call returns. A site that does not
// answer within it is of no use any more and its connection is closed.
#include <sys/socket.h>

#include <algorithm>

#include "sitetosite/site_reply.h"
#include "sitetosite/site_to_site.h"

namespace velkor::detail {

namespace {

// The replies ABOR brings, as the three servers give them:
//   a RETR still waiting:  vsftpd "425 Failed to establish connection." then "225 No transfer to
//                          ABOR."; proftpd "426 Transfer aborted..." then "226 Abort successful";
//                          pure-ftpd one "226 Since you see this ABOR must've succeeded"
//   a STOR under way:      the transfer's own "226 Transfer complete." then ABOR's answer
// So the reading ends after two final replies, or after "225" (nothing left to abort: ABOR's
// own answer), or when nothing more comes for a moment (kMomentAfterReply) after the first.
constexpr int kFinalsOfAnAbort = 2;
constexpr int kNothingToAbort = 225;

// Servers read ABOR only once the transfer command has ended, and a RETR that waits for a data
// connection ends only when one comes (vsftpd after its 60 s accept timeout, proftpd and
// pure-ftpd not for minutes). So the component makes that connection itself, from the address
// of its own control connection (which the server's check of the data peer expects), and resets
// it: the server's RETR fails at once with 426 and ABOR is read.
void ResetDataConnection(const SocketAddress& passive, int controlFd, const Deadline& deadline) {
  Socket data = Socket::CreateTcp(passive.family());
  if (!data.IsOpen()) return;
  if (const std::optional<SocketAddress> local = LocalSocketAddress(controlFd)) {
    const SocketAddress from = local->WithPort(0);
    ::bind(data.fd(), from.raw(), from.size());  // without it the system picks the same address
  }
  if (!ConnectWithin(data.fd(), passive, deadline)) return;
  const linger reset{1, 0};  // close with RST: the server's first write fails
  ::setsockopt(data.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

}  // namespace

void DIRIRSiteToSite::AbortTransferCommand(Site site, const SocketAddress* waitingDataConnection) {
  SiteConnection& connection = Of(site);
  const Deadline deadline = WaitDeadline();
  if (waitingDataConnection != nullptr) {
    connection.Note("a data connection made to its waiting RETR and reset, so that the RETR ends");
    ResetDataConnection(*waitingDataConnection, connection.fd(), deadline);
  }
  if (!connection.WriteLine("ABOR", deadline)) return;  // released
  for (int finals = 0; finals < kFinalsOfAnAbort;) {
    const SiteRead read =
        connection.ReadReply(finals == 0 ? deadline : deadline.Sooner(kMomentAfterReply));
    if (read == SiteRead::kTimedOut) {
      // No answer at all within the bound: a late one would answer the next command.
      if (finals == 0) connection.ReleaseSilent();
      return;
    }
    if (read != SiteRead::kReply) return;  // released
    const int code = connection.lastReplyCode();
    if (IsPreliminaryReply(code)) continue;
    if (code == kNothingToAbort) return;
    ++finals;
  }
}

}  // namespace velkor::detail
