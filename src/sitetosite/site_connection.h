// One control connection of the site-to-site component: its socket, the bytes read past the last
// reply, the last line and reply code, and what the server still owes on it.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/socket.h"

namespace velkor::detail {

// What became of one reply read.
enum class SiteRead {
  kReply,      // a whole reply; its code is lastReplyCode()
  kEnded,      // the connection ended before a reply was complete
  kTimedOut,   // the wait ended first; the reply is still owed
  kFailed,     // the socket failed, or the reply grew past any real server's
};

// A reply the server still owes on this connection and that the next exchange must not take
// for its own.
enum class SiteOwed {
  kNothing,
  kReply,       // the reply to a command whose call has already reported its outcome
  kCompletion,  // the completion reply of a transfer that was reported as started
};

class SiteConnection {
 public:
  bool IsOpen() const { return socket_.IsOpen(); }
  int fd() const { return socket_.fd(); }

  // A new socket, not yet connected; false when none could be made.
  bool Create();
  // Connects to the first of `candidates` that answers, all within the deadline (an IPv4 one
  // on the socket Create made, others on a new socket of their family); false when none does.
  bool Connect(const std::vector<SocketAddress>& candidates, const Deadline& deadline);
  // Closes the socket and forgets everything; a released connection is never used again.
  void Release();

  // Writes `command` and CR LF; false when that failed or the deadline passed first (the
  // connection is then released).
  bool WriteLine(std::string_view command, const Deadline& deadline);
  // Reads one whole reply. A connection that ended or failed is released; one whose wait ended
  // is kept and owes that reply (kReply, unless it owed more already).
  SiteRead ReadReply(const Deadline& deadline);

  const std::string& lastLine() const { return lastLine_; }
  int lastReplyCode() const { return lastReplyCode_; }
  SiteOwed owed() const { return owed_; }
  void SetOwed(SiteOwed owed) { owed_ = owed; }
  // The result code of an earlier transfer that failed after it was reported as started, until
  // a call reports it; 0 when there is none.
  int TakeTransferFailure() { return std::exchange(transferFailure_, 0); }
  void SetTransferFailure(int code) { transferFailure_ = code; }

 private:
  Socket socket_;
  std::string received_;  // bytes read past the last reply
  std::string lastLine_;
  int lastReplyCode_ = 0;
  SiteOwed owed_ = SiteOwed::kNothing;
  int transferFailure_ = 0;
};

// What the reader hands its callers: the reply code, 2 when the connection ended first, 145
// when no reply could be read (the socket failed, or the wait ended).
int ReaderValue(SiteRead read, const SiteConnection& connection);

}  // namespace velkor::detail
