// TransmitFile on the wire, against two scripted peers at once: the order of lines across both
// sites, every step's failure code, the completion replies read before the next command, and
// sites that go silent.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/scripted_ftp_peer.h"
#include "support/site_to_site_client.h"
#include "support/site_to_site_peers.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;
namespace fs = std::filesystem;

const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
const PeerStep kPasv{"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive};
// The first site's address, never the component's own (127.0.0.1).
const PeerStep kPort{"PORT 127,0,0,2,*", "200 PORT command successful. Consider using PASV.\r\n"};
const PeerStep kSize{"SIZE a.txt", "213 5\r\n"};
const PeerStep k226{"", "226 Transfer complete.\r\n"};
const PeerStep kQuit{"QUIT", "221 Goodbye.\r\n", PeerAction::kClose};

// As servers do, the first site answers RETR only once a data connection has come to it.
PeerStep Retr(const std::string& data, const char* reply = "150 Opening BINARY mode data "
                                                          "connection for a.txt (5 bytes).\r\n") {
  PeerStep retr{"RETR a.txt", reply, PeerAction::kSendData, data};
  retr.dataFirst = true;
  return retr;
}
// A RETR that waits for a data connection the second site never makes (its STOR was refused):
// the connection that comes is the component's, reset at once, which vsftpd answers so.
PeerStep RetrResetByTheComponent() {
  PeerStep retr{"RETR a.txt", "426 Failure writing network stream.\r\n",
                PeerAction::kAcceptDataOnly};
  retr.dataFirst = true;
  return retr;
}
// A second site that connects at PORT, as pyftpdlib does, and closes that data connection unless
// STOR has arrived with the PORT.
PeerStep PortConnecting(const char* reply) {
  PeerStep port{"PORT 127,0,0,2,*", reply};
  port.dataFirst = true;
  port.dataNeedsWaitingCommand = true;
  return port;
}
const PeerStep kAbor{"ABOR", "225 No transfer to ABOR.\r\n"};
const PeerStep kStor{"STOR b.txt", "150 Ok to send data.\r\n", PeerAction::kReceiveData};

// A whole transfer of `data`, up to the completion replies.
std::vector<PeerStep> FirstSends(const std::string& data) {
  return {kTypeI, kPasv, kSize, kPasv, Retr(data)};
}
const std::vector<PeerStep> kSecondStores{kTypeI, kPort, kPort, kStor};

// PORT (shows that the second site takes the first site's address) with SIZE, a new PASV, RETR,
// then PORT and STOR in one write.
const std::vector<std::string> kTransferLines{
    "first: TYPE I",     "second: TYPE I", "first: PASV",       "second: PORT 127,0,0,2,*",
    "first: SIZE a.txt", "first: PASV",    "first: RETR a.txt", "second: PORT 127,0,0,2,*",
    "second: STOR b.txt"};

// A first site on ::1: EPSV, and EPRT with the first site's address to the second.
const PeerStep kEpsv{"EPSV", "229 Entering Extended Passive Mode (|||{port}|)\r\n",
                     PeerAction::kPassive};
const PeerStep kEprt{"EPRT |2|::1|*", "200 EPRT command successful. Consider using EPSV.\r\n"};
const std::vector<std::string> kIPv6TransferLines{
    "first: TYPE I",         "second: TYPE I",        "first: EPSV",
    "second: EPRT |2|::1|*", "first: SIZE a.txt",     "first: EPSV",
    "first: RETR a.txt",     "second: EPRT |2|::1|*", "second: STOR b.txt"};
PeerStep Epsv(const char* reply) { return {"EPSV", reply, PeerAction::kPassive}; }

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Lines against the expected ones, in order ("*" at the end of one: a prefix).
void ExpectMatching(const std::vector<std::string>& lines,
                    const std::vector<std::string>& expected) {
  bool same = lines.size() == expected.size();
  for (std::size_t i = 0; same && i < lines.size(); ++i) {
    const std::string& e = expected[i];
    same = !e.empty() && e.back() == '*' ? lines[i].rfind(e.substr(0, e.size() - 1), 0) == 0
                                         : lines[i] == e;
  }
  EXPECT_TRUE(same) << ::testing::PrintToString(lines);
}

// The journal after the login, against the expected lines ("*" at the end: a prefix).
// The two peers record on threads of their own: of the lines that go out back to back, to one
// site and then the other (the two TYPE commands, PORT and SIZE, the QUITs), the later peer's
// thread may record its line first, so each such pair counts in either order.
void ExpectLines(std::vector<std::string> journal, const std::vector<std::string>& expected) {
  journal = AfterLogin(std::move(journal));
  const std::pair<const char*, const char*> together[] = {{"second: TYPE ", "first: TYPE "},
                                                          {"first: SIZE ", "second: PORT "},
                                                          {"first: SIZE ", "second: EPRT "},
                                                          {"second: QUIT", "first: QUIT"}};
  for (std::size_t i = 0; i + 1 < journal.size(); ++i) {
    for (const auto& [second, first] : together) {
      if (journal[i].rfind(second, 0) == 0 && journal[i + 1].rfind(first, 0) == 0) {
        std::swap(journal[i], journal[i + 1]);
      }
    }
  }
  ExpectMatching(journal, expected);
}

// FTPServerResponse against the expected lines, each of which must end with CR LF.
void ExpectTranscript(const std::string& text, const std::vector<std::string>& expected) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at) + " (no CR LF)");
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  ExpectMatching(lines, expected);
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

