/*
 * Interprets FTP reply text, turns reply codes into the engine's result codes, and checks command
 * text before it is sent or shown. The functions keep no state and touch no connection, so they
 * can be called in any order. ParseReplyCode gets the number out of a line and MapReplyCode gives
 * the result code for such a number; IsLastReplyLine decides where a reply of several lines ends.
 */
#include "engine/reply_map.h"

#include <algorithm>
#include <cstdio>
#include <array>
#include <utility>

#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// The results are the numbers of result_codes.h written out, so a change there has to be made here
// too. The size of kReplyTable must match its rows: a larger one would add {0, 0} rows and map
// reply 0 to success.
struct ReplyMapping {
  int reply;
  int result;
};

// 421 (service not available) shares 122 with 202 and 502.
constexpr std::array<ReplyMapping, 35> kReplyTable{{
    {200, 0},   {211, 0},   {212, 0},   {213, 0},   {214, 0},   {215, 0},   {220, 0},
    {221, 0},   {226, 0},   {227, 0},   {230, 0},   {250, 0},   {257, 0},   {331, 0},
    {332, 0},   {350, 0},   {530, 119}, {500, 120}, {501, 121}, {202, 122}, {421, 122},
    {502, 122}, {503, 123}, {145, 145}, {225, 158}, {425, 159}, {426, 160}, {450, 161},
    {451, 162}, {452, 163}, {504, 164}, {532, 165}, {550, 166}, {551, 167}, {552, 168},
}};
constexpr ReplyMapping kLastMapping{553, 169};

}  // namespace

// 421 gives 122, while 234 is not listed and gives 170. A 0 says only that the reply was positive,
// not that the operation worked, which is why FailedLoginCode replaces it.
int MapReplyCode(int replyCode) {
  if (replyCode == kLastMapping.reply) return kLastMapping.result;
  auto it = std::find_if(kReplyTable.begin(), kReplyTable.end(),
                         [replyCode](const ReplyMapping& m) { return m.reply == replyCode; });
  return it == kReplyTable.end() ? code::kOtherReply : it->result;
}

// Leading spaces use up some of the three characters: " 220" is cut to " 22" and gives 22. "5x0"
// gives 5.
int ParseReplyCode(std::string_view text) {
  // The code is the first three characters read as a number, as atoi would read them.
  std::string_view head = text.substr(0, std::min<std::size_t>(3, text.size()));
  std::size_t i = 0;
  while (i < head.size() && head[i] == ' ') ++i;
  int value = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) value = value * 10 + (head[i] - '0');
  return value;
}

bool HasReplyCode(std::string_view line) {
  auto digit = [&line](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
  // The length is tested first because the index accesses after it have no bounds check.
  return line.size() >= 3 && line[0] >= '1' && line[0] <= '5' && digit(1) && digit(2);
}

// The space stays in the result: "530 Not logged in" gives " Not logged in".
std::string ReplyMessage(std::string_view replyText) {
  auto space = replyText.find(' ');
  return std::string(space == std::string_view::npos ? replyText : replyText.substr(space));
}

// After "230-Welcome", a line "230-More" or " 230 files" goes on with the reply and "230 Done"
// ends it. A bare "230" with CR LF is complete at once, since its fourth character is CR.
bool IsLastReplyLine(std::string_view replyText, std::string_view line, bool firstLine) {
  if (firstLine) return line.size() < 4 || line[3] != '-';
  std::string marker(replyText.substr(0, std::min<std::size_t>(3, replyText.size())));
  marker += ' ';
  return line.substr(0, 4) == marker;
}

// An empty pair of quotes gives the same empty text as missing quotes; NoteFolderChange then
// forgets the known folder in both cases.
std::string QuotedDirectory(std::string_view replyText) {
  auto open = replyText.find('"');
  if (open == std::string_view::npos) return {};
  auto close = replyText.find('"', open + 1);
  if (close == std::string_view::npos) return {};
  return std::string(replyText.substr(open + 1, close - open - 1));
}

// Each unit has the next larger one taken off: 93784 seconds are 1 day, 26 - 24 = 2 hours, 1563 -
// 1560 = 3 minutes and 4 seconds, written "1:2:3:4".
std::string FormatResponseTime(long d) {
  char text[64];
  std::snprintf(text, sizeof text, "%ld:%ld:%ld:%ld", d / 86400, d / 3600 - (d / 86400) * 24,
                d / 60 - (d / 3600) * 60, d - (d / 60) * 60);
  return text;
}

bool BreaksCommandLine(std::string_view text) {
  // The length 3 is given because a view built from the literal alone would end at the NUL and
  // never look for it.
  return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// The verb is the text up to the first space, or all of it when there is none, so "PASS" without
// an argument also counts.
bool IsPasswordCommand(std::string_view command) {
  const std::string_view verb = command.substr(0, command.find(' '));
  if (verb.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Setting bit 0x20 turns an ASCII capital into its small letter: 'P' (0x50) becomes 'p'
    // (0x70). "PASV" fails at its last letter.
    if ((verb[i] | 0x20) != "pass"[i]) return false;
  }
  return true;
}

}  // namespace velkor::detail
