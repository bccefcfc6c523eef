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

// What one reader adds to the shared answer reading.
struct AnswerReader {
  std::size_t versionLength = 8;  // of the HTTPVersion text the request went out with
  // Pages with ProxyType 0: an answer that frames its body neither by chunks nor by a
  // Content-Length is unusable (15).
  bool framingRequired = false;
  // Files with ProxyType 0: an unframed body ends after this many bytes, when it is known.
  std::optional<std::int64_t> unframedLength;
  // The limit of each receive.
  Millis receiveBound{60000};
};

class ProxyConnection {
 public:
  // 0, 3 (no socket) or 4 (no connection). The connect waits at most `bound`.
  int Open(const std::string& proxyHost, std::int32_t proxyPort, Millis bound);
  bool Send(std::string_view request);
  void Close() { socket_.Close(); }
  bool IsOpen() const { return socket_.IsOpen(); }

  // Reads the answer and writes its body to `fd`: 0, 8 (writing failed), 12 (a receive failed,
  // or the proxy closed before a framed body was complete), 15 (no usable head), 16 (a receive
  // took longer than its bound), or the HTTP status when it is 400 or more.
  int ReceiveAnswer(int fd, const AnswerReader& reader);

 private:
  int ReceiveInto(int fd, const AnswerReader& reader, std::optional<BodySink>& body);

  TimeoutSocket socket_;
};

}  // namespace velkor::detail