struct TransferCase {
  const char* name;
  std::vector<PeerStep> first;   // after the login
  std::vector<PeerStep> second;  // after the login
  int result;
  std::vector<std::string> journal;  // after the login
  std::string stored = "";           // what reached the second site's data connection
  bool firstOnIPv6 = false;          // the site listens on ::1
  bool secondOnIPv6 = false;
};

std::string CaseName(const ::testing::TestParamInfo<TransferCase>& info) {
  return info.param.name;
}

class TransferCases : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferCases, StepsAndCodes) {
  const TransferCase& c = GetParam();
  TwoSites sites(Then(LoginScript(1), c.first), Then(LoginScript(2), c.second), c.firstOnIPv6,
                 c.secondOnIPv6);
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), c.result);
  EXPECT_EQ(sites.second().ReceivedData(), c.stored);
  std::vector<std::string> journal = sites.Journal();
  if (c.result != 0) {
    // A failed copy leaves both sites in step: a reply still on its way would be read as
    // QUIT's, and Logout would not give 0.
    EXPECT_EQ(client.Logout(), 0);
  }
  client.Release();
  ExpectLines(journal, c.journal);
  EXPECT_EQ(sites.Failure(), "");
}

std::vector<std::string> Lines(std::size_t count) {
  return {kTransferLines.begin(), kTransferLines.begin() + count};
}
std::vector<std::string> IPv6Lines(std::size_t count) {
  return {kIPv6TransferLines.begin(), kIPv6TransferLines.begin() + count};
}

