// The control side on the wire, against the scripted peer: greetings, replies, the login schemes.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scoped_name_lookup.h"
#include "support/scripted_ftp_peer.h"
#include "support/unanswered_address.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;

// The engine keeps its connection open, so the peer stops recording after a short silence.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

// Sent as soon as the peer is connected to, in a step with an empty command, before the client has
// said anything.
constexpr const char* kGreeting = "220 ready\r\n";

// Replies a cooperative server gives to each login verb.
std::string ReplyFor(const std::string& line) {
  if (line.rfind("USER ", 0) == 0) return "331 password please\r\n";
  if (line.rfind("PASS ", 0) == 0) return "230 logged in\r\n";
  return "200 ok\r\n";
}

// Makes one step for each expected command, after the greeting. The same list serves as script and
// as expected result, so the two cannot drift apart.
std::vector<PeerStep> CooperativeScript(const std::vector<std::string>& lines) {
  std::vector<PeerStep> script{{"", kGreeting}};
  for (const std::string& line : lines) script.push_back({line, ReplyFor(line)});
  return script;
}

// One firewall type with one server port, and the exact commands the engine must send for them.
struct FirewallCase {
  int type;
  int clientPort;
  std::vector<std::string> lines;  // {H} is the host as sent
};

// Replaces the first {H} only; the 3 is the length of that mark. A line without it comes back
// unchanged.
std::string WithHost(std::string line, const std::string& host) {
  auto at = line.find("{H}");
  if (at != std::string::npos) line.replace(at, 3, host);
  return line;
}

class FirewallSchemes : public ::testing::TestWithParam<FirewallCase> {};

TEST_P(FirewallSchemes, SendTheirSequence) {
  const FirewallCase& c = GetParam();
  const std::string host = c.clientPort == 21 ? "10.9.8.7" : "10.9.8.7:" + std::to_string(c.clientPort);
  std::vector<std::string> expected;
  for (const std::string& line : c.lines) expected.push_back(WithHost(line, host));
  ScriptedFtpPeer peer(CooperativeScript(expected), {}, kQuiet);

  FtpEngine engine;
  engine.settings.FirewallType = static_cast<int32_t>(c.type);
  engine.settings.FirewallHostIP = "127.0.0.1";
  engine.settings.FirewallPort = peer.port();
  engine.settings.FirewallUserID = "fu";
  engine.settings.FirewallPassword = "fp";
  // With a firewall set, this is the server's port as the firewall is told it. The port the engine
  // connects to is FirewallPort.
  engine.settings.ClientPort = c.clientPort;
  EXPECT_EQ(engine.OpenSession("10.9.8.7", "u", "p"), 0);
  EXPECT_TRUE(engine.loggedIn());
  EXPECT_EQ(peer.Received(), expected);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

INSTANTIATE_TEST_SUITE_P(
    Login, FirewallSchemes,
    ::testing::ValuesIn(std::vector<FirewallCase>{
        {1, 21, {"USER fu", "PASS fp", "SITE {H}"}},
        {1, 2121, {"USER fu", "PASS fp", "SITE {H}"}},
        {2, 21, {"USER fu", "PASS fp", "USER u@{H}", "PASS p"}},
        {2, 2121, {"USER fu", "PASS fp", "USER u@{H}", "PASS p"}},
        {3, 21, {"OPEN {H}", "USER u", "PASS p"}},
        {3, 2121, {"OPEN {H}", "USER u", "PASS p"}},
        {4, 21, {"USER fu", "PASS fp", "USER u", "PASS p"}},
        {5, 21, {"USER u@{H}", "PASS p"}},
        {5, 2121, {"USER u@{H}", "PASS p"}},
        {6, 21, {"USER fu@{H}", "PASS fp", "USER u", "PASS p"}},
        {6, 2121, {"USER fu@{H}", "PASS fp", "USER u", "PASS p"}},
        {7, 21, {"USER u@{H} fu", "PASS p"}},
        {7, 2121, {"USER u@{H} fu", "PASS p"}},
        {8, 21, {"USER u@fu@{H}", "PASS p@fp"}},
        {8, 2121, {"USER u@fu@{H}", "PASS p@fp"}},
    }),
    [](const auto& info) {
      // Type and port together make the name unique, for example Type8Port2121.
      return "Type" + std::to_string(info.param.type) + "Port" +
             std::to_string(info.param.clientPort);
    });

// Without firewall settings the engine connects to the address it was given, on ClientPort, and
// the host appears in no command.
TEST(FirewallSchemes, DirectLoginGoesToClientPortAndNamesNoHost) {
  ScriptedFtpPeer peer(CooperativeScript({"USER u", "PASS p"}), {}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  EXPECT_EQ(peer.Received(), (std::vector<std::string>{"USER u", "PASS p"}));
}

TEST(FirewallSchemes, TypeOutsideTheTableConnectsNowhere) {
  // One past the last type in the table, and a negative one, so both ends of the range are
  // checked.
  for (int type : {9, -1}) {
    FtpEngine engine;
    engine.settings.FirewallType = type;
    engine.settings.FirewallHostIP = "127.0.0.1";
    engine.settings.FirewallPort = 1;  // nothing listens; a connect would give 101
    EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 126) << type;
  }
}

// One way a login can go after the greeting. Each step must name a command, because the test
// copies them all into the expected list.
struct LoginPathCase {
  const char* name;
  std::vector<PeerStep> steps;  // after the greeting
  int result;
  bool loggedIn;
};

class LoginPaths : public ::testing::TestWithParam<LoginPathCase> {};

// The command list is checked as well as the code, so a login that goes on after a refusal fails
// even when its result is right.
TEST_P(LoginPaths, AcceptTheRightReplies) {
  const LoginPathCase& c = GetParam();
  std::vector<PeerStep> script{{"", kGreeting}};
  script.insert(script.end(), c.steps.begin(), c.steps.end());
  ScriptedFtpPeer peer(script, {}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), c.result);
  EXPECT_EQ(engine.loggedIn(), c.loggedIn);
  std::vector<std::string> expected;
  for (const PeerStep& s : c.steps) expected.push_back(s.expect);
  EXPECT_EQ(peer.Received(), expected);
}

