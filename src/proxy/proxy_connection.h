// The one connection to the HTTP proxy: open, send a request, read the answer into a file.
#pragma once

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
  // 0, 3 (no socket) or 4 (no connection). The connect waits at most `bound`.
  int Open(const std::string& proxyHost, std::int32_t proxyPort, Millis bound);
  bool Send(std::string_view request);
  void Close() { socket_.Close(); }
  bool IsOpen() const { return socket_.IsOpen(); }

  // Reads the answer and writes its body to `fd`: 0, 8 (writing failed), 12 (a receive failed,
  // or the proxy closed before a framed body was complete), 15 (no usable head), 16 (the head
  // or a receive of the body took longer than its bound), 180 (the host cancelled), or the HTTP
  // status when it is 300 or more. Interim answers (1xx) before the final one are skipped.
  int ReceiveAnswer(int fd, const AnswerReader& reader);

 private:
  int ReceiveInto(int fd, const AnswerReader& reader, std::optional<BodySink>& body);

  TimeoutSocket socket_;
};

}  // namespace velkor::detail
