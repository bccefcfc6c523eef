// DIRIRSiteToSite's connections, login and logout on the wire, against two scripted peers at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/scoped_name_lookup.h"
#include "support/scripted_ftp_peer.h"
#include "support/site_to_site_client.h"
#include "support/site_to_site_peers.h"
#include "support/unanswered_address.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;

// These tests run the two-site FTP client against a pair of scripted peers and check result codes,
// connection state and the lines each peer received. The table-driven cases build both peers from
// a row's scripts, make the call, release the client where it may still hold connections, and only
// then compare the journals. The separate tests cover what a row cannot express: bad texts,
// unreachable addresses, repeated logins and late binding. In each of them the peers are declared
// before the client, so the client is destroyed first.
struct LoginCase {
  const char* name;
  std::vector<PeerStep> first;
  std::vector<PeerStep> second;
  // Zero means logged in. The test derives the expected state of both connections from this value,
  // so a row does not state it separately.
  int result;
  std::vector<std::string> journal;  // every line both peers received, in order
};

// GoogleTest appends this string to the test's name, so names must be unique within the table and
// hold only letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<LoginCase>& info) { return info.param.name; }

class SiteLoginCases : public ::testing::TestWithParam<LoginCase> {};

TEST_P(SiteLoginCases, LogInAsScripted) {
  const LoginCase& c = GetParam();
  TwoSites sites(c.first, c.second);
  SiteToSiteClient client(milliseconds(2000));
  EXPECT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), c.result);
  // One flag serves three checks because login is all or nothing. In SecondPass530 the first site
  // has accepted its user, yet its connection must be closed as well.
  const bool in = c.result == 0;
  EXPECT_EQ(client.component().siteLoggedIn(), in);
  // A failed login leaves no connection open; the server sees the close, not a QUIT.
  EXPECT_EQ(client.component().connection(detail::Site::kFirst).IsOpen(), in);
  EXPECT_EQ(client.component().connection(detail::Site::kSecond).IsOpen(), in);
  if (in) client.Release();
  // Both sides go through BySite because the rows list one site's lines after the other's, while
  // on the wire the two USER commands go out before either PASS.
  EXPECT_EQ(BySite(sites.Journal()), BySite(c.journal))
      << ::testing::PrintToString(sites.Journal());
  EXPECT_EQ(sites.Failure(), "");
}

// The empty command makes this a greeting, sent without waiting for a line. A peer scripted with
// this step alone still records a USER that reaches it, as FirstUser530 expects of its second
// site.
const PeerStep k220{"", "220 ready\r\n"};

