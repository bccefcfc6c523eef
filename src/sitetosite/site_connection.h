// One control connection of the site-to-site component: its socket, the bytes read past the last
// reply, and the last line and reply code. What goes over it is written to the component's
// transcript, after the site's tag.
#pragma once

#include <netinet/in.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket.h"
#include "sitetosite/site_transcript.h"

namespace velkor::detail {

// What became of one reply read.
enum class SiteRead {
  kReply,     // a whole reply; its code is lastReplyCode()
  kEnded,     // the connection ended before a reply was complete
  kTimedOut,  // the wait ended first; what came of the reply so far is kept
  kFailed,    // the socket failed, or the reply grew past any real server's
};

class SiteConnection {
 public:
  // `tag` ("first: ") must outlive the connection, as must `transcript`.
  SiteConnection(SiteTranscript& transcript, std::string_view tag)
      : transcript_(transcript), tag_(tag) {}
  SiteConnection(const SiteConnection&) = delete;
  SiteConnection& operator=(const SiteConnection&) = delete;

  bool IsOpen() const { return socket_.IsOpen(); }
  int fd() const { return socket_.fd(); }

  // A new socket, not yet connected; false when none could be made.
  bool Create();
  // Connects to one of `candidates` within the deadline (an IPv4 one on the socket Create made,
  // others on a new socket of their family); false when none answers.
  bool Connect(const std::vector<SocketAddress>& candidates, const Deadline& deadline);
  // Closes the socket and forgets everything; a released connection is never used again.
  void Release();

  // Throws away what has arrived since the last complete reply (read already or waiting in the
  // socket), without waiting: no command asked for it, and the next one must read its own reply.
  // A connection the server has ended (or that failed) meanwhile is released.
  void DropUnrequested();
  // Writes `command` and CR LF; false when that failed or the deadline passed first (the
  // connection is then released: part of the line may be out).
  bool WriteLine(std::string_view command, const Deadline& deadline) {
    return WriteLines({command}, deadline);
  }
  // Several command lines in one write.
  bool WriteLines(std::initializer_list<std::string_view> commands, const Deadline& deadline);
  // Reads one whole reply. A connection that ended or failed is released; one whose wait ended
  // is kept, with what came of the reply so far.
  SiteRead ReadReply(const Deadline& deadline);
  // Releases a connection that left a reply unsent within the wait bound (a late one would be
  // taken for the next command's), and says so in the transcript.
  void ReleaseSilent();
  // A note in the transcript, after this site's tag.
  void Note(std::string_view note) { transcript_.Note(tag_, note); }

  const std::string& lastLine() const { return lastLine_; }
  int lastReplyCode() const { return lastReplyCode_; }

 private:
  SiteTranscript& transcript_;
  std::string_view tag_;
  Socket socket_;
  std::string received_;  // bytes read past the last reply
  std::string lastLine_;
  int lastReplyCode_ = 0;
};

// Waits until one of the open connections has something to read (or has ended), or the
// deadline passes; false then.
bool WaitForInput(const SiteConnection& a, const SiteConnection& b, const Deadline& deadline);

// What the reader hands its callers: the reply code, 2 when the connection ended first, 145
// when no reply could be read (the socket failed, or the wait ended).
int ReaderValue(SiteRead read, const SiteConnection& connection);

}  // namespace velkor::detail
