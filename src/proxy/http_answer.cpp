/*
 * Reads the framing of an HTTP answer. HeadEnd tells where the head stops, ParseAnswerHead turns a
 * head into the status and the fields that bear on the body's length and the connection, and
 * ChunkedDecoder takes the chunk framing off a chunked body. The head functions keep no state,
 * while the decoder carries its place from one call to the next, so a body may be split at any
 * byte.
 */
#include "proxy/http_answer.h"

#include <cctype>
#include <limits>

#include "proxy/hex_digit.h"

namespace velkor::detail {
namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts for bytes above
    // 0x7F.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  // Header lines are split at LF alone, so the CR before it is dropped here.
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
    text.remove_suffix(1);
  }
  return text;
}

std::optional<std::uint64_t> DecimalValue(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Leaves room for any next digit: at the limit, 1844674407370955160, a 9 still gives
    // 18446744073709551609. The few values above that are refused although they would fit.
    if (value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

// Whether a comma-separated Transfer-Encoding list ends in "chunked".
bool EndsChunked(std::string_view codings) {
  // Only the last coding counts: "gzip, chunked" passes, "chunked, gzip" does not.
  const std::size_t comma = codings.rfind(',');
  if (comma != std::string_view::npos) codings.remove_prefix(comma + 1);
  return EqualsNoCase(Trim(codings), "chunked");
}

// Whether a comma-separated header value holds `token` (any case).
bool HasToken(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const std::size_t comma = value.find(',');
    if (EqualsNoCase(Trim(value.substr(0, comma)), token)) return true;
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

}  // namespace

std::size_t HeadEnd(std::string_view received) {
  const std::size_t at = received.find("\r\n\r\n");
  // The offset of the first body byte: for "HTTP/1.1 200 OK" and a blank line, 15 + 4 = 19.
  return at == std::string_view::npos ? std::string_view::npos : at + 4;
}

AnswerHead ParseAnswerHead(std::string_view head) {
  AnswerHead result;
  std::size_t start = 0;
  while (start < head.size() && (head[start] == '\r' || head[start] == '\n')) ++start;
  std::string_view rest = head.substr(start);
  const std::size_t lineEnd = rest.find('\n');
  std::string_view statusLine = rest.substr(0, lineEnd);
  if (!statusLine.empty() && statusLine.back() == '\r') statusLine.remove_suffix(1);
  // "HTTP/" DIGIT "." DIGIT SP 3DIGIT (100 and more), then a space and the reason, or the end
  // of the line.
  auto digit = [&](std::size_t i) { return statusLine[i] >= '0' && statusLine[i] <= '9'; };
  // The size test comes first because the digit checks index up to 11 unguarded. A refused line
  // returns the result with its default values.
  if (statusLine.size() < 12 || statusLine.compare(0, 5, "HTTP/") != 0 || !digit(5) ||
      statusLine[6] != '.' || !digit(7) || statusLine[8] != ' ' || !digit(9) ||
      statusLine[9] == '0' || !digit(10) || !digit(11) ||
      (statusLine.size() > 12 && statusLine[12] != ' ')) {
    return result;
  }
  result.minorVersion = statusLine[7] - '0';
  result.status =
      (statusLine[9] - '0') * 100 + (statusLine[10] - '0') * 10 + (statusLine[11] - '0');

  // Header fields, one per line after the status line.
  std::size_t lineStart = lineEnd;
  // lineStart stands on the LF before the next line; npos, after a line without LF, ends the loop.
  while (lineStart != std::string_view::npos && lineStart + 1 < rest.size()) {
    ++lineStart;
    const std::size_t next = rest.find('\n', lineStart);
    std::string_view line = rest.substr(
        lineStart, next == std::string_view::npos ? std::string_view::npos : next - lineStart);
    lineStart = next;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string_view name = line.substr(0, colon);
    const std::string_view value = Trim(line.substr(colon + 1));
    if (EqualsNoCase(name, "Content-Length")) {
      // "5, 5" (a list of one value, as a field repeated by a proxy gives it) is 5.
      std::string_view values = value;
      // Earlier Content-Length fields count too, as the result outlives this line. "5, 6" and "5,"
      // (an empty item) are both invalid, and the flag is not cleared again.
      while (!result.contentLengthInvalid) {
        const std::size_t comma = values.find(',');
        const std::optional<std::uint64_t> length = DecimalValue(Trim(values.substr(0, comma)));
        if (!length || (result.contentLength && *result.contentLength != *length)) {
          result.contentLengthInvalid = true;
        } else {
          result.contentLength = length;
        }
        if (comma == std::string_view::npos) break;
        values.remove_prefix(comma + 1);
      }
    } else if (EqualsNoCase(name, "Transfer-Encoding")) {
      // A later field replaces both flags, so "gzip" followed by a separate "chunked" field reads
      // like "gzip, chunked".
      result.chunked = EndsChunked(value);
      result.otherCoding = !result.chunked;
    } else if (EqualsNoCase(name, "Connection") || EqualsNoCase(name, "Proxy-Connection")) {
      if (HasToken(value, "close")) result.connectionClose = true;
      if (HasToken(value, "keep-alive")) result.connectionKeepAlive = true;
    }
  }
  return result;
}

// Takes one byte of a size line or trailer line; returns 1 (consumed).
std::size_t ChunkedDecoder::LineByte(char c, bool sizeLine) {
  if (++lineLength_ > kMaxLine) {
    state_ = State::kFailed;
    return 1;
  }
  if (c != '\n') {
    if (c != '\r') lineHasText_ = true;
    return 1;
  }
  const bool emptyLine = !lineHasText_;  // "\r\n" or a bare "\n"
  lineLength_ = 0;
  lineHasText_ = false;
  if (sizeLine) {
    if (!haveDigit_) {
      state_ = State::kFailed;
    } else if (size_ == 0) {
      // The zero-size chunk carries no data; trailer lines follow until an empty one ends the
      // body.
      state_ = State::kTrailer;
    } else {
      left_ = size_;
      state_ = State::kData;
    }
    size_ = 0;
    haveDigit_ = false;
  } else if (emptyLine) {
    state_ = State::kDone;
  }
  return 1;
}

// Returns at most one data view, which points into `input`; call again with the unconsumed rest.
// "5\r\nhello\r\n0\r\n\r\n" gives "hello" with 8 bytes consumed, then no data with 7 consumed and
// kDone. Empty data alone therefore does not mean the end, and bytes after the body stay
// unconsumed.
ChunkedDecoder::Step ChunkedDecoder::Next(std::string_view input) {
  Step step;
  while (step.consumed < input.size() && state_ != State::kDone && state_ != State::kFailed) {
    const char c = input[step.consumed];
    switch (state_) {
      case State::kSize: {
        const int digit = HexDigitValue(c);
        if (digit >= 0) {
          // Above this limit, multiplying by 16 would overflow; sixteen F digits still fit.
          if (size_ > (std::numeric_limits<std::uint64_t>::max() >> 4)) {
            state_ = State::kFailed;
            break;
          }
          size_ = size_ * 16 + static_cast<unsigned>(digit);
          haveDigit_ = true;
          ++lineLength_;
          ++step.consumed;
        } else if (c == ';' || c == ' ' || c == '\t') {
          // The byte is not consumed here: the next turn gives it to LineByte. The change of state
          // keeps the "a" in "1d;a=5" from being read as a size digit, so the size stays 29.
          state_ = State::kExtension;
        } else if (c == '\r' || c == '\n') {
          step.consumed += LineByte(c, true);
        } else {
          state_ = State::kFailed;
        }
        break;
      }
      case State::kExtension:
        step.consumed += LineByte(c, true);
        break;
      case State::kData: {
        // Hand out as much of this chunk as the input holds, as one view.
        const std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(left_, input.size() - step.consumed));
        if (!step.data.empty()) return step;  // one data view per step
        step.data = input.substr(step.consumed, take);
        step.consumed += take;
        // What is left carries over: a chunk of 29 with 10 bytes at hand leaves 19 for later
        // calls.
        left_ -= take;
        if (left_ == 0) state_ = State::kDataEnd;
        return step;
      }
      case State::kDataEnd:
      case State::kDataEndLf:
        // Exactly CR LF (or a bare LF) after a chunk's data; anything else, a hex digit as
        // much as any byte, means the size was wrong.
        if (c == '\r' && state_ == State::kDataEnd) {
          ++step.consumed;
          // Remembers the CR in case its LF comes only with the next input; a second CR fails.
          state_ = State::kDataEndLf;
        } else if (c == '\n') {
          ++step.consumed;
          state_ = State::kSize;
        } else {
          state_ = State::kFailed;
        }
        break;
      case State::kTrailer:
        step.consumed += LineByte(c, false);
        break;
      case State::kDone:
      case State::kFailed:
        break;
    }
  }
  return step;
}

}  // namespace velkor::detail
