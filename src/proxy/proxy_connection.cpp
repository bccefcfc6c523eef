#include "proxy/proxy_connection.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/progress_reporter.h"
#include "proxy/http_answer.h"
#include "proxy/proxy_files.h"
#include "proxy/proxy_result_codes.h"

namespace velkor::detail {
namespace {

// Receives of at least 64 KiB: the same bytes as PacketSize-sized ones, far fewer calls.
constexpr std::size_t kReceiveBatch = 256 * 1024;
// A head that has not ended by then is not an HTTP answer.
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr int kSwitchingProtocols = 101;
constexpr int kNoContent = 204;  // has no body, whatever its head says
using Clock = std::chrono::steady_clock;

}  // namespace

enum class Framing { kChunked, kLength, kClose };

// The body as the head frames it, fed with whatever each receive brings.
class BodySink {
 public:
  BodySink(int fd, Framing framing, std::uint64_t length)
      : writer_(fd), framing_(framing), left_(length) {}

  // False when writing failed (`writeFailed`) or the chunked framing is broken.
  bool Take(std::string_view bytes) {
    if (framing_ != Framing::kChunked) {
      if (framing_ == Framing::kLength) {
        bytes =
            bytes.substr(0, static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size())));
        left_ -= bytes.size();
      }
      return Write(bytes);
    }
    while (!bytes.empty() && !chunks_.done() && !chunks_.failed()) {
      const ChunkedDecoder::Step step = chunks_.Next(bytes);
      bytes.remove_prefix(step.consumed);
      if (!step.data.empty() && !Write(step.data)) return false;
    }
    return !chunks_.failed();
  }
  bool Complete() const {
    if (framing_ == Framing::kChunked) return chunks_.done();
    return framing_ == Framing::kLength && left_ == 0;
  }
  bool closeEnds() const { return framing_ == Framing::kClose; }
  // At most this much may be received next, so that nothing past a counted body is taken.
  std::size_t NextReceive(std::size_t batch) const {
    if (framing_ != Framing::kLength) return batch;
    return static_cast<std::size_t>(std::min<std::uint64_t>(left_, batch));
  }
  bool Finish() { return writer_.Flush(); }
  bool writeFailed() const { return writeFailed_; }
  // Body bytes taken since the last call (chunk framing not counted).
  std::uint64_t TakeNewBytes() { return std::exchange(newBytes_, 0); }

 private:
  bool Write(std::string_view bytes) {
    newBytes_ += bytes.size();
    if (bytes.empty() || writer_.Write(bytes)) return true;
    writeFailed_ = true;
    return false;
  }

  BatchedWriter writer_;
  Framing framing_;
  std::uint64_t left_;
  ChunkedDecoder chunks_;
  bool writeFailed_ = false;
  std::uint64_t newBytes_ = 0;
};

namespace {

int TimedOutOrFailed(IoStatus status) {
  return status == IoStatus::kInterrupted || status == IoStatus::kTimedOut
             ? proxy_code::kTimedOut
             : proxy_code::kReceiveFailed;
}

}  // namespace

int ProxyConnection::Open(const std::string& proxyHost, std::int32_t proxyPort, Millis bound) {
  socket_.Close();
  if (!socket_.Create()) return proxy_code::kNoSocket;
  socket_.SetFallbackBound(bound);
  if (proxyPort <= 0 || proxyPort > 65535) {
    socket_.Close();
    return proxy_code::kConnectFailed;
  }
  // A literal of either family ("10.0.0.5", "::1", "[::1]"), else every address of the name,
  // IPv4 ones first, all tried within the one connect wait.
  std::vector<SocketAddress> candidates;
  if (std::optional<SocketAddress> literal = ParseAddress(proxyHost, proxyPort)) {
    candidates.push_back(*literal);
  } else {
    candidates = ResolveAll(proxyHost, proxyPort);
  }
  if (candidates.empty() || !socket_.ConnectAny(candidates)) {
    socket_.Close();
    return proxy_code::kConnectFailed;
  }
  return proxy_code::kSuccess;
}

bool ProxyConnection::Send(std::string_view request) {
  while (!request.empty()) {
    const IoResult sent = socket_.Send(request.data(), request.size());
    if (!sent.ok()) return false;
    request.remove_prefix(sent.bytes);
  }
  return true;
}

int ProxyConnection::ReceiveAnswer(int fd, const AnswerReader& reader) {
  std::optional<BodySink> body;
  const int rc = ReceiveInto(fd, reader, body);
  // What arrived stays in the file, also when the answer ended in a failure.
  if (body && !body->Finish() && rc == proxy_code::kSuccess) return proxy_code::kFileNotOpened;
  return rc;
}

