/*
 * Builds the transcript by appending to one string, so the text keeps the order of the calls.
 * Commands and received lines both end up in Line, which adds the tag and CR LF; Sent masks a
 * password command before it gets there.
 */
#include "sitetosite/site_transcript.h"

#include "engine/reply_map.h"

namespace velkor::detail {

void SiteTranscript::Line(std::string_view tag, std::string_view line) {
  text_ += tag;
  text_ += line;
  text_ += "\r\n";
}

void SiteTranscript::Sent(std::string_view tag, std::string_view command) {
  Line(tag, IsPasswordCommand(command) ? std::string_view("PASS ***") : command);
}

void SiteTranscript::Received(std::string_view tag, std::string_view bytes) {
  while (!bytes.empty()) {
    const std::size_t end = bytes.find('\n');
    std::string_view line = bytes.substr(0, end);
    // With no LF left, end is npos: substr took the rest, and emptying bytes here ends the loop.
    bytes.remove_prefix(end == std::string_view::npos ? bytes.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    Line(tag, line);
  }
}

void SiteTranscript::Note(std::string_view tag, std::string_view note) {
  text_ += tag;
  text_ += '(';
  text_ += note;
  text_ += ")\r\n";
}

}  // namespace velkor::detail