INSTANTIATE_TEST_SUITE_P(
    Wire, TransferCases,
    ::testing::ValuesIn(std::vector<TransferCase>{
        {"Transfer", FirstSends("hello"), kSecondStores, 0, kTransferLines, "hello"},
        // A second site that connects at PORT (pyftpdlib) and a first site that sends as soon as
        // a data connection comes: STOR arrives with the PORT, so the data has a taker. pyftpdlib
        // answers PORT once connected, so STOR's 150 may come before PORT's 200.
        {"SecondConnectsAtPort", FirstSends("hello"),
         {kTypeI, PortConnecting("200 Active data connection established.\r\n"),
          PortConnecting("200 Active data connection established.\r\n"),
          {"STOR b.txt", "125 Data connection already open. Transfer starting.\r\n",
           PeerAction::kReceiveData}},
         0, kTransferLines, "hello"},
        {"SecondConnectsAtPortAnswersStorFirst", FirstSends("hello"),
         {kTypeI, PortConnecting("200 Active data connection established.\r\n"),
          PortConnecting(""),
          {"STOR b.txt",
           "150 File status okay. About to open data connection.\r\n"
           "200 Active data connection established.\r\n",
           PeerAction::kReceiveData}},
         0, kTransferLines, "hello"},
        // The PORT that goes with STOR refused after all: STOR's answer is read too, and the
        // first site's RETR stopped.
        {"PortWithStorRefused", {kTypeI, kPasv, kSize, kPasv, RetrResetByTheComponent(), kAbor},
         {kTypeI, kPort, {"PORT *", "500 Illegal PORT command.\r\n"},
          {"STOR b.txt", "425 Use PORT or PASV first.\r\n"}},
         172, Join(Lines(9), {"first: ABOR"})},
        // 125 starts the transfer as much as 150 does.
        {"RetrAnswered125",
         {kTypeI, kPasv, kSize, kPasv, Retr("hello", "125 Data connection already open.\r\n")},
         kSecondStores, 0, kTransferLines, "hello"},
        {"StorAnswered125", FirstSends("hello"),
         {kTypeI, kPort, kPort,
          {"STOR b.txt", "125 Data connection open; transfer starting.\r\n",
           PeerAction::kReceiveData}},
         0, kTransferLines, "hello"},
        // Both TYPE commands go out at once.
        {"FirstTypeRefused", {{"TYPE I", "504 Command not implemented for that parameter.\r\n"}},
         {kTypeI}, 171, Lines(2)},
        {"SecondTypeRefused", {kTypeI}, {{"TYPE I", "500 no\r\n"}}, 171, Lines(2)},
        {"PasvRefused", {kTypeI, {"PASV", "425 Can't open passive connection.\r\n"}}, {kTypeI},
         106, Lines(3)},
        {"PasvWithoutParentheses",
         {kTypeI, {"PASV", "227 Entering Passive Mode 127,0,0,1,4,1\r\n"}}, {kTypeI}, 110,
         Lines(3)},
        {"PasvPortZero", {kTypeI, {"PASV", "227 Entering Passive Mode (127,0,0,1,0,0)\r\n"}},
         {kTypeI}, 110, Lines(3)},
        {"PasvPortPast65535",
         {kTypeI, {"PASV", "227 Entering Passive Mode (127,0,0,1,256,0)\r\n"}}, {kTypeI}, 110,
         Lines(3)},
        {"PasvPortNotANumber",
         {kTypeI, {"PASV", "227 Entering Passive Mode (127,0,0,1,x,y)\r\n"}}, {kTypeI}, 110,
         Lines(3)},
        // Only the port is passed on; the address is the first site's own.
        {"PasvAnnouncesAnotherHost",
         {kTypeI, {"PASV", "227 Entering Passive Mode (10,0,0,1,4,1)\r\n"},
          {"SIZE a.txt", "550 a.txt: No such file or directory\r\n"}},
         {kTypeI, {"PORT 127,0,0,2,4,1", "200 PORT command successful.\r\n"}}, 118,
         {"first: TYPE I", "second: TYPE I", "first: PASV", "second: PORT 127,0,0,2,4,1",
          "first: SIZE a.txt"}},
        {"PasvMultiLine",
         {kTypeI, {"PASV", "227-Entering\r\n227 Passive Mode ({pasv})\r\n", PeerAction::kPassive},
          {"SIZE a.txt", "550 no\r\n"}},
         {kTypeI, kPort}, 118, Lines(5)},
        // PORT and SIZE at once; nothing else is sent after a refused PORT.
        {"PortRefused", {kTypeI, kPasv, kSize},
         {kTypeI, {"PORT *", "500 Illegal PORT command.\r\n"}}, 172, Lines(5)},
        {"SizeRefused", {kTypeI, kPasv, {"SIZE a.txt", "550 Could not get file size.\r\n"}},
         {kTypeI, kPort}, 118, Lines(5)},
        // The first site has been told RETR: ABOR brings it back in step (after the component
        // has given its waiting RETR the data connection the second site will not make).
        {"StorRefused553", {kTypeI, kPasv, kSize, kPasv, RetrResetByTheComponent(), kAbor},
         {kTypeI, kPort, kPort, {"STOR b.txt", "553 Could not create file.\r\n"}}, 169,
         Join(Lines(9), {"first: ABOR"})},
        {"StorAnswered200", {kTypeI, kPasv, kSize, kPasv, RetrResetByTheComponent(), kAbor},
         {kTypeI, kPort, kPort, {"STOR b.txt", "200 ok\r\n"}}, 170, Join(Lines(9), {"first: ABOR"})},
        // A refusal of RETR that comes at once fails the call before STOR could truncate an
        // existing target on the second site.
        {"RetrRefusedAtOnce",
         {kTypeI, kPasv, kSize, kPasv, {"RETR a.txt", "550 Failed to open file.\r\n"}},
         {kTypeI, kPort}, 108, Lines(7)},
        {"FirstHangsUpAtRetr", {kTypeI, kPasv, kSize, kPasv, {"RETR a.txt", "", PeerAction::kClose}},
         {kTypeI, kPort}, 108, Lines(7)},
        // A refusal that comes once the second site has connected (vsftpd without
        // pasv_promiscuous): ABOR to the second site, which has stored nothing.
        {"RetrRefusedAfterTheSecondConnected",
         {kTypeI, kPasv, kSize, kPasv,
          [] {
            PeerStep retr{"RETR a.txt", "425 Security: Bad IP connecting.\r\n",
                          PeerAction::kAcceptDataOnly};
            retr.dataFirst = true;
            return retr;
          }()},
         {kTypeI, kPort, kPort, kStor, k226, kAbor}, 108, Join(Lines(9), {"second: ABOR"})},
        // A first site that drops the second site's data connection and waits on (pure-ftpd
        // without -w): once the second has ended its side, the first is stopped.
        {"FirstSilentAfterTheSecondEnded",
         {kTypeI, kPasv, kSize, kPasv,
          [] {
            PeerStep retr{"RETR a.txt", "", PeerAction::kAcceptDataOnly};
            retr.dataFirst = true;
            return retr;
          }(),
          {"ABOR", "226 Since you see this ABOR must've succeeded\r\n"}},
         {kTypeI, kPort, kPort, kStor, k226}, 108, Join(Lines(9), {"first: ABOR"})},
        // The second site's transfer failed before the first had answered: that failure, and
        // the first site stopped.
        {"SecondFailsBeforeTheFirstStarts",
         {kTypeI, kPasv, kSize, kPasv,
          {"RETR a.txt", "150 Opening BINARY mode data connection.\r\n", PeerAction::kNone, "",
           false, 300},
          {"ABOR", "426 Transfer aborted.\r\n226 Abort successful\r\n"}},
         {kTypeI, kPort, kPort, {"STOR b.txt", "150 Ok to send data.\r\n452 No space.\r\n"}}, 163,
         Join(Lines(9), {"first: ABOR"})},
        // Extra replies nobody asked for are dropped before the next command on that site.
        {"UnrequestedRepliesDropped",
         {{"TYPE I", "200 Switching to Binary mode.\r\n200 extra\r\n"}, kPasv, kSize, kPasv,
          Retr("hello")},
         {{"TYPE I", "200 ok\r\n250 extra\r\n250 more\r\n"}, kPort, kPort, kStor}, 0, kTransferLines,
         "hello"},
        // Over IPv6 (both sites on ::1 unless the name says otherwise).
        {"IPv6Transfer", {kTypeI, kEpsv, kSize, kEpsv, Retr("hello")}, {kTypeI, kEprt, kEprt, kStor}, 0,
         kIPv6TransferLines, "hello", true, true},
        {"IPv6EpsvOtherDelimiters",
         {kTypeI, Epsv("229 Entering Extended Passive Mode (!!!{port}!)\r\n"), kSize,
          Epsv("229 Entering Extended Passive Mode (!!!{port}!)\r\n"), Retr("hello")},
         {kTypeI, kEprt, kEprt, kStor}, 0, kIPv6TransferLines, "hello", true, true},
        {"IPv6EpsvRefused", {kTypeI, {"EPSV", "500 Unknown command.\r\n"}}, {kTypeI}, 106,
         IPv6Lines(3), "", true, true},
        {"IPv6EpsvAnswered227",
         {kTypeI, {"EPSV", "227 Entering Passive Mode (127,0,0,1,4,1)\r\n"}}, {kTypeI}, 106,
         IPv6Lines(3), "", true, true},
        {"IPv6EpsvWithoutPort",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode (|||)\r\n"}}, {kTypeI}, 110,
         IPv6Lines(3), "", true, true},
        {"IPv6EpsvWithoutParentheses",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode |||4000|\r\n"}}, {kTypeI}, 110,
         IPv6Lines(3), "", true, true},
        {"IPv6EpsvPortPast65535",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode (|||70000|)\r\n"}}, {kTypeI},
         110, IPv6Lines(3), "", true, true},
        // The reply's form carries no address; one that names a host is not taken.
        {"IPv6EpsvNamesAHost",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode (|2|fd00::9|4000|)\r\n"}},
         {kTypeI}, 110, IPv6Lines(3), "", true, true},
        {"IPv6EprtIsTheFirstSitesAddress",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode (|||4000|)\r\n"},
          {"SIZE a.txt", "550 a.txt: No such file or directory\r\n"}},
         {kTypeI, {"EPRT |2|::1|4000|", "200 EPRT command successful.\r\n"}}, 118,
         IPv6Lines(5), "", true, true},
        {"IPv6EprtRefused", {kTypeI, kEpsv, kSize},
         {kTypeI, {"EPRT *", "522 Network protocol not supported, use (1)\r\n"}}, 172,
         IPv6Lines(5), "", true, true},
        // The first site's family decides: the second is told the address the first listens on.
        {"FirstOnIPv6SecondOnIPv4", {kTypeI, kEpsv, kSize, kEpsv, Retr("hello")},
         {kTypeI, kEprt, kEprt, kStor}, 0, kIPv6TransferLines, "hello", true, false},
        {"FirstOnIPv4SecondOnIPv6", FirstSends("hello"), kSecondStores, 0, kTransferLines,
         "hello", false, true},
    }),
    CaseName);

