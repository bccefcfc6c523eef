// The site-to-site reply reader's line rules and the PORT argument for the second site, as tables.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/socket.h"
#include "sitetosite/site_reply.h"

namespace velkor::detail {
namespace {

struct ScanCase {
  const char* received;
  bool complete;
  std::size_t consumed;
  const char* lastLine;
  int code;
};

TEST(SiteReply, ScanFindsTheLastLine) {
  const ScanCase cases[] = {
      {"220 Ready\r\n", true, 11, "220 Ready", 220},
      {"220 Ready\n", true, 10, "220 Ready", 220},
      {"220 Ready", false, 0, "", 0},  // no LF yet
      {"220-Welcome\r\n220 Ready\r\n150 next", true, 24, "220 Ready", 220},
      // One empty line per reply start or "-" line is skipped; a second one ends the reply.
      {"220-Welcome\r\n\r\n220 Ready\r\n", true, 26, "220 Ready", 220},
      {"\r\n220 Ready\r\n", true, 13, "220 Ready", 220},
      {"220-a\r\n\r\n\r\n220 b\r\n", true, 11, "", 0},
      {"220-a\n\n220-b\n\n220 c\n", true, 20, "220 c", 220},
      // Three characters are never the last line; one or two always are.
      {"220\r\n", false, 0, "", 0},
      {"22\r\n", true, 4, "22", 22},
      {"x\n", true, 2, "x", 0},
      // The fourth character must be a space and the code not 0.
      {"220Ready\r\n", false, 0, "", 0},
      {"000 zero\r\n", false, 0, "", 0},
      {"abc def\r\n", false, 0, "", 0},
      {" 12 x\n", true, 6, " 12 x", 12},
      {"-12 x\n", true, 6, "-12 x", -12},
      // Only the CR right before the LF goes.
      {"226 a\rb\r\r\n", true, 10, "226 a\rb\r", 226},
  };
  for (const ScanCase& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(std::string(c.received)));
    const SiteReplyScan scan = ScanSiteReply(c.received);
    EXPECT_EQ(scan.complete, c.complete);
    EXPECT_EQ(scan.consumed, c.consumed);
    EXPECT_EQ(scan.lastLine, c.lastLine);
    EXPECT_EQ(scan.code, c.code);
  }
}

TEST(SiteReply, PortArgumentTakesThePeerAddressAndTheAnnouncedPort) {
  const sockaddr_in peer = *ParseIPv4("127.0.0.1", 21);
  struct PortCase {
    const char* line;
    std::optional<std::string> argument;
  };
  const PortCase cases[] = {
      {"227 Entering Passive Mode (10,0,0,1,4,1)", "127,0,0,1,4,1"},
      {"227 Entering Passive Mode (127,0,0,1,195,80).", "127,0,0,1,195,80"},
      {"227 =(1,2,3,4,255,255) ok", "127,0,0,1,255,255"},
      {"227 (4,1)", "127,0,0,1,4,1"},
      {"227 Entering Passive Mode 127,0,0,1,4,1", std::nullopt},
      {"227 Entering Passive Mode (127,0,0,1,4,1", std::nullopt},
      {"227 )127,0,0,1,4,1(", std::nullopt},
      {"227 (127,0,0,1,0,0)", std::nullopt},
      {"227 (127,0,0,1,256,0)", std::nullopt},
      {"227 (127,0,0,1,-1,5)", std::nullopt},
      {"227 (127,0,0,1,a,b)", std::nullopt},
      {"227 ()", std::nullopt},
  };
  for (const PortCase& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(SitePortArgument(c.line, peer), c.argument);
  }
}

}  // namespace
}  // namespace velkor::detail
