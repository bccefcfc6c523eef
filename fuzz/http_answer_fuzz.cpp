// The proxy's answer side: the head reader and the chunked decoder, over any bytes. The decoder
// must give the same body and end the same way however the bytes are cut into receives.
#include <cstddef>
#include <cstdint>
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

  const std::size_t end = HeadEnd(text);
  if (end != std::string_view::npos && (end > text.size() || end < 4)) std::abort();
  const AnswerHead head = ParseAnswerHead(end == std::string_view::npos ? text : text.substr(0, end),
                                          piece);
  if (head.status < 0 || head.status > 999) std::abort();

  const Decoded whole = Decode(text, text.size());
  const Decoded cut = Decode(text, piece);
  if (whole.body != cut.body || whole.done != cut.done || whole.failed != cut.failed) std::abort();
  if (whole.body.size() > text.size()) std::abort();
  return 0;
}