// Two transfers in a row: the first one's completion replies are read before the second's
// commands, on each site; Logout then finds nothing owed and QUIT is answered 221.
TEST(SiteTransfer, TwoTransfersInARow) {
  TwoSites sites(Then(LoginScript(1), Then(Then(FirstSends("hello"), {k226}),
                                           Then(FirstSends("world"), {k226, kQuit}))),
                 Then(LoginScript(2), Then(Then(kSecondStores, {k226}),
                                           Then(kSecondStores, {k226, kQuit}))));
  SiteToSiteClient client(milliseconds(5000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(sites.second().ReceivedData(), "helloworld");
  ExpectLines(sites.Journal(),
              Join(Join(kTransferLines, kTransferLines), {"first: QUIT", "second: QUIT"}));
  EXPECT_EQ(sites.Failure(), "");
}

// Over a network the second site may be done before the first site's "150" arrives: its 226 is
// the copy's completion there, and the next copy waits only for the first site's.
TEST(SiteTransfer, SecondSiteDoneBeforeTheFirstAnswered) {
  PeerStep lateRetr = Retr("hello");
  lateRetr.delayMs = 300;
  const PeerStep storAndDone{"STOR b.txt", "150 Ok to send data.\r\n226 Transfer complete.\r\n",
                             PeerAction::kReceiveData};
  TwoSites sites(Then(LoginScript(1), {kTypeI, kPasv, kSize, kPasv, lateRetr, k226, kTypeI}),
                 Then(LoginScript(2), {kTypeI, kPort, kPort, storAndDone, kTypeI}));
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  const auto start = std::chrono::steady_clock::now();
  // The next copy starts at once: TYPE answered on both sites (then a PASV refused).
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 106);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
  client.Release();
  EXPECT_EQ(sites.second().ReceivedData(), "hello");
  EXPECT_EQ(sites.Failure(), "");
}

// A copy that ended badly after it was reported as started is reported by the next call, once,
// with the sites it failed on; that call sends nothing, and the call after it copies again.
TEST(SiteTransfer, FailedCompletionIsReportedOnceByTheNextCall) {
  struct Ending {
    const char* name;
    PeerStep firstCompletion, secondCompletion;
    int result;
  };
  const PeerStep k426{"", "426 Failure reading network stream.\r\n"};
  const PeerStep k452{"", "452 Insufficient storage space.\r\n"};
  const PeerStep k250{"", "250 Requested file action okay, completed.\r\n"};
  // pure-ftpd's end of a RETR whose data connection was cut: another 150, and nothing after it.
  const PeerStep k150Again{"", "150 1.902 seconds (measured here), 2.04 Mbytes per second\r\n"};
  const PeerStep k150Then226{"", "150 Still going.\r\n226 Transfer complete.\r\n"};
  const Ending endings[] = {
      {"first 426", k426, k226, 177},
      {"second 426", k226, k426, 178},
      {"first 426, second 452", k426, k452, 179},
      {"250 counts as done", k250, k250, 0},
      {"first 150 again, nothing after it", k150Again, k226, 177},
      {"150 again, then 226", k150Then226, k150Then226, 0},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    TwoSites sites(Then(LoginScript(1), Then(Then(FirstSends("hello"), {e.firstCompletion}),
                                             Then(FirstSends("again"), {k226, kQuit}))),
                   Then(LoginScript(2), Then(Then(kSecondStores, {e.secondCompletion}),
                                             Then(kSecondStores, {k226, kQuit}))));
    SiteToSiteClient client(milliseconds(5000));
    ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
    EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
    EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), e.result);
    if (e.result != 0) {
      EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
    }
    EXPECT_EQ(client.Logout(), 0);
    ExpectLines(sites.Journal(),
                Join(Join(kTransferLines, kTransferLines), {"first: QUIT", "second: QUIT"}));
    EXPECT_EQ(sites.Failure(), "");
  }
}

