#include "sitetosite/site_connection.h"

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
  owed_ = SiteOwed::kNothing;
  transferFailure_ = 0;
}

bool SiteConnection::WriteLine(std::string_view command, const Deadline& deadline) {
  if (!IsOpen()) return false;
  std::string line(command);
  line += "\r\n";
  if (SendAll(socket_.fd(), line, deadline).ok()) return true;
  // Part of the line may be out: whatever the server makes of it, the exchange is lost.
  Release();
  return false;
}

SiteRead SiteConnection::ReadReply(const Deadline& deadline) {
  if (!IsOpen()) return SiteRead::kEnded;
  for (;;) {
    const SiteReplyScan scan = ScanSiteReply(received_);
    if (scan.complete && scan.consumed > kMaxReplyBytes) {
      // Whole or not, no real server's reply is that long.
      Release();
      return SiteRead::kFailed;
    }
    if (scan.complete) {
      lastLine_.assign(scan.lastLine);
      lastReplyCode_ = scan.code;
      received_.erase(0, scan.consumed);
      return SiteRead::kReply;
    }
    if (received_.size() > kMaxReplyBytes) {
      Release();
      return SiteRead::kFailed;
    }
    char chunk[kReadChunk];
    const IoResult got = ReceiveSome(socket_.fd(), chunk, sizeof chunk, deadline);
    switch (got.status) {
      case IoStatus::kOk:
        received_.append(chunk, got.bytes);
        break;
      case IoStatus::kTimedOut:
      case IoStatus::kInterrupted:
        if (owed_ == SiteOwed::kNothing) owed_ = SiteOwed::kReply;
        return SiteRead::kTimedOut;
      case IoStatus::kClosed:
        Release();
        return SiteRead::kEnded;
      case IoStatus::kError:
        Release();
        return SiteRead::kFailed;
    }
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
