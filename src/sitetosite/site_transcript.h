// What the site-to-site component's FTPServerResponse shows: the last call's exchanges with both
// sites, in the order they happened, every line after the tag of its site:
//
//   first: TYPE I
//   second: TYPE I
//   first: 200 Switching to Binary mode.
//   second: 200 Switching to Binary mode.
//   first: PASV
//   first: 227 Entering Passive Mode (127,0,0,2,156,64).
//
// Passwords never enter it ("first: PASS ***"); what the component did or saw that no line of a
// server says is in parentheses ("second: (connection ended)").
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velkor::detail {

class SiteTranscript {
 public:
  const std::string& text() const { return text_; }
  std::size_t size() const { return text_.size(); }
  std::string From(std::size_t at) const { return text_.substr(at); }
  void Clear() { text_.clear(); }

  // A command line as written to the site.
  void Sent(std::string_view tag, std::string_view command);
  // Bytes as the site sent them, line by line (a last line without its LF too).
  void Received(std::string_view tag, std::string_view bytes);
  // What the component did or found: `note` is shown in parentheses.
  void Note(std::string_view tag, std::string_view note);
  // Lines taken from an earlier text of this transcript, as they were.
  void Append(std::string_view lines) { text_ += lines; }

 private:
  void Line(std::string_view tag, std::string_view line);
  std::string text_;
};

}  // namespace velkor::detail