// A site whose connection ends while it owes its completion cut the copy short: the call that
// learns it says so (the next TransmitFile, or Logout), and later calls fail at once.
TEST(SiteTransfer, ConnectionEndingBeforeItsCompletionFailsTheCopy) {
  const PeerStep hangUp{"", "", PeerAction::kClose};
  for (bool byLogout : {false, true}) {
    SCOPED_TRACE(byLogout ? "Logout learns it" : "TransmitFile learns it");
    TwoSites sites(Then(LoginScript(1), Then(FirstSends("hello"), {hangUp})),
                   Then(LoginScript(2), Then(kSecondStores, {k226, kQuit})));
    SiteToSiteClient client(milliseconds(5000));
    ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
    EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
    const auto start = std::chrono::steady_clock::now();
    if (!byLogout) {
      EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 177);
      EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 114);  // the first site is gone
      EXPECT_EQ(client.Logout(), 0);                          // the failure was reported
    } else {
      EXPECT_EQ(client.Logout(), 177);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
    EXPECT_FALSE(client.component().siteLoggedIn());
    ExpectLines(sites.Journal(), Join(kTransferLines, {"second: QUIT"}));
    EXPECT_EQ(sites.Failure(), "");
  }
}

// A server that ends the session right after its answer (vsftpd and pure-ftpd after a line too
// long for them): the next call finds that out before it sends anything, and Logout quits on the
// other site only.
TEST(SiteTransfer, SessionEndedByTheServerBetweenCalls) {
  const PeerStep tooLong{"SIZE a.txt", "500 Input line too long.\r\n", PeerAction::kClose};
  for (bool byLogout : {false, true}) {
    SCOPED_TRACE(byLogout ? "Logout next" : "TransmitFile next");
    TwoSites sites(Then(LoginScript(1), {kTypeI, kPasv, tooLong}),
                   Then(LoginScript(2), {kTypeI, kPort, kQuit}));
    SiteToSiteClient client(milliseconds(5000));
    ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
    EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 118);
    sites.first().Received();  // waits until the first peer has closed
    if (!byLogout) {
      EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 114);
      EXPECT_EQ(client.ServerResponse(), "first: (connection ended)\r\n");
    }
    EXPECT_EQ(client.Logout(), 0);
    EXPECT_EQ(client.ServerResponse(),
              std::string(byLogout ? "first: (connection ended)\r\n" : "") +
                  "second: QUIT\r\nsecond: 221 Goodbye.\r\n");
    ExpectLines(sites.Journal(), Join(Lines(5), {"second: QUIT"}));
    EXPECT_EQ(sites.Failure(), "");
  }
}

