// Sessions over IPv6 against the scripted peer on ::1: EPSV and EPRT where an IPv4 session sends
// PASV and PORT (those stay as they are: data_wire_test), the 229 reply's forms, logins to IPv6
// literals, firewall hosts and names, and the certificate check of an IPv6 address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scoped_name_lookup.h"
#include "support/scripted_dirir.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;

// Handed to the peers that must listen on ::1. ANameWithAnIPv4AddressKeepsSpeakingIPv4 spells out
// the same options without .ipv6 instead. Designated initializers have to follow the order in
// which PeerOptions declares its members.
const test::PeerOptions kQuiet6{
    .idle = std::chrono::milliseconds(150), .answerAfterScript = false, .ipv6 = true};

// The greeting has an empty expected text, so the peer sends it without waiting for a command.
// USER and PASS are the two lines that ExpectLines drops, so a login with more or fewer commands
// needs that count changed too.
const std::vector<PeerStep> kPlainLogin{
    {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};

const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
// The {port} mark is filled in with the port of the peer's data listener. A 229 reply carries no
// address, so the client reaches the data port at the address of the control connection.
const PeerStep kEpsv{"EPSV", "229 Entering Extended Passive Mode (|||{port}|)\r\n",
                     PeerAction::kPassive};
// In EPRT, 2 is the protocol number for IPv6. The trailing "*" leaves the rest open because the
// client's listening port is known only at run time.
const PeerStep kEprt{"EPRT |2|::1|*", "200 EPRT command successful. Consider using EPSV.\r\n"};
// Follows the data without a command of its own, hence the empty expected text.
const PeerStep k226{"", "226 Transfer complete.\r\n"};

// Named from the peer's side: the peer sends, so this step serves a RETR. The TLS flag of the data
// connection keeps its default, and a test with private data sets it on the returned step.
PeerStep Send(const std::string& command, const std::string& data) {
  return {command, "150 Opening BINARY mode data connection.\r\n", PeerAction::kSendData, data};
}
// The upload counterpart of Send: the peer takes in the bytes of a STOR, which the test then reads
// from ReceivedData().
PeerStep Receive(const std::string& command) {
  return {command, "150 Ok to send data.\r\n", PeerAction::kReceiveData};
}
// For 229 replies the engine has to accept, since kPassive readies a data connection. The rows
// with unusable replies write a plain step instead, as no data connection follows them.
PeerStep Epsv(const std::string& reply) { return {"EPSV", reply, PeerAction::kPassive}; }

// Turns a script into the command lines the peer should have received. Steps that wait for nothing
// add no line: TYPE I, EPSV, RETR f and the closing 226 give three lines, not four.
std::vector<std::string> Expected(const std::vector<PeerStep>& steps) {
  std::vector<std::string> lines;
  for (const PeerStep& s : steps) {
    if (!s.expect.empty()) lines.push_back(s.expect);
  }
  return lines;
}

// The received lines after USER and PASS, an expected line ending in "*" matching by prefix.
void ExpectLines(std::vector<std::string> received, const std::vector<std::string>& expected) {
  // The min keeps the erase inside the vector when a login broke off early. With one line
  // received, one is erased, and the size check below reports the difference. ASSERT_EQ leaves
  // only this helper, so the calling test continues.
  received.erase(received.begin(), received.begin() + std::min<std::size_t>(2, received.size()));
  ASSERT_EQ(received.size(), expected.size()) << ::testing::PrintToString(received);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const std::string& e = expected[i];
    // The empty check comes first because back() needs a character. "EPRT |2|::1|*" is cut to
    // "EPRT |2|::1|", and rfind from position 0 yields 0 only if the received line starts with
    // that.
    if (!e.empty() && e.back() == '*') {
      EXPECT_EQ(received[i].rfind(e.substr(0, e.size() - 1), 0), 0u) << received[i];
    } else {
      EXPECT_EQ(received[i], e);
    }
  }
}

struct Ipv6Case {
  const char* name;
  std::vector<PeerStep> steps;  // after the login
  int result;
  // 1 takes the passive way with EPSV, 0 the active one with EPRT.
  int32_t mode = 1;
  bool upload = false;  // STOR of "hello" instead of RETR of "hello"
};

