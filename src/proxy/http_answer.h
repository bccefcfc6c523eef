// The answer side of the proxy protocol, as pure pieces over string_view: the head (status and
// framing) and the chunked body decoder. The reader in proxy_connection feeds them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velkor::detail {

// Where the blank line that ends a head ends (just past "\r\n\r\n"), or npos.
std::size_t HeadEnd(std::string_view received);

struct AnswerHead {
  // From the status line "HTTP/x.y SP 3DIGIT" that begins the head; 0 when it begins otherwise.
  int status = 0;
  int minorVersion = 1;  // the y of HTTP/1.y
  std::optional<std::uint64_t> contentLength;
  // A Content-Length that is not a number, or two that differ ("5, 6", or two fields): where
  // the body ends is unknown (RFC 9112 6.3).
  bool contentLengthInvalid = false;
  bool chunked = false;      // Transfer-Encoding ending in chunked (it wins over a Content-Length)
  bool otherCoding = false;  // a Transfer-Encoding not ending in chunked: the close ends the body
  bool connectionClose = false;      // "Connection: close"
  bool connectionKeepAlive = false;  // "Connection: keep-alive" (what HTTP/1.0 needs to stay)
  bool informational() const { return status >= 100 && status < 200; }
};
// `head` runs up to and including its blank line; empty lines before the status line are
// skipped. Names of header fields are read without regard to case.
//   "HTTP/1.1 404 Not Found\r\n..." -> 404;  "HTTP/1.1 4xx\r\n", "ICY 200 OK\r\n" -> 0
AnswerHead ParseAnswerHead(std::string_view head);

// Decodes a chunked body (RFC 9112 7.1) piece by piece: sizes in hex, extensions after ";"
// ignored, the trailer read up to its blank line and dropped.
//
//   ChunkedDecoder d;
//   while (!in.empty() && !d.done() && !d.failed()) {
//     auto step = d.Next(in);  in.remove_prefix(step.consumed);  write(step.data);
//   }
class ChunkedDecoder {
 public:
  struct Step {
    std::size_t consumed = 0;
    std::string_view data;  // body bytes: a view into the input
  };
  Step Next(std::string_view input);
  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kFailed; }

 private:
  // kDataEnd, kDataEndLf: the CR LF (or a bare LF) that must follow a chunk's data.
  enum class State { kSize, kExtension, kData, kDataEnd, kDataEndLf, kTrailer, kDone, kFailed };
  // A size line or trailer line longer than this is not a chunked body.
  static constexpr std::size_t kMaxLine = 4096;

  std::size_t LineByte(char c, bool sizeLine);

  State state_ = State::kSize;
  std::uint64_t size_ = 0;
  bool haveDigit_ = false;
  std::uint64_t left_ = 0;
  std::size_t lineLength_ = 0;
  bool lineHasText_ = false;
};

}  // namespace velkor::detail