// FTPServerResponse holds the last call's exchanges with both sites, in the order they happened,
// each line after its site's tag: passwords masked, unrequested bytes noted where they were
// dropped, and an earlier copy's failure shown with the call that reports it.
TEST(SiteTranscript, EachCallsExchangesOfBothSites) {
  const PeerStep typeWithExtra{"TYPE I", "200 Switching to Binary mode.\r\n200 extra\r\n"};
  const PeerStep k426{"", "426 Failure reading network stream.\r\n"};
  TwoSites sites(
      Then(LoginScript(1), {typeWithExtra, kPasv, kSize, kPasv, Retr("hello"), k426, kQuit}),
      Then(LoginScript(2), Then(kSecondStores, {k226, kQuit})));
  SiteToSiteClient client(milliseconds(5000));
  EXPECT_EQ(client.ServerResponse(), "");
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  ExpectTranscript(
      client.ServerResponse(),
      {"first: 220 ready", "second: 220 ready", "first: USER u1", "second: USER u2",
       "first: 331 Please specify the password.", "second: 331 Please specify the password.",
       "first: PASS ***", "second: PASS ***", "first: 230 Login successful.",
       "second: 230 Login successful."});
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  ExpectTranscript(client.ServerResponse(),
                   {"first: TYPE I",
                    "second: TYPE I",
                    "first: 200 Switching to Binary mode.",
                    "second: 200 Switching to Binary mode.",
                    "first: (unrequested, dropped)",
                    "first: 200 extra",
                    "first: PASV",
                    "first: 227 Entering Passive Mode (127,0,0,2,*",
                    "second: PORT 127,0,0,2,*",
                    "first: SIZE a.txt",
                    "second: 200 PORT command successful. Consider using PASV.",
                    "first: 213 5",
                    "first: PASV",
                    "first: 227 Entering Passive Mode (127,0,0,2,*",
                    "first: RETR a.txt",
                    "second: PORT 127,0,0,2,*",
                    "second: STOR b.txt",
                    "second: 200 PORT command successful. Consider using PASV.",
                    "second: 150 Ok to send data.",
                    "first: 150 Opening BINARY mode data connection for a.txt (5 bytes)."});
  // The copy failed on the first site: the call that says so shows why, and sends nothing.
  EXPECT_EQ(client.TransmitFile("a.txt", "c.txt"), 177);
  EXPECT_EQ(client.ServerResponse(),
            "first: 426 Failure reading network stream.\r\nsecond: 226 Transfer complete.\r\n");
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(client.ServerResponse(),
            "first: QUIT\r\nsecond: QUIT\r\nfirst: 221 Goodbye.\r\nsecond: 221 Goodbye.\r\n");
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 114);
  EXPECT_EQ(client.ServerResponse(), "");
  EXPECT_EQ(sites.Failure(), "");
}

// A copy's failure read by a call that could not report it yet (the other site still busy) is
// shown again by the call that does.
TEST(SiteTranscript, EarlierCopysFailureShownWhenReported) {
  const PeerStep k452{"", "452 Insufficient storage space.\r\n"};
  PeerStep late226 = k226;
  late226.delayMs = 1200;
  TwoSites sites(Then(LoginScript(1), Then(FirstSends("hello"), {late226})),
                 Then(LoginScript(2), Then(kSecondStores, {k452})));
  SiteToSiteClient client(milliseconds(300));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  ASSERT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 176);
  EXPECT_EQ(client.ServerResponse(),
            "first: (the previous copy's completion reply has not come yet)\r\n"
            "second: 452 Insufficient storage space.\r\n");
  client.component().SetWaitBound(milliseconds(5000));
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 178);
  EXPECT_EQ(client.ServerResponse(),
            "first: 226 Transfer complete.\r\n"
            "second: (the previous copy's end, read by an earlier call:)\r\n"
            "second: 452 Insufficient storage space.\r\n");
}

