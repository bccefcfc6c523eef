// Pure rules of the control side: reply mapping, reply parsing, host classification, timer text.
#include <gtest/gtest.h>

#include "engine/ftp_engine.h"
#include "engine/reply_map.h"

namespace velkor::detail {
namespace {

// Checks the small functions that the FTP client's control side builds on, one test per function,
// and then the settings of a freshly made engine. Most inputs sit in tables of input and expected
// result, and the loops stream the input into the failure message so that a failing row can be
// identified. The tests share no state and open no connection, so they can run alone or in any
// order.
TEST(MapReplyCode, FollowsTheTable) {
  // The 3xx replies listed here map to 0 like most 2xx ones, but 202 does not: it shares 122 with
  // 421 and 502. Codes as different as 120, 600, 0 and -1 all end in 170.
  struct Case {
    int reply, result;
  } cases[] = {
      {200, 0},   {211, 0},   {212, 0},   {213, 0},   {214, 0},   {215, 0},   {220, 0},
      {221, 0},   {226, 0},   {227, 0},   {230, 0},   {250, 0},   {257, 0},   {331, 0},
      {332, 0},   {350, 0},   {530, 119}, {500, 120}, {501, 121}, {202, 122}, {421, 122},
      {502, 122}, {503, 123}, {145, 145}, {225, 158}, {425, 159}, {426, 160}, {450, 161},
      {451, 162}, {452, 163}, {504, 164}, {532, 165}, {550, 166}, {551, 167}, {552, 168},
      {553, 169}, {120, 170}, {600, 170}, {125, 170}, {0, 170},   {-1, 170},
  };
  for (const Case& c : cases) EXPECT_EQ(MapReplyCode(c.reply), c.result) << c.reply;
}

TEST(ParseReplyCode, ReadsTheFirstThreeCharacters) {
  // Only the first three characters count and reading stops at a non-digit: "1234 " gives 123,
  // "22-" gives 22. Text without a leading number gives 0, which MapReplyCode turns into 170.
  struct Case {
    const char* text;
    int code;
  } cases[] = {{"230 ok\r\n", 230}, {"123\r\n", 123}, {" 12x", 12}, {"abc", 0},
               {"", 0},             {"2", 2},          {"1234 ", 123}, {"22-", 22}};
  for (const Case& c : cases) EXPECT_EQ(ParseReplyCode(c.text), c.code) << c.text;
}

TEST(ReplyMessage, StartsAtTheFirstSpace) {
  EXPECT_EQ(ReplyMessage("215 UNIX Type: L8\r\n"), " UNIX Type: L8\r\n");
  // The search covers the whole reply, so "Welcome", which has no space before it, is lost
  // together with the first line.
  EXPECT_EQ(ReplyMessage("230-Welcome\r\n  to the server\r\n230 Login successful\r\n"),
            "  to the server\r\n230 Login successful\r\n");
  // Without a space the reply comes back whole, code included.
  EXPECT_EQ(ReplyMessage("200\r\n"), "200\r\n");
}

TEST(QuotedDirectory, TakesTheTextBetweenTheFirstTwoQuotes) {
  EXPECT_EQ(QuotedDirectory("257 \"/home/ftp\" is the current directory\r\n"), "/home/ftp");
  EXPECT_EQ(QuotedDirectory("257 no quotes\r\n"), "");
  // An opening quote without a partner gives the same empty result as no quotes.
  EXPECT_EQ(QuotedDirectory("257 \"/half\r\n"), "");
  EXPECT_EQ(QuotedDirectory("257 \"/a\"\"b\" dir\r\n"), "/a");  // cut at a doubled quote
}

TEST(IsHostName, DecidesBetweenLookupAndDottedAddress) {
  struct Case {
    const char* host;
    bool byName;
  } cases[] = {{"10.0.0.1", false},  {"10.1.2.3", false},          {"server1", true},
               {"1234567", true},    {"1-2.3.4.5", false},         {"1.2.3", true},
               {"ftp.example", true}, {"255.255.255.2555", true},  {"127.0.0.1", false}};
  for (const Case& c : cases) EXPECT_EQ(FtpEngine::IsHostName(c.host), c.byName) << c.host;
}

TEST(FormatResponseTime, WritesDaysHoursMinutesSeconds) {
  EXPECT_EQ(FormatResponseTime(0), "0:0:0:0");
  // 3725 = 1 * 3600 + 2 * 60 + 5, and the fields are not padded with zeros.
  EXPECT_EQ(FormatResponseTime(3725), "0:1:2:5");
  EXPECT_EQ(FormatResponseTime(90061), "1:1:1:1");
  EXPECT_EQ(FormatResponseTime(86399), "0:23:59:59");
}

TEST(BreaksCommandLine, FindsLineEndsAndNul) {
  EXPECT_FALSE(BreaksCommandLine("/pub/a b.txt"));
  EXPECT_TRUE(BreaksCommandLine("a\r\nDELE b"));
  EXPECT_TRUE(BreaksCommandLine("a\nb"));
  EXPECT_TRUE(BreaksCommandLine("a\rb"));  // a lone CR splits the line as well
  // The explicit length keeps the NUL inside the string; built from the bare literal it would end
  // after "a".
  EXPECT_TRUE(BreaksCommandLine(std::string("a\0b", 3)));
}

TEST(FtpEngine, StartsWithTheDefaults) {
  FtpEngine engine;
  const EngineSettings& s = engine.settings;
  EXPECT_EQ(s.ClientPort, 21);
  EXPECT_EQ(s.Mode, 1);
  EXPECT_EQ(s.Type, 1);
  EXPECT_EQ(s.PacketSize, 8192);
  EXPECT_EQ(s.TimeOut, 60);
  EXPECT_EQ(s.FirewallType, 0);
  EXPECT_EQ(s.SecureFTP, 0);
  EXPECT_TRUE(s.AccountNameID.empty() && s.FirewallHostIP.empty() && s.FirewallUserID.empty() &&
              s.FirewallPassword.empty());
  EXPECT_FALSE(engine.loggedIn());
}

}  // namespace
}  // namespace velkor::detail
