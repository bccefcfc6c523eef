#include "proxy/proxy_connection.h"

#include <poll.h>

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
// An answer that is not wanted (an error page, a target the probe ruled out) is read and
// dropped to its end when it is this small, so that the connection ends cleanly or stays.
constexpr std::size_t kDropLimit = 1024 * 1024;
// And read for at most this long.
constexpr Millis kDropWait{2000};
constexpr int kSwitchingProtocols = 101;
// Answers that have no body, whatever their head says (a 304's Content-Length is the size of
// what it did not send).
constexpr int kNoContent = 204;
constexpr int kNotModified = 304;
using Clock = std::chrono::steady_clock;

}  // namespace

enum class Framing { kChunked, kLength, kClose };

// The body as the head frames it, fed with whatever each receive brings; written to a file, or
// only counted (no file).
class BodySink {
 public:
  BodySink(int fd, Framing framing, std::uint64_t length)
      : writer_(fd), toFile_(fd >= 0), framing_(framing), left_(length) {}

  // False when writing failed (`writeFailed`) or the chunked framing is broken.
  bool Take(std::string_view bytes) {
    if (framing_ != Framing::kChunked) {
      if (framing_ == Framing::kLength) {
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, bytes.size()));
        overran_ = overran_ || take < bytes.size();
        bytes = bytes.substr(0, take);
        left_ -= bytes.size();
      }
      return Write(bytes);
    }
    while (!bytes.empty() && !chunks_.done() && !chunks_.failed()) {
      const ChunkedDecoder::Step step = chunks_.Next(bytes);
      bytes.remove_prefix(step.consumed);
      if (!step.data.empty() && !Write(step.data)) return false;
    }
    overran_ = overran_ || !bytes.empty();
    return !chunks_.failed();
  }
  bool Complete() const {
    if (framing_ == Framing::kChunked) return chunks_.done();
    return framing_ == Framing::kLength && left_ == 0;
  }
  bool closeEnds() const { return framing_ == Framing::kClose; }
  // Bytes came after the end of the body: the connection carries nothing more of ours.
  bool overran() const { return overran_; }
  // At most this much may be received next, so that nothing past a counted body is taken.
  std::size_t NextReceive(std::size_t batch) const {
    if (framing_ != Framing::kLength) return batch;
    return static_cast<std::size_t>(std::min<std::uint64_t>(left_, batch));
  }
  bool Finish() { return !toFile_ || writer_.Flush(); }
  bool writeFailed() const { return writeFailed_; }
  std::uint64_t taken() const { return taken_; }
  // Body bytes taken since the last call (chunk framing not counted).
  std::uint64_t TakeNewBytes() { return std::exchange(newBytes_, 0); }

 private:
  bool Write(std::string_view bytes) {
    newBytes_ += bytes.size();
    taken_ += bytes.size();
    if (bytes.empty() || !toFile_ || writer_.Write(bytes)) return true;
    writeFailed_ = true;
    return false;
  }

  BatchedWriter writer_;
  bool toFile_;
  Framing framing_;
  std::uint64_t left_;
  ChunkedDecoder chunks_;
  bool writeFailed_ = false;
  bool overran_ = false;
  std::uint64_t taken_ = 0;
  std::uint64_t newBytes_ = 0;
};

namespace {

int TimedOutOrFailed(IoStatus status) {
  return status == IoStatus::kInterrupted || status == IoStatus::kTimedOut
             ? proxy_code::kTimedOut
             : proxy_code::kReceiveFailed;
}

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

// How the head says its body ends; nullopt when the reader cannot take such a body, or when
// the head's Content-Length says nothing sure.
std::optional<Framing> FramingOf(const AnswerHead& head, bool framingRequired,
                                 std::uint64_t* length) {
  *length = 0;
  if (head.status == kNoContent || head.status == kNotModified) return Framing::kLength;
  if (head.chunked) return Framing::kChunked;
  if (!head.otherCoding && head.contentLengthInvalid) return std::nullopt;
  if (!head.otherCoding && head.contentLength) {
    *length = *head.contentLength;
    return Framing::kLength;
  }
  if (framingRequired) return std::nullopt;
  return Framing::kClose;
}

// Whether the proxy keeps the connection after this answer (RFC 9112 9.3).
bool KeepsConnection(const AnswerHead& head) {
  if (head.connectionClose) return false;
  return head.minorVersion >= 1 || head.connectionKeepAlive;
}

}  // namespace