// A copy still running when the wait for its completion ends: TransmitFile gives 176, sends
// nothing and keeps the connections; a later call that waits long enough goes on.
TEST(SiteTransfer, StillRunningCopyIsWaitedFor) {
  PeerStep late226 = k226;
  late226.delayMs = 1200;
  TwoSites sites(Then(LoginScript(1), Then(Then(FirstSends("hello"), {late226}),
                                           Then(FirstSends("world"), {k226}))),
                 Then(LoginScript(2), Then(Then(kSecondStores, {k226}),
                                           Then(kSecondStores, {k226}))));
  SiteToSiteClient client(milliseconds(200));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 176);
  EXPECT_TRUE(client.component().connection(detail::Site::kFirst).IsOpen());
  client.component().SetWaitBound(milliseconds(5000));
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  client.Release();
  EXPECT_EQ(sites.second().ReceivedData(), "helloworld");
  ExpectLines(sites.Journal(), Join(kTransferLines, kTransferLines));
  EXPECT_EQ(sites.Failure(), "");
}

// Logout right after a copy reads both completion replies, then quits; whatever became of the
// copy, both sessions are ended within the one bound.
TEST(SiteTransfer, LogoutAfterTransfer) {
  PeerStep late226 = k226;
  late226.delayMs = 300;
  PeerStep tooLate = k226;
  tooLate.delayMs = 2000;
  const PeerStep k451{"", "451 Local error in processing.\r\n"};
  struct Ending {
    const char* name;
    PeerStep firstCompletion, secondCompletion;
    int result;
    std::vector<std::string> quits;
  };
  const Ending endings[] = {
      {"both 226", late226, k226, 0, {"first: QUIT", "second: QUIT"}},
      // Logged out all the same; the result says the copy failed, and where.
      {"second 451", k226, k451, 178, {"first: QUIT", "second: QUIT"}},
      // The first site is closed without QUIT: a server busy with a transfer answers it late.
      {"first still running", tooLate, k226, 176, {"second: QUIT"}},
  };
  for (const Ending& e : endings) {
    SCOPED_TRACE(e.name);
    TwoSites sites(Then(LoginScript(1), Then(FirstSends("hello"), {e.firstCompletion, kQuit})),
                   Then(LoginScript(2), Then(kSecondStores, {e.secondCompletion, kQuit})));
    SiteToSiteClient client(milliseconds(1000));
    ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
    EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Logout(), e.result);
    EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(1500));
    EXPECT_FALSE(client.component().siteLoggedIn());
    EXPECT_FALSE(client.component().connection(detail::Site::kFirst).IsOpen());
    EXPECT_FALSE(client.component().connection(detail::Site::kSecond).IsOpen());
    ExpectLines(sites.Journal(), Join(kTransferLines, e.quits));
  }
}

// After STOR was refused, ABOR has brought the first site back in step within the call: the
// next copy starts at once and works.
TEST(SiteTransfer, RefusedStoreThenNextTransfer) {
  TwoSites sites(
      Then(LoginScript(1), Then({kTypeI, kPasv, kSize, kPasv, RetrResetByTheComponent(), kAbor},
                                Then(FirstSends("hello"), {k226}))),
      Then(LoginScript(2),
           Then({kTypeI, kPort, kPort, {"STOR b.txt", "553 Could not create file.\r\n"}},
                Then(kSecondStores, {k226}))));
  SiteToSiteClient client(milliseconds(5000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 169);
  EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
  client.Release();
  EXPECT_EQ(sites.second().ReceivedData(), "hello");
  ExpectLines(sites.Journal(), Join(Join(kTransferLines, {"first: ABOR"}), kTransferLines));
  EXPECT_EQ(sites.Failure(), "");
}

// Paths that would end the command line early are refused before anything is sent.
TEST(SiteTransfer, BadPathsSendNothing) {
  TwoSites sites(LoginScript(1), LoginScript(2));
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.TransmitFile("a.txt\r\nDELE x", "b.txt"), 100);
  EXPECT_EQ(client.TransmitFile("a.txt", "b\n.txt"), 100);
  EXPECT_EQ(client.TransmitFile(std::string("a\0.txt", 6), "b.txt"), 100);
  client.Release();
  ExpectLines(sites.Journal(), {});
}