class Ipv6Transfers : public ::testing::TestWithParam<Ipv6Case> {};

// Each row plays the login and then its own steps, with one transfer call. The lines sent are
// compared even for failing rows, which proves that the engine gives up at the refused step: after
// a bad 229, no RETR may follow.
TEST_P(Ipv6Transfers, SendTheExtendedFormsAndMapTheirReplies) {
  const Ipv6Case& c = GetParam();
  test::LocalFolder folder;
  const std::string local = folder.Path("f.bin");
  if (c.upload) test::WriteFileBytes(local, "hello");
  std::vector<PeerStep> script = kPlainLogin;
  script.insert(script.end(), c.steps.begin(), c.steps.end());
  ScriptedFtpPeer peer(script, {}, kQuiet6);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  ASSERT_EQ(engine.OpenSession("::1", "u", "p"), 0);
  engine.settings.Mode = c.mode;
  EXPECT_EQ(c.upload ? engine.StoreFile(local, "f") : engine.RetrieveFile("f", local), c.result);
  ExpectLines(peer.Received(), Expected(c.steps));
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  // File contents are compared only after success; a failed row is judged by its code and its
  // lines.
  if (c.result == 0) {
    if (c.upload) {
      EXPECT_EQ(peer.ReceivedData(), "hello");
    } else {
      EXPECT_EQ(test::ReadFileBytes(local), "hello");
    }
  }
  // The script matched EPRT by prefix alone, so the port digits and the closing bar are checked
  // here.
  if (c.mode == 0 && c.result == 0) {
    // The listener's own address and port: "|2|::1|40123|".
    EXPECT_TRUE(std::regex_match(peer.lastEprtArgument(), std::regex(R"(\|2\|::1\|[0-9]+\|)")))
        << peer.lastEprtArgument();
  }
}

// The names become part of the test names, so they must be unique and made of letters and digits.
std::string CaseName(const ::testing::TestParamInfo<Ipv6Case>& info) { return info.param.name; }

// Mode and upload come last and have defaults, so an upload row must write the mode as well: "0,
// 1, true" is success, passive, STOR. In EpsvParenDelimiter the first "(" opens the reply and the
// three ")" after it are delimiters. 70000 is refused because a port ends at 65535. A 229 without
// parentheses gives 110, while the other unusable 229 replies here give 106.
INSTANTIATE_TEST_SUITE_P(
    Ipv6, Ipv6Transfers,
    ::testing::ValuesIn(std::vector<Ipv6Case>{
        {"EpsvRetrieve", {kTypeI, kEpsv, Send("RETR f", "hello"), k226}, 0},
        {"EpsvStore", {kTypeI, kEpsv, Receive("STOR f"), k226}, 0, 1, true},
        {"EprtRetrieve", {kTypeI, kEprt, Send("RETR f", "hello"), k226}, 0, 0},
        {"EprtStore", {kTypeI, kEprt, Receive("STOR f"), k226}, 0, 0, true},
        // Any delimiter from '!' to '~' may stand for '|', ')' included.
        {"EpsvBang", {kTypeI, Epsv("229 ok (!!!{port}!)\r\n"), Send("RETR f", "hello"), k226}, 0},
        {"EpsvParenDelimiter",
         {kTypeI, Epsv("229 ok ())){port}))\r\n"), Send("RETR f", "hello"), k226}, 0},
        {"EpsvMultiLine",
         {kTypeI, Epsv("229-Extended\r\n229 ok (|||{port}|)\r\n"), Send("RETR f", "hello"), k226},
         0},
        // Unusable 229 replies: the codes a bad 227 gives.
        {"EpsvMissingPort", {kTypeI, {"EPSV", "229 Entering Extended Passive Mode (|||)\r\n"}},
         106},
        {"EpsvPortZero", {kTypeI, {"EPSV", "229 (|||0|)\r\n"}}, 106},
        {"EpsvPortTooLarge", {kTypeI, {"EPSV", "229 (|||70000|)\r\n"}}, 106},
        {"EpsvMixedDelimiters", {kTypeI, {"EPSV", "229 (||!6446|)\r\n"}}, 106},
        {"EpsvDigitDelimiter", {kTypeI, {"EPSV", "229 (1116446)\r\n"}}, 106},
        {"EpsvAddressNamed", {kTypeI, {"EPSV", "229 (|2|::1|6446|)\r\n"}}, 106},
        {"EpsvWithoutParentheses",
         {kTypeI, {"EPSV", "229 Entering Extended Passive Mode |||6446|\r\n"}}, 110},
        {"EpsvRefused", {kTypeI, {"EPSV", "500 'EPSV': command not understood\r\n"}}, 106},
        {"EpsvAnswered227", {kTypeI, {"EPSV", "227 Entering Passive Mode (0,0,0,0,4,1)\r\n"}},
         106},
        {"EprtRefused", {kTypeI, {"EPRT *", "500 Illegal EPRT command.\r\n"}}, 172, 0},
        {"EprtAnswered522", {kTypeI, {"EPRT *", "522 Network protocol not supported\r\n"}}, 172,
         0},
        {"RetrRefused", {kTypeI, kEpsv, {"RETR f", "550 Failed to open file.\r\n"}}, 166},
    }),
    CaseName);

