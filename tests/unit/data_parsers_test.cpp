// The pure pieces of the data channel: the 227 and 229 texts, the PORT and EPRT arguments, local
// file names.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/data_channel.h"
#include "platform/socket.h"

namespace velkor::detail {
namespace {

// Checks the texts that set up FTP data connections, passing literals to parsers and builders
// without opening a connection. Both reply parsers use PassiveCase and have two ways to fail:
// nullopt when the reply has no usable parentheses, or a value whose port is 0 or less when the
// text inside them makes no sense. A caller therefore has to check the port as well as the
// optional. The builders go the other way, from a parsed address and a separate port to the
// argument text.
struct PassiveCase {
  const char* text;
  std::optional<std::string> address;  // nullopt: the reply is refused
  int port;
};

TEST(ParsePassiveReply, ReadsTheFormsSeenInTheWild) {
  // The last two numbers are the port's high and low bytes: 4,1 is 4 * 256 + 1 = 1025, and 156,64
  // is 40000. The address is the first four with dots for commas, which is why spaces survive in
  // it.
  const PassiveCase cases[] = {
      {"227 Entering Passive Mode (10,0,0,5,4,1).\r\n", "10.0.0.5", 1025},
      {"227 Entering Passive Mode (127,0,0,1,156,64)\r\n", "127.0.0.1", 40000},
      {"227 =(192,168,1,20,18,52) ok\r\n", "192.168.1.20", 4660},
      {"227-Passive\r\n227 (1,2,3,4,0,21)\r\n", "1.2.3.4", 21},
      {"227 ( 10, 0, 0, 5, 4, 1 )\r\n", " 10. 0. 0. 5", 1025},  // spaces before numbers are read
      {"227 (10,0,0,5,255,255)\r\n", "10.0.0.5", 65535},
      {"227 Entering Passive Mode 10,0,0,5,4,1\r\n", std::nullopt, 0},
      {"227 Entering Passive Mode (10,0,0,5,4,1\r\n", std::nullopt, 0},
      {"227 Entering Passive Mode 10,0,0,5,4,1)\r\n", std::nullopt, 0},
      {"227 ) backwards (\r\n", std::nullopt, 0},
  };
  for (const PassiveCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<PassiveEndpoint> parsed = ParsePassiveReply(c.text);
    // An assertion rather than an expectation, since the lines below dereference both optionals.
    ASSERT_EQ(parsed.has_value(), c.address.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->address, *c.address);
    EXPECT_EQ(parsed->port, c.port);
  }
}

TEST(ParsePassiveReply, OddInnerTextGivesAnUnusablePortNotACrash) {
  // Nothing to connect to; the sequence then reports a failed passive connection.
  for (const char* text : {"227 ()", "227 (abc)", "227 (,,,)", "227 (1,2,3,4,-1,-1)"}) {
    SCOPED_TRACE(text);
    std::optional<PassiveEndpoint> parsed = ParsePassiveReply(text);
    ASSERT_TRUE(parsed.has_value());
    // At most 0 rather than exactly 0, because the row with negative port bytes may give a port
    // below zero.
    EXPECT_LE(parsed->port, 0);
  }
}

TEST(BuildPortArgument, AnnouncesAddressAndPortBytes) {
  struct {
    const char* address;
    int port;
    const char* argument;
  } const cases[] = {
      {"127.0.0.1", 50000, "127,0,0,1,195,80"},
      {"192.168.1.20", 4660, "192,168,1,20,18,52"},
      {"10.0.0.5", 255, "10,0,0,5,0,255"},
      {"10.0.0.5", 65535, "10,0,0,5,255,255"},
  };
  for (const auto& c : cases) {
    // The address is parsed with port 0 since the announced port is the second argument: 50000 is
    // 195 * 256 + 80, and 255 still gets its high byte, 0.
    std::optional<sockaddr_in> address = ParseIPv4(c.address, 0);
    ASSERT_TRUE(address.has_value());
    EXPECT_EQ(BuildPortArgument(*address, c.port), c.argument);
  }
}

TEST(BuildExtendedPortArgument, NamesTheFamilyTheAddressAndThePort) {
  EXPECT_EQ(BuildExtendedPortArgument(*ParseIPv6("::1", 0), 50000), "|2|::1|50000|");
  // The address is written from its parsed form, so the brackets go, the letters become lower case
  // and the zero group is folded.
  EXPECT_EQ(BuildExtendedPortArgument(*ParseIPv6("[FD00:0::2]", 0), 6446), "|2|fd00::2|6446|");
  EXPECT_EQ(BuildExtendedPortArgument(*ParseAddress("10.0.0.5", 0), 21), "|1|10.0.0.5|21|");
}

TEST(ParseExtendedPassiveReply, ReadsThePortBetweenAnyDelimiters) {
  // A 229 reply carries no address, so "" only marks a row as accepted and the loop compares just
  // the port. Without the closing delimiter, as in (|||6446), the port is 0.
  const PassiveCase cases[] = {
      {"229 Entering Extended Passive Mode (|||6446|)\r\n", "", 6446},
      {"229 (###65535#)\r\n", "", 65535},
      {"229 (~~~1~) ok\r\n", "", 1},
      {"229 (|||1234567|)\r\n", "", 0},  // longer than any port: unusable, not wrapped
      {"229 (|||6446)\r\n", "", 0},
      {"229 (   6446 )\r\n", "", 0},  // a space is no delimiter
      {"229 ()\r\n", "", 0},
      {"229 Entering Extended Passive Mode (|||6446|\r\n", std::nullopt, 0},
      {"229 Entering Extended Passive Mode\r\n", std::nullopt, 0},
  };
  for (const PassiveCase& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<PassiveEndpoint> parsed = ParseExtendedPassiveReply(c.text);
    ASSERT_EQ(parsed.has_value(), c.address.has_value());
    if (parsed) {
      EXPECT_EQ(parsed->port, c.port);
    }
  }
}

TEST(LocalFileName, IsThePartAfterTheLastSlash) {
  EXPECT_EQ(LocalFileName("/tmp/up/a.txt"), "a.txt");
  EXPECT_EQ(LocalFileName("a.txt"), "a.txt");
  // A trailing slash gives an empty name, not the folder's.
  EXPECT_EQ(LocalFileName("/tmp/dir/"), "");
  EXPECT_EQ(LocalFileName("C:\\x\\a.txt"), "C:\\x\\a.txt");  // '\' is an ordinary character here
}

}  // namespace
}  // namespace velkor::detail
