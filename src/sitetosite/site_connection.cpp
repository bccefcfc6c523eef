#include "sitetosite/site_connection.h"

#include <poll.h>

#include <cerrno>
#include <utility>

#include "sitetosite/site_reply.h"
#include "sitetosite/site_result_codes.h"

namespace velkor::detail {

namespace {
// No reply of a real server comes near this; a server that streams more is cut off, so that it
// cannot make the host's memory grow without end.
constexpr std::size_t kMaxReplyBytes = std::size_t{1} << 20;
constexpr std::size_t kReadChunk = 4096;
}  // namespace

bool SiteConnection::Create() {
  Release();
  socket_ = Socket::CreateTcp();
  return socket_.IsOpen();
}

bool SiteConnection::Connect(const std::vector<SocketAddress>& candidates,
                             const Deadline& deadline) {
  return IsOpen() && ConnectAnyWithin(socket_, candidates, deadline);
}

void SiteConnection::Release() {
  socket_.Close();
  received_.clear();
  received_.shrink_to_fit();
  lastLine_.clear();
  lastReplyCode_ = 0;
}

void SiteConnection::DropUnrequested() {
  std::string dropped = std::move(received_);
  received_.clear();
  bool ended = false;
  char chunk[kReadChunk];
  const Deadline now = Deadline::In(Millis(0));
  // Bounded, so that a server streaming bytes cannot hold the call here.
  while (IsOpen() && dropped.size() < kMaxReplyBytes) {
    const IoResult got = ReceiveSome(socket_.fd(), chunk, sizeof chunk, now);
    if (got.status == IoStatus::kClosed || got.status == IoStatus::kError) {
      // The server has ended the session (vsftpd after "500 Input line too long."): a command
      // written now would be lost, and its "reply" would be the end of the connection.
      ended = true;
      break;
    }
    if (!got.ok() || got.bytes == 0) break;  // nothing more has arrived
    dropped.append(chunk, got.bytes);
  }
  if (!dropped.empty()) {
    Note("unrequested, dropped");
    transcript_.Received(tag_, dropped);
  }
  if (ended) {
    Note("connection ended");
    Release();
  }
}

bool SiteConnection::WriteLines(std::initializer_list<std::string_view> commands,
                                const Deadline& deadline) {
  if (!IsOpen()) return false;
  std::string lines;
  for (std::string_view command : commands) {
    transcript_.Sent(tag_, command);
    lines.append(command);
    lines += "\r\n";
  }
  if (SendAll(socket_.fd(), lines, deadline).ok()) return true;
  // Part of the line may be out: whatever the server makes of it, the exchange is lost.
  Note("not sent: connection failed");
  Release();
  return false;
}

void SiteConnection::ReleaseSilent() {
  if (!IsOpen()) return;
  Note("no reply within the wait bound: connection closed");
  Release();
}

SiteRead SiteConnection::ReadReply(const Deadline& deadline) {
  if (!IsOpen()) return SiteRead::kEnded;
  for (;;) {
    const SiteReplyScan scan = ScanSiteReply(received_);
    const bool tooLong =
        scan.complete ? scan.consumed > kMaxReplyBytes : received_.size() > kMaxReplyBytes;
    if (tooLong) {
      // Whole or not, no real server's reply is that long.
      Note("a reply longer than any server's: connection closed");
      Release();
      return SiteRead::kFailed;
    }
    if (scan.complete) {
      lastLine_.assign(scan.lastLine);
      lastReplyCode_ = scan.code;
      transcript_.Received(tag_, std::string_view(received_).substr(0, scan.consumed));
      received_.erase(0, scan.consumed);
      return SiteRead::kReply;
    }
    char chunk[kReadChunk];
    const IoResult got = ReceiveSome(socket_.fd(), chunk, sizeof chunk, deadline);
    switch (got.status) {
      case IoStatus::kOk:
        received_.append(chunk, got.bytes);
        break;
      case IoStatus::kTimedOut:
      case IoStatus::kInterrupted:
        return SiteRead::kTimedOut;
      case IoStatus::kClosed:
        transcript_.Received(tag_, received_);  // what came of a reply the end cut short
        Note("connection ended");
        Release();
        return SiteRead::kEnded;
      case IoStatus::kError:
        transcript_.Received(tag_, received_);
        Note("connection failed");
        Release();
        return SiteRead::kFailed;
    }
  }
}

bool WaitForInput(const SiteConnection& a, const SiteConnection& b, const Deadline& deadline) {
  pollfd watched[2];
  nfds_t count = 0;
  for (const SiteConnection* c : {&a, &b}) {
    if (c->IsOpen()) watched[count++] = {c->fd(), POLLIN, 0};
  }
  if (count == 0) return false;
  for (;;) {
    const int ready = ::poll(watched, count, deadline.PollTimeout());
    if (ready > 0) return true;
    if (ready == 0 && deadline.Expired()) return false;
    if (ready < 0 && errno != EINTR) return false;
  }
}

int ReaderValue(SiteRead read, const SiteConnection& connection) {
  switch (read) {
    case SiteRead::kReply:
      return connection.lastReplyCode();
    case SiteRead::kEnded:
      return site_code::kConnectionEnded;
    case SiteRead::kTimedOut:
    case SiteRead::kFailed:
      break;
  }
  return site_code::kNoReply;
}

}  // namespace velkor::detail