namespace {

// The milliseconds a receive may wait: at most `bound`, and no later than `deadline` when one
// is given. 0 when the deadline has passed.
unsigned ReceiveWait(Millis bound, std::optional<Clock::time_point> deadline) {
  long long ms = bound.count();
  if (deadline) {
    const auto left = std::chrono::duration_cast<Millis>(*deadline - Clock::now()).count();
    ms = std::min<long long>(ms, left);
  }
  return static_cast<unsigned>(std::clamp<long long>(ms, 0, std::numeric_limits<int>::max()));
}

// How the head says its body ends; nullopt when the reader cannot take such a body.
std::optional<Framing> FramingOf(const AnswerHead& head, const AnswerReader& reader,
                                 std::uint64_t* length) {
  *length = 0;
  if (head.status == kNoContent) return Framing::kLength;
  if (head.chunked) return Framing::kChunked;
  if (!head.otherCoding && head.contentLength) {
    *length = *head.contentLength;
    return Framing::kLength;
  }
  if (reader.framingRequired) return std::nullopt;
  return Framing::kClose;
}

}  // namespace

int ProxyConnection::ReceiveInto(int fd, const AnswerReader& reader,
                                 std::optional<BodySink>& body) {
  // The host hears of the body between receives, never in the middle of one.
  ProgressReporter none;
  ProgressReporter& progress = reader.progress != nullptr ? *reader.progress : none;
  std::vector<char> buffer(kReceiveBatch);
  std::string head;
  // The head as a whole must come within the bound; a proxy that drips it byte by byte does
  // not get a new bound with every byte.
  const Clock::time_point headDeadline = Clock::now() + reader.bound;

  for (;;) {
    const std::size_t want = body ? body->NextReceive(buffer.size()) : buffer.size();
    const unsigned wait =
        ReceiveWait(reader.bound, body ? std::nullopt : std::optional(headDeadline));
    if (wait == 0) return proxy_code::kTimedOut;
    socket_.SetTimeOut(wait);
    const IoResult got = socket_.Receive(buffer.data(), want);
    socket_.KillTimeOut();
    if (got.status == IoStatus::kClosed) {
      // The proxy hung up: the end of a body that only its close ends, else an answer cut off.
      if (!body) return head.empty() ? proxy_code::kReceiveFailed : proxy_code::kBadAnswerHead;
      if (!body->closeEnds()) return proxy_code::kReceiveFailed;
      break;
    }
    if (!got.ok()) return TimedOutOrFailed(got.status);
    std::string_view bytes(buffer.data(), got.bytes);

    std::string afterHead;
    if (!body) {
      // The head may come in several receives, and after interim answers ("100 Continue").
      head.append(bytes);
      for (;;) {
        const std::size_t end = HeadEnd(head);
        if (end == std::string::npos) {
          if (head.size() > kMaxHead) return proxy_code::kBadAnswerHead;
          break;
        }
        const AnswerHead parsed = ParseAnswerHead(std::string_view(head).substr(0, end));
        // 101 would switch to another protocol, which no request of ours asks for.
        if (parsed.status == 0 || parsed.status == kSwitchingProtocols) {
          return proxy_code::kBadAnswerHead;
        }
        if (parsed.informational()) {
          head.erase(0, end);
          continue;
        }
        // A redirect is not the file: every status from 300 on is the call's result.
        if (parsed.status >= proxy_code::kFirstHttpFailure) return parsed.status;
        std::uint64_t length = 0;
        const std::optional<Framing> framing = FramingOf(parsed, reader, &length);
        if (!framing) return proxy_code::kBadAnswerHead;
        body.emplace(fd, *framing, length);
        const bool counted = *framing == Framing::kLength && parsed.status != kNoContent;
        progress.SetTotal(counted ? static_cast<int64_t>(length) : -1);
        if (progress.Start()) return proxy_code::kCancelledByHost;
        afterHead = head.substr(end);
        break;
      }
      if (!body) continue;
      bytes = afterHead;
    }
    if (!body->Take(bytes)) {
      return body->writeFailed() ? proxy_code::kFileNotOpened : proxy_code::kReceiveFailed;
    }
    if (progress.Moved(static_cast<std::size_t>(body->TakeNewBytes()))) {
      return proxy_code::kCancelledByHost;
    }
    if (body->Complete()) break;
  }
  return progress.Finish() ? proxy_code::kCancelledByHost : proxy_code::kSuccess;
}

}  // namespace velkor::detail