// A site that stops answering at any step: the call ends once the bound has passed, with that
// step's code, and nothing of it stays open.
TEST(SiteTransfer, SilentSiteAtEachStep) {
  const PeerStep silentGreeting{"", "", PeerAction::kStaySilent};
  auto silentAt = [](const std::string& command) {
    return PeerStep{command, "", PeerAction::kStaySilent};
  };
  enum class Call { kLogin, kTransmit, kLogout };
  struct Silence {
    const char* name;
    std::vector<PeerStep> first, second;
    Call call;
    int result;
  };
  const PeerStep k220{"", "220 ready\r\n"};
  const std::vector<PeerStep> in1 = LoginScript(1), in2 = LoginScript(2);
  PeerStep silentRetr{"RETR a.txt", "", PeerAction::kAcceptDataOnly};
  silentRetr.dataFirst = true;
  const Silence silences[] = {
      {"first greeting", {silentGreeting}, {k220}, Call::kLogin, 174},
      {"second greeting", {k220}, {silentGreeting}, Call::kLogin, 175},
      {"first USER", {k220, silentAt("USER u1")}, {k220}, Call::kLogin, 145},
      {"first PASS", {k220, LoginSteps(1)[0], silentAt("PASS p1")}, {k220}, Call::kLogin, 145},
      {"second USER", in1, {k220, silentAt("USER u2")}, Call::kLogin, 145},
      {"second PASS", in1, {k220, LoginSteps(2)[0], silentAt("PASS p2")}, Call::kLogin, 145},
      {"first TYPE", Then(in1, {silentAt("TYPE I")}), in2, Call::kTransmit, 171},
      {"second TYPE", Then(in1, {kTypeI}), Then(in2, {silentAt("TYPE I")}), Call::kTransmit, 171},
      {"PASV", Then(in1, {kTypeI, silentAt("PASV")}), Then(in2, {kTypeI}), Call::kTransmit, 106},
      {"PORT", Then(in1, {kTypeI, kPasv}), Then(in2, {kTypeI, silentAt("PORT *")}), Call::kTransmit,
       172},
      {"SIZE", Then(in1, {kTypeI, kPasv, silentAt("SIZE a.txt")}), Then(in2, {kTypeI, kPort}),
       Call::kTransmit, 118},
      {"STOR", Then(in1, {kTypeI, kPasv, kSize, kPasv, {"RETR a.txt", ""}}),
       Then(in2, {kTypeI, kPort, kPort, silentAt("STOR b.txt")}), Call::kTransmit, 145},
      {"RETR", Then(in1, {kTypeI, kPasv, kSize, kPasv, silentAt("RETR a.txt")}),
       Then(in2, {kTypeI, kPort, kPort, {"STOR b.txt", "150 Ok to send data.\r\n"}}),
       Call::kTransmit, 108},
      {"second PASV", Then(in1, {kTypeI, kPasv, kSize, silentAt("PASV")}),
       Then(in2, {kTypeI, kPort}), Call::kTransmit, 106},
      {"PORT with STOR", Then(in1, {kTypeI, kPasv, kSize, kPasv, RetrResetByTheComponent(), kAbor}),
       Then(in2, {kTypeI, kPort, silentAt("PORT *")}), Call::kTransmit, 172},
      // After a refused STOR, the first site says nothing more: neither its RETR's end nor an
      // answer to ABOR.
      {"ABOR", Then(in1, {kTypeI, kPasv, kSize, kPasv, silentRetr, silentAt("ABOR")}),
       Then(in2, {kTypeI, kPort, kPort, {"STOR b.txt", "553 Could not create file.\r\n"}}),
       Call::kTransmit, 169},
      {"first QUIT", Then(in1, {silentAt("QUIT")}), in2, Call::kLogout, 136},
      {"second QUIT", Then(in1, {kQuit}), Then(in2, {silentAt("QUIT")}), Call::kLogout, 136},
  };
  const milliseconds bound(250);
  for (const Silence& s : silences) {
    SCOPED_TRACE(s.name);
    const int descriptorsBefore = OpenDescriptors();
    {
      TwoSites sites(s.first, s.second);
      SiteToSiteClient client(bound);
      int rc = -1;
      const auto start = std::chrono::steady_clock::now();
      if (s.call == Call::kLogin) {
        rc = client.Login(sites.FirstLogin(), sites.SecondLogin());
      } else {
        ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
        rc = s.call == Call::kTransmit ? client.TransmitFile("a.txt", "b.txt") : client.Logout();
      }
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(rc, s.result);
      EXPECT_NE(
          client.ServerResponse().find("(no reply within the wait bound: connection closed)\r\n"),
          std::string::npos)
          << client.ServerResponse();
      // One bound, give or take the scheduler; the default bound would be a minute.
      EXPECT_LT(took, milliseconds(5000));
      EXPECT_GE(took, bound);
      if (s.call == Call::kTransmit) {
        // The silent site's connection is closed: later calls fail at once, and Logout ends
        // the other session.
        const auto later = std::chrono::steady_clock::now();
        EXPECT_EQ(client.TransmitFile("a.txt", "b.txt"), 114);
        EXPECT_EQ(client.Logout(), 0);
        EXPECT_LT(std::chrono::steady_clock::now() - later, bound);
      }
      if (s.call == Call::kLogout) {
        EXPECT_FALSE(client.component().connection(detail::Site::kFirst).IsOpen());
        EXPECT_FALSE(client.component().connection(detail::Site::kSecond).IsOpen());
      }
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a descriptor outlived the call";
  }
}

}  // namespace
}  // namespace velkor::test