int ProxyConnection::Connect(Millis bound) {
  socket_.Close();
  if (!socket_.Create()) return proxy_code::kNoSocket;
  socket_.SetFallbackBound(bound);
  if (port_ <= 0 || port_ > 65535) {
    socket_.Close();
    return proxy_code::kConnectFailed;
  }
  // A literal of either family ("10.0.0.5", "::1", "[::1]"), else every address of the name,
  // IPv4 ones first, all tried within the one connect wait.
  std::vector<SocketAddress> candidates;
  if (std::optional<SocketAddress> literal = ParseAddress(host_, port_)) {
    candidates.push_back(*literal);
  } else {
    candidates = ResolveAll(host_, port_);
  }
  if (candidates.empty() || !socket_.ConnectAny(candidates)) {
    socket_.Close();
    return proxy_code::kConnectFailed;
  }
  return proxy_code::kSuccess;
}

bool ProxyConnection::SendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    const IoResult sent = socket_.Send(bytes.data(), bytes.size());
    if (!sent.ok()) return false;
    bytes.remove_prefix(sent.bytes);
  }
  return true;
}

bool ProxyConnection::StillOpen() const {
  pollfd p{socket_.fd(), POLLIN, 0};
  return socket_.IsOpen() && ::poll(&p, 1, 0) == 0;
}

int ProxyConnection::Send(const std::string& proxyHost, std::int32_t proxyPort, std::string request,
                          Millis bound) {
  request_ = std::move(request);
  bound_ = bound;
  // An answer never read ends with its connection.
  if (state_ == State::kAnswerDue) {
    lingerUntil_.reset();
    Close();
  }
  reused_ = state_ == State::kKept && proxyHost == host_ && proxyPort == port_ && StillOpen();
  if (reused_) {
    socket_.SetFallbackBound(bound);
    lingerUntil_.reset();
  } else {
    Close();
    host_ = proxyHost;
    port_ = proxyPort;
    if (const int rc = Connect(bound); rc != proxy_code::kSuccess) return rc;
  }
  state_ = State::kAnswerDue;
  if (SendAll(request_)) return proxy_code::kSuccess;
  if (reused_) {
    // The proxy closed the kept connection meanwhile: a new one.
    reused_ = false;
    if (const int rc = Connect(bound); rc != proxy_code::kSuccess) {
      state_ = State::kClosed;
      return rc;
    }
    if (SendAll(request_)) return proxy_code::kSuccess;
  }
  return proxy_code::kSendFailed;
}

int ProxyConnection::ReceiveAnswer(int fd, const AnswerReader& reader) {
  if (state_ != State::kAnswerDue) return proxy_code::kReceiveFailed;
  Outcome out = ReadAnswer(fd, reader, kDropLimit);
  if (reused_ && !out.anyByte && out.code == proxy_code::kReceiveFailed) {
    // The proxy had closed the kept connection before it took the request: once more, anew.
    reused_ = false;
    socket_.Close();
    if (Connect(bound_) == proxy_code::kSuccess && SendAll(request_)) {
      out = ReadAnswer(fd, reader, kDropLimit);
    }
  }
  Settle(out);
  return out.code;
}

void ProxyConnection::Abandon(Millis bound) {
  if (state_ != State::kAnswerDue) return;
  AnswerReader reader;
  reader.bound = std::min(bound, kDropWait);
  Settle(ReadAnswer(-1, reader, kDropLimit));
}

void ProxyConnection::Settle(const Outcome& out) {
  lingerUntil_.reset();
  if (!out.ended) {
    // Cut off in the middle of an answer: nothing to wait for.
    Close();
    return;
  }
  // squid finishes its FTP side (the "226" of the transfer) only after the last byte of a
  // counted body: a client that hangs up at once makes it abort the fetch.
  if (out.counted) lingerUntil_ = Clock::now() + kLinger;
  state_ = State::kKept;
  if (!out.keepAlive) Close();
}

