// Turning FTP replies into result codes, and the pure parsers of reply text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::detail {

// The result code for a reply that an operation did not expect: positive replies give 0, listed
// error replies their own codes, 145 passes through, anything else 170.
int MapReplyCode(int replyCode);

// The reply code of a reply line: leading spaces skipped, digits up to the first non-digit,
// at most three; no digits give 0.
int ParseReplyCode(std::string_view text);

// True when the line starts with a reply code: three digits, the first 1 to 5 ("5x0 refused"
// and an empty line are no reply at all).
bool HasReplyCode(std::string_view line);

// The reply from its first space to its end, or the whole reply when there is no space.
std::string ReplyMessage(std::string_view replyText);

// True when `line` (ending with CR LF) completes a reply whose text so far, this line included,
// is `replyText`: a first line without "-" as fourth character, or a later line that starts with
// the first line's code and a space.
bool IsLastReplyLine(std::string_view replyText, std::string_view line, bool firstLine);

// The quoted directory of a PWD reply ("257 "/home/ftp" is the current directory"); empty when
// the text holds fewer than two double quotes.
std::string QuotedDirectory(std::string_view replyText);

// Elapsed whole seconds as days:hours:minutes:seconds ("%ld:%ld:%ld:%ld", no leading zeros).
std::string FormatResponseTime(long seconds);

// True when the text holds CR, LF or NUL: it would end the command line early or add a command.
bool BreaksCommandLine(std::string_view text);

// True for a PASS command ("PASS secret", "pass secret": verbs are case-insensitive), whose
// argument a transcript must not show.
bool IsPasswordCommand(std::string_view command);

}  // namespace velkor::detail