class Ipv6Logins : public ::testing::Test {
 protected:
  // Returns the engine so that OpenSession can be chained. The peer must exist first, since its
  // port is read here.
  static FtpEngine& Configure(FtpEngine& engine, const ScriptedFtpPeer& peer) {
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 5;
    return engine;
  }
};

TEST_F(Ipv6Logins, BracketedLiteralAndNamesThatResolveToTheIPv6Loopback) {
  // The table has to outlive the sessions below, which look their hosts up in it. "[::1]" has no
  // entry because it is a literal.
  test::ScopedNameLookup names{{"six.test", {"::1"}}, {"both.test", {"127.0.0.1", "::1"}}};
  // "both.test": its IPv4 address is tried first and refused at the peer's port (the peer holds
  // that port on 127.0.0.1 too), and the IPv6 one is taken within the same connect wait.
  for (const char* host : {"[::1]", "six.test", "both.test"}) {
    SCOPED_TRACE(host);
    std::vector<PeerStep> script = kPlainLogin;
    script.push_back(kTypeI);
    script.push_back(kEpsv);
    script.push_back(Send("RETR f", "hello"));
    script.push_back(k226);
    // A new peer and engine for each host, as one script covers one session.
    ScriptedFtpPeer peer(script, {}, kQuiet6);
    FtpEngine engine;
    ASSERT_EQ(Configure(engine, peer).OpenSession(host, "u", "p"), 0);
    test::LocalFolder folder;
    EXPECT_EQ(engine.RetrieveFile("f", folder.Path("f")), 0);
    EXPECT_EQ(test::ReadFileBytes(folder.Path("f")), "hello");
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
  }
}