// A 332 leads to ACCT whether it answers USER or PASS, and the account is empty, hence "ACCT "
// with a bare space. A 230 to USER ends the login at once, without a PASS. Refusals keep separate
// codes: 119 for a 530, 122 for a 421 or 502, and 145 when the connection closes.
INSTANTIATE_TEST_SUITE_P(
    Login, LoginPaths,
    ::testing::ValuesIn(std::vector<LoginPathCase>{
        {"UserAnswered230", {{"USER u", "230 in\r\n"}}, 0, true},
        {"PassAnswered332ThenAcct",
         {{"USER u", "331 pw\r\n"}, {"PASS p", "332 account\r\n"}, {"ACCT ", "230 in\r\n"}},
         0,
         true},
        {"UserAnswered332", {{"USER u", "332 account\r\n"}, {"ACCT ", "230 in\r\n"}}, 0, true},
        {"PassRefused", {{"USER u", "331 pw\r\n"}, {"PASS p", "530 no\r\n"}}, 119, false},
        {"AcctRefused",
         {{"USER u", "332 account\r\n"}, {"ACCT ", "502 no accounts\r\n"}},
         122,
         false},
        {"UserRefused421", {{"USER u", "421 closing\r\n"}}, 122, false},
        // A positive reply where 230/331/332 is due must not report success.
        {"UserAnswered250", {{"USER u", "250 what\r\n"}}, 170, false},
        {"ClosedAfterUser", {{"USER u", "", PeerAction::kClose}}, 145, false},
    }),
    [](const auto& info) { return std::string(info.param.name); });

struct GreetingCase {
  const char* name;
  PeerStep greeting;
  int result;
};

class Greetings : public ::testing::TestWithParam<GreetingCase> {};