void ProxyConnection::Close() {
  if (socket_.IsOpen() && state_ == State::kKept && lingerUntil_) {
    const auto left = std::chrono::duration_cast<Millis>(*lingerUntil_ - Clock::now()).count();
    if (left > 0) {
      // Until the proxy closes first, or the moment has passed.
      pollfd p{socket_.fd(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    }
  }
  socket_.Close();
  state_ = State::kClosed;
  lingerUntil_.reset();
  reused_ = false;
}

ProxyConnection::Outcome ProxyConnection::ReadAnswer(int fd, const AnswerReader& reader,
                                                     std::size_t dropLimit) {
  Outcome out;
  std::vector<char> buffer(kReceiveBatch);
  std::string head;
  // The head as a whole must come within the bound; a proxy that drips it byte by byte does
  // not get a new bound with every byte.
  const Clock::time_point headDeadline = Clock::now() + reader.bound;
  for (;;) {
    const unsigned wait = ReceiveWait(reader.bound, headDeadline);
    if (wait == 0) {
      out.code = proxy_code::kTimedOut;
      return out;
    }
    socket_.SetTimeOut(wait);
    const IoResult got = socket_.Receive(buffer.data(), buffer.size());
    socket_.KillTimeOut();
    if (got.status == IoStatus::kClosed) {
      out.code = head.empty() ? proxy_code::kReceiveFailed : proxy_code::kBadAnswerHead;
      return out;
    }
    if (!got.ok()) {
      out.code = TimedOutOrFailed(got.status);
      return out;
    }
    out.anyByte = true;
    // The head may come in several receives, and after interim answers ("100 Continue").
    head.append(buffer.data(), got.bytes);
    for (;;) {
      const std::size_t end = HeadEnd(head);
      if (end == std::string::npos) {
        if (head.size() > kMaxHead) {
          out.code = proxy_code::kBadAnswerHead;
          return out;
        }
        break;
      }
      const AnswerHead parsed = ParseAnswerHead(std::string_view(head).substr(0, end));
      // 101 would switch to another protocol, which no request of ours asks for.
      if (parsed.status == 0 || parsed.status == kSwitchingProtocols) {
        out.code = proxy_code::kBadAnswerHead;
        return out;
      }
      if (parsed.informational()) {
        head.erase(0, end);
        continue;
      }
      // A redirect, a part of the file or none of it is not the file: such a status is the
      // call's result, and its page is read to its end and dropped.
      const bool failed = proxy_code::IsFailingStatus(parsed.status);
      std::uint64_t length = 0;
      const std::optional<Framing> framing =
          FramingOf(parsed, reader.framingRequired && !failed, &length);
      if (!framing) {
        // A failure keeps its status; its page goes with the connection.
        out.code = failed ? parsed.status : proxy_code::kBadAnswerHead;
        return out;
      }
      out.keepAlive = KeepsConnection(parsed);
      out.counted = *framing == Framing::kLength;
      const std::string_view start = std::string_view(head).substr(end);
      if (failed || fd < 0) {
        out.code = failed ? parsed.status : proxy_code::kSuccess;
        // Only a body that ends by its framing, and a small one, is worth reading to its end.
        if (*framing == Framing::kClose || length > dropLimit) return out;
        BodySink dropped(-1, *framing, length);
        ProgressReporter none;
        Outcome drained = out;
        const int rc = ReceiveBody(reader, dropped, start, none, drained,
                                   Clock::now() + std::min(reader.bound, kDropWait));
        out.ended = rc == proxy_code::kSuccess && drained.ended && dropped.taken() <= dropLimit;
        return out;
      }
      // The host hears of the body between receives, never in the middle of one.
      ProgressReporter none;
      ProgressReporter& progress = reader.progress != nullptr ? *reader.progress : none;
      progress.SetTotal(out.counted ? static_cast<int64_t>(length) : -1);
      if (progress.Start()) {
        out.code = proxy_code::kCancelledByHost;
        return out;
      }
      BodySink body(fd, *framing, length);
      out.code = ReceiveBody(reader, body, start, progress, out, std::nullopt);
      // What arrived stays in the file until the caller decides, also after a failure.
      if (!body.Finish() && out.code == proxy_code::kSuccess) {
        out.code = proxy_code::kFileNotOpened;
        out.ended = false;
      }
      return out;
    }
  }
}

int ProxyConnection::ReceiveBody(const AnswerReader& reader, BodySink& body, std::string_view start,
                                 ProgressReporter& progress, Outcome& out,
                                 std::optional<Clock::time_point> deadline) {
  std::vector<char> buffer;
  std::string_view bytes = start;
  for (;;) {
    if (!body.Take(bytes)) {
      return body.writeFailed() ? proxy_code::kFileNotOpened : proxy_code::kReceiveFailed;
    }
    if (progress.Moved(static_cast<std::size_t>(body.TakeNewBytes()))) {
      return proxy_code::kCancelledByHost;
    }
    if (body.Complete()) break;
    if (buffer.empty()) buffer.resize(kReceiveBatch);
    const unsigned wait = ReceiveWait(reader.bound, deadline);
    if (wait == 0) return proxy_code::kTimedOut;
    socket_.SetTimeOut(wait);
    const IoResult got = socket_.Receive(buffer.data(), body.NextReceive(buffer.size()));
    socket_.KillTimeOut();
    if (got.status == IoStatus::kClosed) {
      // The proxy hung up: the end of a body that only its close ends, else a body cut off.
      if (!body.closeEnds()) return proxy_code::kReceiveFailed;
      out.keepAlive = false;
      break;
    }
    if (!got.ok()) return TimedOutOrFailed(got.status);
    bytes = std::string_view(buffer.data(), got.bytes);
  }
  out.ended = !body.overran();
  return progress.Finish() ? proxy_code::kCancelledByHost : proxy_code::kSuccess;
}

}  // namespace velkor::detail