TEST_F(Ipv6Logins, ANameWithAnIPv4AddressKeepsSpeakingIPv4) {
  // ::1 is listed first, yet the session must end up on 127.0.0.1. The script shows it by waiting
  // for PASV where an IPv6 session would send EPSV.
  test::ScopedNameLookup names{{"both.test", {"::1", "127.0.0.1"}}};
  std::vector<PeerStep> script = kPlainLogin;
  script.push_back(kTypeI);
  script.push_back({"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive});
  script.push_back(Send("RETR f", "hello"));
  script.push_back(k226);
  ScriptedFtpPeer peer(script, {}, {.idle = std::chrono::milliseconds(150),
                                    .answerAfterScript = false});
  FtpEngine engine;
  ASSERT_EQ(Configure(engine, peer).OpenSession("both.test", "u", "p"), 0);
  test::LocalFolder folder;
  EXPECT_EQ(engine.RetrieveFile("f", folder.Path("f")), 0);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

TEST_F(Ipv6Logins, NamesThatResolveToNothingOrToNobodyFailTheConnect) {
  test::ScopedNameLookup names{{"six.test", {"::1"}}};
  FtpEngine engine;
  engine.settings.ClientPort = 1;  // nothing listens on ::1 port 1
  EXPECT_EQ(engine.OpenSession("six.test", "u", "p"), 101);
  EXPECT_EQ(engine.OpenSession("none.test", "u", "p"), 101);
  // Secure mode tells the two failures apart: a name without an address now gives 177, while a
  // refused connect stays at 101. The plain logins above give 101 for both.
  engine.settings.SecureFTP = 2;
  EXPECT_EQ(engine.OpenSession("six.test", "u", "p"), 101);
  EXPECT_EQ(engine.OpenSession("none.test", "u", "p"), 177);  // the secure login's "no such host"
}

// The engine connects to the firewall at ::1 and names the real host only in the USER line, so
// fd00::2 is never contacted. Without brackets, the colons of the address would run into the one
// before the port 2121.
TEST_F(Ipv6Logins, FirewallOnIPv6AndAnIPv6HostBracketedBeforeItsPort) {
  std::vector<PeerStep> script{
      {"", "220 firewall\r\n"}, {"USER u@[fd00::2]:2121", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};
  ScriptedFtpPeer peer(script, {}, kQuiet6);
  FtpEngine engine;
  engine.settings.FirewallType = 5;
  engine.settings.FirewallHostIP = "::1";
  engine.settings.FirewallPort = peer.port();
  // Appears only in the USER line here; the connect itself uses FirewallPort.
  engine.settings.ClientPort = 2121;
  engine.settings.TimeOut = 5;
  EXPECT_EQ(engine.OpenSession("fd00::2", "u", "p"), 0);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// "AUTH TLS" on ::1: the certificate must name the IPv6 address; data over EPSV, resumed TLS.
class Ipv6Secure : public ::testing::Test {
 protected:
  // OpenSSL takes its default trusted certificates from this variable, so it is set before a test
  // opens a session. The test certificates would not verify without it.
  void SetUp() override { setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1); }
};

// TLS starts right after the 234, so USER and PASS already travel encrypted. PBSZ has to come
// before PROT.
const std::vector<PeerStep> kAuthTls{{"", "220 ready\r\n"},
                                     {"AUTH TLS", "234 AUTH TLS OK.\r\n", PeerAction::kStartTls},
                                     {"USER u", "331 pw\r\n"},
                                     {"PASS p", "230 in\r\n"},
                                     {"PBSZ 0", "200 PBSZ=0\r\n"},
                                     {"PROT P", "200 private\r\n"}};

TEST_F(Ipv6Secure, CertificateForTheIPv6AddressAndPrivateDataOverEpsv) {
  const test::TestPki& pki = test::GetTestPki();
  std::vector<PeerStep> script = kAuthTls;
  script.push_back(kTypeI);
  script.push_back(kEpsv);  // no trailing space, unlike a secure "PASV "
  // Send leaves the data connection plain, so the step is adjusted before it is copied into the
  // script.
  PeerStep retr = Send("RETR f", "secret bytes");
  retr.dataTls = true;
  script.push_back(retr);
  script.push_back(k226);
  ScriptedFtpPeer peer(script, {pki.ipv6CertFile, pki.ipv6KeyFile}, kQuiet6);
  FtpEngine engine;
  engine.settings.SecureFTP = 2;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  // The brackets belong to the host notation only; the certificate is checked against the bare
  // address ::1.
  ASSERT_EQ(engine.OpenSession("[::1]", "u", "p"), 0);
  test::LocalFolder folder;
  EXPECT_EQ(engine.RetrieveFile("f", folder.Path("f")), 0);
  EXPECT_EQ(test::ReadFileBytes(folder.Path("f")), "secret bytes");
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  // The data connection must reuse the TLS session of the control connection; correct bytes alone
  // would not show that.
  EXPECT_TRUE(peer.dataResumedSession());
}

TEST_F(Ipv6Secure, ACertificateForTheIPv4LoopbackDoesNotNameTheIPv6One) {
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer(kAuthTls, {pki.certFile, pki.keyFile}, kQuiet6);
  FtpEngine engine;
  engine.settings.SecureFTP = 2;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  // The handshake succeeds or fails before USER, and a name mismatch gives the same 101 as a
  // failed connect. The script is not played to its end, so Completed() is not asked.
  EXPECT_EQ(engine.OpenSession("::1", "u", "p"), 101);
  EXPECT_FALSE(engine.loggedIn());
}

}  // namespace
}  // namespace velkor::detail