// Codes 174 and 175 tell which site failed to connect or greet. Later codes do not name the site:
// 119 is a 530 from either one, 122 another refusal such as 421 or 502, and 170 a reply of the
// wrong kind or a connection that ended first. In the second multi-line greeting, two "-" lines
// are followed by one empty line, then one "-" line by another, so the allowance is never
// exceeded; its last line ends in a bare LF and still counts.
INSTANTIATE_TEST_SUITE_P(
    Wire, SiteLoginCases,
    ::testing::ValuesIn(std::vector<LoginCase>{
        {"UserPassOnBoth",
         LoginScript(1),
         LoginScript(2),
         0,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        {"FirstGreeting421", {{"", "421 Too many users\r\n"}}, {k220}, 174, {}},
        {"SecondGreeting421", {k220}, {{"", "421 Service not available\r\n"}}, 175, {}},
        {"GreetingsMultiLineWithOneEmptyLine",
         Then({{"", "220-Welcome\r\n\r\n220 Ready\r\n"}}, LoginSteps(1)),
         Then({{"", "220-Hello\r\n220-there\r\n\r\n220-\r\n\r\n220 Ready\n"}}, LoginSteps(2)),
         0,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        // The allowance is one empty line per "-" line: a second one ends the reply, code 0.
        {"GreetingWithTwoEmptyLines",
         {{"", "220-Welcome\r\n\r\n\r\n220 Ready\r\n"}},
         {k220},
         174,
         {}},
        // A line of three characters is never the last; one of one or two always is.
        {"GreetingLineOfThree",
         Then({{"", "220\r\n220 Ready\r\n"}}, LoginSteps(1)),
         LoginScript(2),
         0,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        {"GreetingOfTwoCharacters", {k220}, {{"", "22\r\n220 Ready\r\n"}}, 175, {}},
        {"GreetingLineWithoutSpaceIsNotTheLast",
         Then({{"", "220Ready\r\n220 Ready\r\n"}}, LoginSteps(1)),
         LoginScript(2),
         0,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        {"UserAnswered230NeedsNoPass",
         {k220, {"USER u1", "230 already in\r\n"}},
         LoginScript(2),
         0,
         {"first: USER u1", "second: USER u2", "second: PASS p2"}},
        {"UserAnswered332SendsAcct",
         LoginScript(1),
         {k220, {"USER u2", "332 account\r\n"}, {"ACCT ", "230 in\r\n"}},
         0,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: ACCT "}},
        {"PassAnswered332SendsAcct",
         {k220, {"USER u1", "331 pw\r\n"}, {"PASS p1", "332 account\r\n"}, {"ACCT ", "230 in\r\n"}},
         LoginScript(2),
         0,
         {"first: USER u1", "first: PASS p1", "first: ACCT ", "second: USER u2",
          "second: PASS p2"}},
        {"SecondPass530",
         LoginScript(1),
         {k220, {"USER u2", "331 pw\r\n"}, {"PASS p2", "530 Login incorrect.\r\n"}},
         119,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        // Both sites are asked at once: the second has had its USER too.
        {"FirstUser530",
         {k220, {"USER u1", "530 Not allowed\r\n"}},
         {k220},
         119,
         {"first: USER u1", "second: USER u2"}},
        {"FirstAcct502",
         {k220, {"USER u1", "332 account\r\n"}, {"ACCT ", "502 Not implemented\r\n"}},
         {k220},
         122,
         {"first: USER u1", "first: ACCT ", "second: USER u2"}},
        {"SecondPass421",
         LoginScript(1),
         {k220, {"USER u2", "331 pw\r\n"}, {"PASS p2", "421 Timeout\r\n"}},
         122,
         {"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2"}},
        // A positive reply where 230, 331 or 332 was due is still a failed login.
        {"UserAnswered250",
         {k220, {"USER u1", "250 ok\r\n"}},
         {k220},
         170,
         {"first: USER u1", "second: USER u2"}},
        {"UserAnsweredByHangUp",
         {k220, {"USER u1", "", PeerAction::kClose}},
         {k220},
         170,
         {"first: USER u1", "second: USER u2"}},
        {"ReplyWithoutLineEndAtHangUp",
         {k220, {"USER u1", "230 in", PeerAction::kClose}},
         {k220},
         170,
         {"first: USER u1", "second: USER u2"}},
    }),
    CaseName);

// Texts are checked before anything is opened.
TEST(SiteLogin, BadTextsOpenNothing) {
  struct Bad {
    const char* name;
    SiteLogin first, second;
  };
  // Port 0 is only a placeholder; the loop puts a listener's port in its place.
  const SiteLogin good{"127.0.0.1", 0, "u", "p"};
  // Each row spoils one text of one site and leaves the other site good. Sent as it stands, the
  // password with CR LF would become two commands, PASS p and DELE x. The NUL row passes the
  // length 11 (nine characters, the NUL and x), since a plain literal would stop at the NUL.
  const Bad bad[] = {
      {"empty second password", good, {"127.0.0.1", 0, "u", ""}},
      {"empty first name", {"", 0, "u", "p"}, good},
      {"empty first user", {"127.0.0.1", 0, "", "p"}, good},
      {"CR LF in a password", good, {"127.0.0.1", 0, "u", "p\r\nDELE x"}},
      {"LF in a user name", {"127.0.0.1", 0, "u\nx", "p"}, good},
      {"NUL in a name", {std::string("127.0.0.1\0x", 11), 0, "u", "p"}, good},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    SilentListener one, two;
    SiteLogin first = b.first, second = b.second;
    first.port = one.port();
    second.port = two.port();
    SiteToSiteClient client(milliseconds(2000));
    EXPECT_EQ(client.Login(first, second), 100);
    // Neither listener may be touched, including the one whose texts are good: both logins are
    // checked before the first connection.
    EXPECT_FALSE(one.WasConnected());
    EXPECT_FALSE(two.WasConnected());
  }
}

TEST(SiteLogin, UnreachableSites) {
  TwoSites sites({k220}, {k220});
  const ClosedPort closedPort;
  // Port 0 is a case of its own further down, so the closed port must be a real one for the next
  // checks to mean anything.
  ASSERT_NE(closedPort.port(), 0);
  const int closed = closedPort.port();
  SiteToSiteClient client(milliseconds(2000));
  SiteLogin first = sites.FirstLogin(), second = sites.SecondLogin();
  // Each attempt starts from a login that points at a live peer and spoils one field, so that
  // field alone explains the failure.
  SiteLogin nowhere = first;
  nowhere.port = closed;
  EXPECT_EQ(client.Login(nowhere, second), 174);
  nowhere = second;
  nowhere.port = closed;
  EXPECT_EQ(client.Login(first, nowhere), 175);
  // A port the socket address cannot carry is not wrapped into another one.
  nowhere.port = 65536 + sites.second().port();
  // With the peer on port 5000 this asks for 70536, which cut to 16 bits is 5000 again. Wrapping
  // would therefore reach a live peer instead of giving 175.
  EXPECT_EQ(client.Login(first, nowhere), 175);
  nowhere = first;
  nowhere.port = 0;
  EXPECT_EQ(client.Login(nowhere, second), 174);
  // The .invalid domain is reserved and never resolves. The port is set back to the live one so
  // that only the name can fail.
  nowhere.host = "no-such-host.invalid";
  nowhere.port = first.port;
  EXPECT_EQ(client.Login(nowhere, second), 174);
  EXPECT_FALSE(client.component().siteLoggedIn());
}

// Site names with an address that never answers before the one that works: each site is
// reached well within the wait bound.
TEST(SiteLogin, AddressesThatNeverAnswerDoNotUseUpTheWait) {
  TwoSites sites(LoginScript(1), LoginScript(2));
  // A login carries one port for all addresses of its name, so the dead address must use the same
  // port as the working peer.
  UnansweredAddress deadFirst("127.0.0.4", sites.first().port());
  UnansweredAddress deadSecond("127.0.0.5", sites.second().port());
  ASSERT_TRUE(deadFirst.valid() && deadSecond.valid());
  // The dead address comes first in each list, so trying the addresses in order meets it before
  // the working one.
  ScopedNameLookup names{{"first.test", {deadFirst.address(), kFirstSiteAddress}},
                         {"second.test", {deadSecond.address(), kSecondSiteAddress}}};
  SiteLogin first = sites.FirstLogin(), second = sites.SecondLogin();
  first.host = "first.test";
  second.host = "second.test";
  SiteToSiteClient client(milliseconds(3000));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Login(first, second), 0);
  // The limit lies below the 3000 ms bound: waiting out the full bound on a dead address would
  // fail here even if the login then succeeded.
  EXPECT_LT(std::chrono::steady_clock::now() - start, milliseconds(2000));
}

struct LogoutCase {
  const char* name;
  std::vector<PeerStep> firstQuit;   // after the login
  std::vector<PeerStep> secondQuit;
  int result;
  bool firstOpen, secondOpen, loggedIn;
  std::vector<std::string> journal;  // after the login
};

class SiteLogoutCases : public ::testing::TestWithParam<LogoutCase> {};

std::string LogoutName(const ::testing::TestParamInfo<LogoutCase>& info) {
  return info.param.name;
}

TEST_P(SiteLogoutCases, QuitOnBothSites) {
  const LogoutCase& c = GetParam();
  // The quit steps follow the complete login script, so each peer plays both phases on one
  // connection.
  TwoSites sites(Then(LoginScript(1), c.firstQuit), Then(LoginScript(2), c.secondQuit));
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.Logout(), c.result);
  EXPECT_EQ(client.component().connection(detail::Site::kFirst).IsOpen(), c.firstOpen);
  EXPECT_EQ(client.component().connection(detail::Site::kSecond).IsOpen(), c.secondOpen);
  EXPECT_EQ(client.component().siteLoggedIn(), c.loggedIn);
  client.Release();
  // AfterLogin drops the login's lines, which is why the rows list nothing but the QUITs.
  EXPECT_EQ(BySite(AfterLogin(sites.Journal())), BySite(c.journal));
  EXPECT_EQ(sites.Failure(), "");
}

// This peer closes after answering. The Quit226 and 200 rows leave that out, so there the client
// has to close the connection itself.
const PeerStep kQuit221{"QUIT", "221 Goodbye.\r\n", PeerAction::kClose};

// Only 221 and 226 count as a good answer to QUIT; 200 gives 136 although it is a positive reply.
// Every row expects QUIT on both sites, so trouble at one must not keep the other from being told.
INSTANTIATE_TEST_SUITE_P(
    Wire, SiteLogoutCases,
    ::testing::ValuesIn(std::vector<LogoutCase>{
        {"Quit221",
         {kQuit221},
         {kQuit221},
         0,
         false,
         false,
         false,
         {"first: QUIT", "second: QUIT"}},
        {"Quit226",
         {{"QUIT", "226 Transfer complete.\r\n"}},
         {{"QUIT", "226 Transfer complete.\r\n"}},
         0,
         false,
         false,
         false,
         {"first: QUIT", "second: QUIT"}},
        // A refused QUIT still ends the session, and the other site's is ended too.
        {"FirstQuit200",
         {{"QUIT", "200 ok\r\n"}},
         {kQuit221},
         136,
         false,
         false,
         false,
         {"first: QUIT", "second: QUIT"}},
        {"SecondQuit200",
         {kQuit221},
         {{"QUIT", "200 ok\r\n"}},
         136,
         false,
         false,
         false,
         {"first: QUIT", "second: QUIT"}},
        // A connection that ends without answering QUIT is gone all the same.
        {"FirstHangsUpAtQuit",
         {{"QUIT", "", PeerAction::kClose}},
         {kQuit221},
         136,
         false,
         false,
         false,
         {"first: QUIT", "second: QUIT"}},
    }),
    LogoutName);

TEST(SiteLogout, WithoutLoginSendsNothing) {
  SiteToSiteClient client(milliseconds(2000));
  // Ending a session that was never begun is a success, while a transfer without one is refused
  // with 114.
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(client.TransmitFile("a", "b"), 114);
}

// After a Logout whose QUIT was refused, nothing is left to use or to end.
TEST(SiteLogout, RefusedQuitEndsTheSessionAllTheSame) {
  TwoSites sites(Then(LoginScript(1), {kQuit221}),
                 Then(LoginScript(2), {{"QUIT", "500 not now\r\n"}}));
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.Logout(), 136);
  EXPECT_FALSE(client.component().siteLoggedIn());
  EXPECT_EQ(client.TransmitFile("a", "b"), 114);
  EXPECT_EQ(client.Logout(), 0);  // nothing left to end
  // One QUIT per site after three calls shows that neither the refused TransmitFile nor the second
  // Logout sent anything.
  EXPECT_EQ(BySite(AfterLogin(sites.Journal())), BySite({"first: QUIT", "second: QUIT"}));
  EXPECT_EQ(sites.Failure(), "");
}

// Login while logged in releases the old connections (sending nothing on them) and opens new ones.
TEST(SiteLogin, LoginWhileLoggedInStartsAfresh) {
  // This step waits for a new control connection and greets on it. LoginSteps follows it rather
  // than LoginScript, which would bring a second greeting.
  const PeerStep again{"", "220 again\r\n", PeerAction::kAcceptControl};
  TwoSites sites(Then(LoginScript(1), Then({again}, LoginSteps(1))),
                 Then(LoginScript(2), Then({again}, LoginSteps(2))));
  SiteToSiteClient client(milliseconds(2000));
  ASSERT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_EQ(client.Login(sites.FirstLogin(), sites.SecondLogin()), 0);
  EXPECT_TRUE(client.component().siteLoggedIn());
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(sites.first().controlConnections(), 2);
  EXPECT_EQ(sites.second().controlConnections(), 2);
  // AfterLogin removes the first login only, so the second one's USER and PASS remain. No QUIT
  // comes before them, which shows that the old connections were dropped silently.
  EXPECT_EQ(BySite(AfterLogin(sites.Journal())),
            BySite({"first: USER u1", "first: PASS p1", "second: USER u2", "second: PASS p2",
                    "first: QUIT", "second: QUIT"}));
  EXPECT_EQ(sites.Failure(), "");
}

// Late binding: the member table names the three methods and their DISPIDs.
TEST(SiteLogin, LateBoundNames) {
  SiteToSiteClient client;
  ASSERT_TRUE(client.created());
  // The spellings differ in case on purpose, since name lookup must ignore it.
  const char16_t* names[] = {u"login", u"LOGOUT", u"TransmitFile"};
  const DISPID expected[] = {1, 2, 3};
  for (int i = 0; i < 3; ++i) {
    // Starting from -1, which is no expected DISPID, exposes a lookup that reports success without
    // writing the id.
    DISPID id = -1;
    char16_t* name = const_cast<char16_t*>(names[i]);
    EXPECT_EQ(client.api().GetIDsOfNames(IID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, expected[i]);
  }
  // Logout through Invoke: its result code is the call's value.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  Variant result;
  // DISPID 2 is Logout, as looked up above. S_OK says only that the call was made; the method's
  // own code arrives in the variant, and is 0 because there is no session to end.
  EXPECT_EQ(client.api().Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, result.get(), nullptr,
                                nullptr),
            S_OK);
  EXPECT_EQ(result.get()->vt, VT_I4);
  EXPECT_EQ(result.get()->lVal, 0);
}

}  // namespace
}  // namespace velkor::test
