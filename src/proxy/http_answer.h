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
  bool hasHttp = false;  // "HTTP/" somewhere in the head
  // The number in the three characters after "HTTP/" plus the version text and one: with
  // "HTTP/1.1" the 404 of "HTTP/1.1 404 Not Found"; 0 when they hold no number.
  int status = 0;
  std::optional<std::uint64_t> contentLength;
  bool chunked = false;  // Transfer-Encoding: chunked (it wins over a Content-Length)
};
// `head` runs up to and including its blank line; `versionLength` is the length of the
// HTTPVersion text the request was sent with.
AnswerHead ParseAnswerHead(std::string_view head, std::size_t versionLength);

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
  enum class State { kSize, kExtension, kData, kDataEnd, kTrailer, kDone, kFailed };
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