// Calls the connect step on its own, so the greeting alone decides the result and no login command
// is sent.
TEST_P(Greetings, DecideTheConnect) {
  ScriptedFtpPeer peer({GetParam().greeting}, {}, kQuiet);
  FtpEngine engine;
  engine.settings.TimeOut = 1;  // a silent server must not hold the test
  EXPECT_EQ(engine.ConnectControl("127.0.0.1", peer.port()), GetParam().result);
}

// A greeting is complete at a line that starts with the code and a space. In
// "MultiLineWithInnerCodeDash", "220-b" has a dash and " 220 c" starts with a space, so the reply
// runs on to "220 d". A refusal, silence and a cut line all give the same 101.
INSTANTIATE_TEST_SUITE_P(
    Connect, Greetings,
    ::testing::ValuesIn(std::vector<GreetingCase>{
        {"MultiLine", {"", "220-Hello\r\n220 Ready\r\n"}, 0},
        {"MultiLineWithInnerCodeDash", {"", "220-a\r\n220-b\r\n 220 c\r\n220 d\r\n"}, 0},
        {"ByteByByte", {"", "220 slow\r\n", PeerAction::kNone, "", false, 0, true}, 0},
        {"NotAvailable", {"", "421 busy\r\n"}, 101},
        {"Silent", {"", "", PeerAction::kStaySilent}, 101},
        {"ClosedMidLine", {"", "220 rea", PeerAction::kClose}, 101},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// A TimeOut too large for a count of milliseconds in 32 bits still waits: it must not wrap round
// to a short wait (4294968 s once gave 0.7 s) or to none.
TEST(ConnectControl, HugeTimeOutDoesNotWrapRound) {
  // Declared before the peers, so the peers are destroyed first. A future from std::async waits
  // for its task when destroyed, and the tasks end only once their peers hang up.
  std::vector<std::future<int>> logins;
  std::vector<std::unique_ptr<ScriptedFtpPeer>> peers;
  // In milliseconds the first is 2147484000, just over the largest signed 32-bit number. The
  // second is 4294968000, which leaves 704 after wrapping at 4294967296. The third is the largest
  // setting and would wrap to -1000.
  for (int32_t timeOut : {2147484, 4294968, 2147483647}) {
    peers.push_back(std::make_unique<ScriptedFtpPeer>(
        std::vector<PeerStep>{{"", "", PeerAction::kStaySilent}}, test::PeerTls{}, kQuiet));
    // Each login gets a thread of its own, so the three waits overlap. The port is copied into the
    // lambda because the vector of peers still grows while earlier logins run.
    logins.push_back(std::async(std::launch::async, [timeOut, port = peers.back()->port()] {
      FtpEngine engine;
      engine.settings.TimeOut = timeOut;
      engine.settings.ClientPort = port;
      return engine.OpenSession("127.0.0.1", "u", "p");
    }));
  }
  for (auto& login : logins) {
    // 1200 ms is longer than the 704 ms a wrapped wait would last, so a login still running here
    // has not wrapped.
    EXPECT_EQ(login.wait_for(std::chrono::milliseconds(1200)), std::future_status::timeout);
  }
  peers.clear();  // the silent servers hang up: each login ends
  for (auto& login : logins) EXPECT_EQ(login.get(), 101);
}

TEST(ConnectControl, RefusedPortGives101) {
  FtpEngine engine;
  // Nothing is expected to listen on port 1, so the connection is refused.
  EXPECT_EQ(engine.ConnectControl("127.0.0.1", 1), 101);
  EXPECT_EQ(engine.ConnectControl("1-2.3.4.5", 21), 101);  // read as an address; it does not parse
}

// A name whose first address never answers: the next one is tried alongside, well within the
// fixed connect wait, in a plain and a secure login alike.
TEST(ConnectControl, AnAddressThatNeverAnswersDoesNotUseUpTheWait) {
  // 0 is a plain login and 2 one that asks for AUTH TLS, as the two scripts below show.
  for (int secure : {0, 2}) {
    SCOPED_TRACE(secure);
    const std::vector<PeerStep> login =
        secure == 0 ? std::vector<PeerStep>{{"", kGreeting}, {"USER u", "230 in\r\n"}}
                    : std::vector<PeerStep>{{"", kGreeting}, {"AUTH TLS", "500 no\r\n"}};
    ScriptedFtpPeer peer(login, {}, kQuiet);
    // Uses the peer's port, because the engine tries both addresses of the name with the one
    // ClientPort.
    test::UnansweredAddress dead("127.0.0.2", peer.port());
    ASSERT_TRUE(dead.valid());
    // The dead address comes first in the list, so a connect that tried the addresses strictly one
    // by one would be stuck on it.
    test::ScopedNameLookup names{{"two.test", {dead.address(), "127.0.0.1"}}};
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.SecureFTP = secure;
    engine.settings.TimeOut = 3;
    const auto start = std::chrono::steady_clock::now();
    // The plain login reaches USER; the secure one reaches AUTH, which this peer refuses.
    EXPECT_EQ(engine.OpenSession("two.test", "u", "p"), secure == 0 ? 0 : 101);
    // Covers the whole call, name lookup and login included, and is shorter than the 3 s TimeOut,
    // so waiting that time out cannot pass.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
  }
}

// A logged-in engine and a peer that answers the given steps after the login.
struct Session {
  // The peer's script is put together inside the initialiser, the login first and then the test's
  // own steps, because the peer needs it complete when it is built.
  explicit Session(std::vector<PeerStep> after)
      : peer([&] {
          std::vector<PeerStep> s{{"", kGreeting}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};
          s.insert(s.end(), after.begin(), after.end());
          return s;
        }(),
             {}, kQuiet) {
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 2;
    // A constructor cannot use ASSERT, so a failed login is reported here and the test carries on.
    EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  }
  // The order of these two members matters: the peer is built first, so its port is known when the
  // engine connects, and the engine is destroyed before it.
  ScriptedFtpPeer peer;
  FtpEngine engine;
};

TEST(Transcript, ShowsTheCommandAndReplyAndMasksThePassword) {
  Session s(std::vector<PeerStep>{{"NOOP", "200 OK\r\n"}});
  // After the login the transcript holds only the last exchange, with the password replaced by
  // stars: the command, a blank line, the reply, a blank line.
  EXPECT_EQ(s.engine.FTPServerResponse(), "PASS ***\r\n\r\n230 in\r\n\r\n");
  EXPECT_EQ(s.engine.SendCommand("NOOP"), 200);
  // The new command replaces the old transcript instead of being added to it.
  EXPECT_EQ(s.engine.FTPServerResponse(), "NOOP\r\n\r\n200 OK\r\n\r\n");
}

TEST(Replies, MultiLineRulesAndMessage) {
  // The second line has no code and the third has the code with a dash, so neither may end the
  // reply; only the fourth does.
  const std::string multi = "230-Welcome\r\n  to the server\r\n230-still going\r\n230 Login successful\r\n";
  Session s(std::vector<PeerStep>{{"STAT", multi}, {"HELP", "123\r\n"}, {"SYST", "215 UNIX Type: L8\r\n"}});
  EXPECT_EQ(s.engine.SendCommand("STAT"), 230);
  EXPECT_EQ(s.engine.lastReplyText(), multi);
  // For a reply of several lines the message leaves out the whole first line and keeps the rest as
  // received, codes included.
  EXPECT_EQ(s.engine.lastReplyMessage(), "  to the server\r\n230-still going\r\n230 Login successful\r\n");
  EXPECT_EQ(s.engine.SendCommand("HELP"), 123);  // a three-character line is a whole reply
  // For a reply of one line only the three-digit code is cut off, so the space after it stays in
  // the answer.
  EXPECT_EQ(s.engine.QuerySystem(), " UNIX Type: L8\r\n");
}

TEST(Replies, CloseMidReplyGives145WithoutWaiting) {
  // The first line is whole and carries 200, but its dash promises more. The code must not be
  // taken from it when the connection closes before the last line.
  Session s(std::vector<PeerStep>{{"NOOP", "200-first\r\n200-sec", PeerAction::kClose}});
  EXPECT_EQ(s.engine.SendCommand("NOOP"), 145);
}

TEST(Replies, ReplyOverOneMiBIsRefused) {
  // Complete and well formed, only too long: read to its end it would give 200.
  const std::string huge = "200 " + std::string((std::size_t{1} << 20) + 16, 'x') + "\r\n";
  Session s(std::vector<PeerStep>{{"NOOP", huge}});
  // Leaves ample time to read the whole reply, so that the 145 comes from its length and not from
  // a slow transfer.
  s.engine.settings.TimeOut = 60;
  EXPECT_EQ(s.engine.SendCommand("NOOP"), 145);
}

TEST(Replies, SilenceEndsAtTheTimeOut) {
  // The 2 s TimeOut set by Session ends this wait. Silence gives 145, the same code as a closed
  // connection.
  Session s(std::vector<PeerStep>{{"NOOP", "", PeerAction::kStaySilent}});
  EXPECT_EQ(s.engine.SendCommand("NOOP"), 145);
}

// A reply nobody asked for, whole or cut, with the reply before it or on its own, is dropped
// before the next command (and shown in its transcript): that command reads its own reply.
TEST(Replies, UnrequestedBytesAreDroppedBeforeTheNextCommand) {
  struct Extra {
    const char* name;
    std::vector<PeerStep> steps;  // TYPE I answered, with something more
    // For a cut line the transcript adds the line end that never arrived, so "250 ext" is expected
    // as "250 ext" with a line end.
    std::string dropped;          // as the transcript shows it
  };
  const Extra extras[] = {
      {"in the same write", {{"TYPE I", "200 ok\r\n250 extra\r\n"}}, "250 extra\r\n"},
      {"after the reply",
       {{"TYPE I", "200 ok\r\n"}, {"", "250 extra\r\n250 more\r\n"}},
       "250 extra\r\n250 more\r\n"},
      {"a cut line", {{"TYPE I", "200 ok\r\n250 ext"}}, "250 ext\r\n"},
  };
  for (const Extra& e : extras) {
    SCOPED_TRACE(e.name);
    std::vector<PeerStep> steps = e.steps;
    // The two replies have different codes, 257 and 200, so a command that read a leftover or its
    // neighbour's reply would show it.
    steps.push_back({"PWD", "257 \"/home\"\r\n"});
    steps.push_back({"NOOP", "200 NOOP ok\r\n"});
    Session s(steps);
    EXPECT_EQ(s.engine.SendCommand("TYPE I"), 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the extra has arrived
    EXPECT_EQ(s.engine.SendCommand("PWD"), 257);
    // The dropped bytes appear once, under their own heading and ahead of the command that found
    // them.
    EXPECT_EQ(s.engine.FTPServerResponse(),
              "(unrequested, dropped)\r\n" + e.dropped + "\r\nPWD\r\n\r\n257 \"/home\"\r\n\r\n");
    EXPECT_EQ(s.engine.SendCommand("NOOP"), 200);
    // The next transcript has no such heading: the leftovers are gone for good and the replies are
    // back in step.
    EXPECT_EQ(s.engine.FTPServerResponse(), "NOOP\r\n\r\n200 NOOP ok\r\n\r\n");
  }
}

TEST(Commands, RefuseArgumentsThatWouldSplitTheLine) {
  Session s(std::vector<PeerStep>{{"NOOP", "200 OK\r\n"}});
  // The argument would have ended the MKD line early and made "DELE b" a command of its own.
  EXPECT_EQ(s.engine.MakeDirectory("a\r\nDELE b"), 170);  // refused before sending: not a reply
  EXPECT_EQ(s.engine.SendCommand("NOOP"), 200);
  // The last command the peer saw is NOOP and its script holds no MKD, so the refused call left
  // nothing on the wire for the next command to trip over.
  EXPECT_EQ(s.peer.Received().back(), "NOOP");
}

// One engine call, the commands and replies it takes, and the code it must return.
struct CommandCase {
  const char* name;
  std::vector<PeerStep> steps;
  // A plain function pointer, so a case can use only a lambda that captures nothing; paths are
  // written inside it.
  int (*run)(FtpEngine&);
  int result;
};

class SingleReplyCommands : public ::testing::TestWithParam<CommandCase> {};

// The expected list starts with the login that Session performs. Comparing it whole shows, for
// example, that a refused RNFR is not followed by RNTO.
TEST_P(SingleReplyCommands, JudgeTheirReply) {
  const CommandCase& c = GetParam();
  Session s(c.steps);
  EXPECT_EQ(c.run(s.engine), c.result);
  std::vector<std::string> expected{"USER u", "PASS p"};
  for (const PeerStep& step : c.steps) expected.push_back(step.expect);
  EXPECT_EQ(s.peer.Received(), expected);
}

// RenameRemote takes a bare new name and keeps the old file's folder, or "/" when the old path has
// none, while MoveRemote takes a full target path. Calls that return text are turned into 1 for
// empty. The logout cases pack two answers into one number, code times ten plus the login flag:
// 1361 is code 136 and still logged in.
INSTANTIATE_TEST_SUITE_P(
    Commands, SingleReplyCommands,
    ::testing::ValuesIn(std::vector<CommandCase>{
        {"CwdMissing", {{"CWD /nope", "550 no\r\n"}},
         [](FtpEngine& e) { return e.ChangeDirectory("/nope"); }, 166},
        {"MkdOk", {{"MKD /d", "257 \"/d\" created\r\n"}},
         [](FtpEngine& e) { return e.MakeDirectory("/d"); }, 0},
        {"MkdAnswered250", {{"MKD /d", "250 fine\r\n"}},
         [](FtpEngine& e) { return e.MakeDirectory("/d"); }, 0},
        {"Rename", {{"RNFR /pub/a.txt", "350 ready\r\n"}, {"RNTO /pub/b.txt", "250 done\r\n"}},
         [](FtpEngine& e) { return e.RenameRemote("/pub/a.txt", "b.txt"); }, 0},
        {"RenameBareName", {{"RNFR a.txt", "350 ready\r\n"}, {"RNTO /b.txt", "250 done\r\n"}},
         [](FtpEngine& e) { return e.RenameRemote("a.txt", "b.txt"); }, 0},
        {"RenameRefusedSendsNoRnto", {{"RNFR /pub/a.txt", "550 none\r\n"}},
         [](FtpEngine& e) { return e.RenameRemote("/pub/a.txt", "b.txt"); }, 166},
        {"Move", {{"RNFR /pub/a.txt", "350 ready\r\n"}, {"RNTO /in/a.txt", "250 done\r\n"}},
         [](FtpEngine& e) { return e.MoveRemote("/pub/a.txt", "/in/a.txt"); }, 0},
        {"EmptyPathSendsVerbAndSpace", {{"DELE ", "501 what\r\n"}},
         [](FtpEngine& e) { return e.DeleteRemoteFile(""); }, 121},
        {"PwdWithoutQuotes", {{"PWD", "257 somewhere\r\n"}},
         [](FtpEngine& e) { return e.QueryCurrentDirectory().empty() ? 1 : 0; }, 1},
        {"SystRefused", {{"SYST", "502 no\r\n"}},
         [](FtpEngine& e) { return e.QuerySystem().empty() ? 1 : 0; }, 1},
        {"LogoutRefused", {{"QUIT", "421 later\r\n"}},
         [](FtpEngine& e) { return e.CloseSession() * 10 + (e.loggedIn() ? 1 : 0); }, 1361},
        {"Logout", {{"QUIT", "221 bye\r\n"}},
         [](FtpEngine& e) { return e.CloseSession() * 10 + (e.loggedIn() ? 1 : 0); }, 0},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Closing a session that was never opened is a success for a plain engine, but a secure one
// answers 136, the same code as a refused QUIT.
TEST(Logout, WithoutSessionSendsNothing) {
  FtpEngine plain;
  EXPECT_EQ(plain.CloseSession(), 0);
  FtpEngine secure;
  secure.settings.SecureFTP = 1;
  EXPECT_EQ(secure.CloseSession(), 136);
}

}  // namespace
}  // namespace velkor::detail
