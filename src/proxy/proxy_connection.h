// One connection to the HTTP proxy, kept from one request to the next where the proxy keeps it
// (HTTP/1.1 keep-alive), and ended the way a proxy expects: an answer is read to its end before
// the connection goes, and a connection whose counted answer has just ended stays a moment, so
// that the proxy finishes its FTP side before it sees the client go (squid 5.7 could end on
// "assertion failed: FwdState.cc:300" when a client hung up right after a counted body).
//
//   ProxyConnection c;
//   if (int rc = c.Send(host, port, request, bound)) return rc;   // 3, 4 or 11
//   int rc = c.ReceiveAnswer(fd, reader);                         // the body into fd
//   ...                                                           // kept for the next Send
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket.h"
#include "platform/timeout_socket.h"

namespace velkor::detail {

class BodySink;
class ProgressReporter;
struct AnswerHead;

// What one reader adds to the shared answer reading.
struct AnswerReader {
  // Pages with ProxyType 0: an answer that frames its body neither by chunks nor by a
  // Content-Length is unusable (15).
  bool framingRequired = false;
  // The limit of the whole head (interim 1xx answers included), and of each receive of the
  // body: a slow but moving body is not a failure, a dripped head is.
  Millis bound{60000};
  // Told of the body as it arrives (its Content-Length the total, else -1); null tells nobody.
  // A cancel there ends the answer with 180.
  ProgressReporter* progress = nullptr;
};

class ProxyConnection {
 public:
  ProxyConnection() = default;
  ~ProxyConnection() { Close(); }
  ProxyConnection(const ProxyConnection&) = delete;
  ProxyConnection& operator=(const ProxyConnection&) = delete;

  // Sends `request` to the proxy at proxyHost:proxyPort, on the connection kept from the last
  // answer when it is open to that proxy still, else on a new one (whose connect waits at most
  // `bound`). 0, 3 (no socket), 4 (no connection) or 11 (not sent; the answer is still read,
  // as a proxy may have answered before it stopped reading).
  int Send(const std::string& proxyHost, std::int32_t proxyPort, std::string request, Millis bound);

  // Reads the answer to the request sent and writes its body to `fd`: 0, 8 (writing failed),
  // 12 (a receive failed, or the proxy closed before a framed body was complete), 15 (no
  // usable head), 16 (the head or a receive of the body took longer than its bound), 180 (the
  // host cancelled), or the HTTP status when it is not 200 or 203 (its body read and dropped).
  // Interim answers (1xx) before the final one are skipped. A kept connection that the proxy
  // had closed before it answered gets the request once more, on a new connection.
  int ReceiveAnswer(int fd, const AnswerReader& reader);

  // The answer to the request sent is not wanted: a small framed one is read to its end within
  // `bound` and the connection kept; anything else ends with the connection.
  void Abandon(Millis bound);

  // Ends the connection. One whose counted answer ended less than kLinger ago stays open until
  // then, or until the proxy closes it first.
  void Close();

  bool IsOpen() const { return socket_.IsOpen(); }

  static constexpr Millis kLinger{10};

 private:
  enum class State { kClosed, kAnswerDue, kKept };
  struct Outcome {
    int code = 0;
    bool anyByte = false;  // something of the answer arrived
    bool ended = false;    // the body ended where its framing says (close-framed: at the close)
    bool keepAlive = false;
    bool counted = false;  // framed by a Content-Length
  };

  int Connect(Millis bound);
  bool SendAll(std::string_view bytes);
  bool StillOpen() const;  // nothing to read on it: neither the proxy's close nor stray bytes
  // The answer into `fd` (-1: read and dropped, at most `dropLimit` bytes of body).
  Outcome ReadAnswer(int fd, const AnswerReader& reader, std::size_t dropLimit);
  // The rest of the body, each receive bounded by the reader's bound and all of them by
  // `deadline` when one is given.
  int ReceiveBody(const AnswerReader& reader, BodySink& body, std::string_view start,
                  ProgressReporter& progress, Outcome& out,
                  std::optional<std::chrono::steady_clock::time_point> deadline);
  // After an answer: kept when it ended and the proxy keeps the connection, else closed.
  void Settle(const Outcome& out);

  TimeoutSocket socket_;
  State state_ = State::kClosed;
  std::string host_;
  std::int32_t port_ = 0;
  std::string request_;
  Millis bound_{60000};
  bool reused_ = false;
  std::optional<std::chrono::steady_clock::time_point> lingerUntil_;
};

}  // namespace velkor::detail
