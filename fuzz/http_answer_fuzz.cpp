// The proxy's answer side: the head reader and the chunked decoder, over any bytes. The decoder
// must give the same body and end the same way however the bytes are cut into receives; a
// status is three digits or none; and the input re-encoded as chunks decodes back to itself,
// while the same encoding with one byte after a chunk's data changed must fail.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/http_answer.h"

using namespace velkor::detail;

namespace {

struct Decoded {
  std::string body;
  bool done = false;
  bool failed = false;
};

// Feeds `input` in pieces of at most `piece` bytes, as receives would hand them over.
Decoded Decode(std::string_view input, std::size_t piece) {
  ChunkedDecoder decoder;
  Decoded out;
  while (!input.empty() && !decoder.done() && !decoder.failed()) {
    std::string_view received = input.substr(0, piece);
    while (!received.empty() && !decoder.done() && !decoder.failed()) {
      ChunkedDecoder::Step step = decoder.Next(received);
      if (step.consumed > received.size() || step.data.size() > step.consumed) std::abort();
      if (step.consumed == 0 && !decoder.done() && !decoder.failed()) std::abort();  // no progress
      out.body.append(step.data);
      received.remove_prefix(step.consumed);
      input.remove_prefix(step.consumed);
    }
  }
  out.done = decoder.done();
  out.failed = decoder.failed();
  return out;
}

// `body` cut into chunks of 1 to 16 bytes (sizes taken from the body's own bytes), then the last
// chunk. `broken`: the CR LF after the data of chunk number `at` (of those there are) gets the
// byte `b` between its CR and its LF, which no decoding may take.
std::string Chunked(std::string_view body, std::size_t at, char b, bool broken) {
  std::string out;
  for (std::size_t i = 0, chunk = 0; i < body.size(); ++chunk) {
    const std::size_t n =
        std::min<std::size_t>(1 + static_cast<unsigned char>(body[i]) % 16, body.size() - i);
    char size[8];
    std::snprintf(size, sizeof size, "%zx\r\n", n);
    out += size;
    out.append(body.substr(i, n));
    out += '\r';
    if (broken && chunk == at) out += b;
    out += '\n';
    i += n;
  }
  return out + "0\r\n\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::size_t end = HeadEnd(text);
  if (end != std::string_view::npos && (end > text.size() || end < 4)) std::abort();
  const AnswerHead head =
      ParseAnswerHead(end == std::string_view::npos ? text : text.substr(0, end));
  if (head.status != 0 && (head.status < 100 || head.status > 999)) std::abort();

  const Decoded whole = Decode(text, text.size());
  const Decoded cut = Decode(text, piece);
  if (whole.body != cut.body || whole.done != cut.done || whole.failed != cut.failed) std::abort();
  if (whole.body.size() > text.size()) std::abort();

  if (!text.empty()) {
    const Decoded sound = Decode(Chunked(text, 0, '\r', false), piece);
    if (!sound.done || sound.body != text) std::abort();
    const char b = static_cast<char>(data[0]);
    const std::size_t at = data[0] % 4;
    const std::string broken = Chunked(text, at, b, true);
    if (broken != Chunked(text, 0, '\r', false) && !Decode(broken, piece).failed) {
      std::abort();
    }
  }
  return 0;
}
