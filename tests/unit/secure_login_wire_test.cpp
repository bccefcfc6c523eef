// The TLS control channel against the scripted peer: what is sent, what is refused, and why.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;

// The engine keeps its connection open, so the peer stops recording after a short silence.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

// Picks the certificate the peer shows in the TLS handshake. Tests also branch on it: anything but
// kTrusted means the client is expected to stop after AUTH.
enum class Cert { kTrusted, kOtherName, kSelfSigned };

// kTrusted has no case of its own and takes the default branch, so a new enumerator without a case
// would present the trusted certificate.
test::PeerTls TlsWith(Cert cert) {
  const test::TestPki& pki = test::GetTestPki();
  switch (cert) {
    case Cert::kOtherName: return {pki.otherNameCertFile, pki.otherNameKeyFile};
    case Cert::kSelfSigned: return {pki.selfSignedCertFile, pki.selfSignedKeyFile};
    default: return {pki.certFile, pki.keyFile};
  }
}

class SecureLogin : public ::testing::Test {
 protected:
  // OpenSSL reads SSL_CERT_FILE to find its default CA file. SetUp runs before the test body
  // creates an engine, and the last argument 1 replaces a value already in the environment.
  void SetUp() override { setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1); }
};

// The steps serve twice: they are the peer's script and, through their expect texts, the list of
// commands the client must send. A result of 0 also means the engine must report itself logged in.
struct SecureCase {
  const char* name;
  int secureFtp;
  Cert cert;
  std::vector<PeerStep> steps;  // after the greeting
  int result;
};

// WithParamInterface adds only the parameter, because SecureLogin already brings in
// ::testing::Test; TestWithParam would add a second copy of that base.
class SecureLoginCases : public SecureLogin, public ::testing::WithParamInterface<SecureCase> {};

TEST_P(SecureLoginCases, EndWithTheirCode) {
  const SecureCase& c = GetParam();
  // The greeting answers no command, so its expect text is empty. It is added here and not in the
  // cases, which keeps the empty text out of the expected commands.
  std::vector<PeerStep> script{{"", "220 secure ready\r\n"}};
  script.insert(script.end(), c.steps.begin(), c.steps.end());
  ScriptedFtpPeer peer(script, TlsWith(c.cert), kQuiet);
  FtpEngine engine;
  engine.settings.SecureFTP = c.secureFtp;
  // The port comes from the running peer, so the peer must be constructed before the engine is set
  // up.
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 3;
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), c.result);
  EXPECT_EQ(engine.loggedIn(), c.result == 0);
  std::vector<std::string> expected;
  for (const PeerStep& s : c.steps) expected.push_back(s.expect);
  // After a refused certificate the client sends nothing more: the rest of the script is unused.
  std::vector<std::string> received = peer.Received();
  // AUTH goes out before the handshake, so it is still recorded. In UntrustedCertificate the steps
  // AUTH SSL and USER u are cut to AUTH SSL alone.
  if (c.cert != Cert::kTrusted) expected.resize(1);
  EXPECT_EQ(received, expected);
}

// The 234 reply travels in the clear and TLS starts after it, so every later step of a script is
// exchanged encrypted.
const PeerStep kAuthSsl{"AUTH SSL", "234 go ahead\r\n", PeerAction::kStartTls};
// After the login every secure session asks for private data connections.
const PeerStep kPbsz{"PBSZ 0", "200 PBSZ=0\r\n"};
const PeerStep kProt{"PROT P", "200 private\r\n"};

// The mode decides how a refused PROT P counts: with SecureFTP 1 the login still returns 0, with 2
// it returns 170. A refused AUTH and a refused certificate share 101, while a refused USER gives
// 119 and ends the exchange before PBSZ. The names become test name suffixes, so they must be
// unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Secure, SecureLoginCases,
    ::testing::ValuesIn(std::vector<SecureCase>{
        {"UserAndPass", 1, Cert::kTrusted,
         {kAuthSsl, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}, kPbsz, kProt}, 0},
        {"UserAnswered332NeedsNoPass", 1, Cert::kTrusted,
         {kAuthSsl, {"USER u", "332 account\r\n"}, kPbsz, kProt}, 0},
        // "AUTH SSL" already means private data: refusals of PBSZ and PROT do not matter.
        {"AuthSslProtRefusalIsNotJudged", 1, Cert::kTrusted,
         {kAuthSsl,
          {"USER u", "230 in\r\n"},
          {"PBSZ 0", "500 unknown\r\n"},
          {"PROT P", "500 unknown\r\n"}},
         0},
        {"AuthRefused", 1, Cert::kTrusted, {{"AUTH SSL", "500 not implemented\r\n"}}, 101},
        {"UntrustedCertificate", 1, Cert::kSelfSigned,
         {kAuthSsl, {"USER u", "230 in\r\n"}}, 101},
        {"CertificateForAnotherName", 1, Cert::kOtherName,
         {kAuthSsl, {"USER u", "230 in\r\n"}}, 101},
        {"UserRefused", 1, Cert::kTrusted, {kAuthSsl, {"USER u", "530 no\r\n"}}, 119},
        {"AuthTlsProtectsData", 2, Cert::kTrusted,
         {{"AUTH TLS", "234 go ahead\r\n", PeerAction::kStartTls},
          {"USER u", "331 pw\r\n"},
          {"PASS p", "230 in\r\n"},
          {"PBSZ 0", "200 PBSZ=0\r\n"},
          {"PROT P", "200 private\r\n"}},
         0},
        {"AuthTlsProtRefused", 2, Cert::kTrusted,
         {{"AUTH TLS", "234 go ahead\r\n", PeerAction::kStartTls},
          {"USER u", "230 in\r\n"},
          {"PBSZ 0", "200 PBSZ=0\r\n"},
          {"PROT P", "536 not supported\r\n"}},
         170},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// The greeting is read as one whole reply within TimeOut, however late or split it comes; its
// code is not judged.
struct GreetingCase {
  const char* name;
  // One step per packet, each with an empty expect text because the client has sent nothing yet.
  std::vector<PeerStep> greeting;
  int result;
};

class SecureGreetings : public SecureLogin, public ::testing::WithParamInterface<GreetingCase> {};

TEST_P(SecureGreetings, AreReadWhole) {
  const GreetingCase& c = GetParam();
  std::vector<PeerStep> script = c.greeting;
  // The login steps are appended for failing greetings too; there the client must give up before
  // reaching them.
  script.insert(script.end(), {kAuthSsl, {"USER u", "230 in\r\n"}, kPbsz, kProt});
  ScriptedFtpPeer peer(script, TlsWith(Cert::kTrusted), kQuiet);
  FtpEngine engine;
  engine.settings.SecureFTP = 1;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 2;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), c.result);
  // Both slow greetings fit in the 2 second TimeOut: one takes 1500 ms, the other 900 + 300 = 1200
  // ms. Silent has to use up the whole wait, and the limit leaves it 800 ms of slack.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2800));
  if (c.result == 0) {
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
  } else {
    EXPECT_TRUE(peer.Received().empty());  // nothing sent: no AUTH after a missing greeting
  }
}

// InThreePackets breaks inside a line, so the reader must join "220-to the" and " server" before
// it meets the closing "220 ready". ClosedMidLine already shows a code, but without a line end it
// is no reply and gives 145, just like silence.
INSTANTIATE_TEST_SUITE_P(
    Secure, SecureGreetings,
    ::testing::ValuesIn(std::vector<GreetingCase>{
        {"AfterOneAndAHalfSeconds", {{"", "220 late\r\n", PeerAction::kNone, "", false, 1500}}, 0},
        {"InThreePackets",
         {{"", "220-Welcome\r\n"},
          {"", "220-to the", PeerAction::kNone, "", false, 900},
          {"", " server\r\n220 ready\r\n", PeerAction::kNone, "", false, 300}},
         0},
        {"CodeNotJudged", {{"", "421 busy, but go on\r\n"}}, 0},
        {"Silent", {{"", "", PeerAction::kStaySilent}}, 145},
        {"ClosedMidLine", {{"", "220 rea", PeerAction::kClose}}, 145},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// One engine runs two sessions against one script. The kAcceptControl step takes the second
// control connection, which starts in the clear again and therefore needs its own AUTH SSL.
TEST_F(SecureLogin, CommandsRunThroughTlsAndLoginWorksAgainAfterLogout) {
  ScriptedFtpPeer peer(
      {{"", "220 ready\r\n"},
       kAuthSsl,
       {"USER u", "230 in\r\n"},
       kPbsz,
       kProt,
       {"SYST", "215 UNIX Type: L8\r\n"},
       {"PWD", "257 \"/home/u\" is cwd\r\n"},
       {"QUIT", "221 bye\r\n"},
       {"", "220 again\r\n", PeerAction::kAcceptControl},
       kAuthSsl,
       {"USER u", "230 in\r\n"},
       kPbsz,
       kProt},
      TlsWith(Cert::kTrusted), kQuiet);
  FtpEngine engine;
  engine.settings.SecureFTP = 1;
  engine.settings.ClientPort = peer.port();
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  // Only the three digits of the code are removed, so the space after them and the line end stay.
  // The PWD query below instead returns just the text between the quotes.
  EXPECT_EQ(engine.QuerySystem(), " UNIX Type: L8\r\n");
  EXPECT_EQ(engine.FTPServerResponse(), "");  // the secure exchange keeps no transcript
  EXPECT_EQ(engine.QueryCurrentDirectory(), "/home/u");
  EXPECT_EQ(engine.CloseSession(), 0);
  EXPECT_FALSE(engine.loggedIn());
  // The script holds a single QUIT, so this call has to fail without sending a command.
  EXPECT_EQ(engine.CloseSession(), 136);  // a secure session that is not logged in
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// Through TLS too: a reply nobody asked for, in the record of the reply before it or in one of
// its own, is dropped before the next command.
TEST_F(SecureLogin, UnrequestedRepliesAreDroppedBeforeTheNextCommand) {
  // "250 extra" shares a step with the answer to TYPE I, while "250 late extra" is a step of its
  // own that the peer sends unasked after answering PWD.
  ScriptedFtpPeer peer({{"", "220 ready\r\n"},
                        kAuthSsl,
                        {"USER u", "230 in\r\n"},
                        kPbsz,
                        kProt,
                        {"TYPE I", "200 ok\r\n250 extra\r\n"},
                        {"PWD", "257 \"/home/u\" is cwd\r\n"},
                        {"", "250 late extra\r\n"},
                        {"SYST", "215 UNIX Type: L8\r\n"}},
                       TlsWith(Cert::kTrusted), kQuiet);
  FtpEngine engine;
  engine.settings.SecureFTP = 1;
  engine.settings.TimeOut = 2;
  engine.settings.ClientPort = peer.port();
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  // The result is the code of the first reply, 200, and not that of the extra 250 behind it.
  EXPECT_EQ(engine.SendSecureCommand("TYPE I"), 200);
  EXPECT_EQ(engine.QueryCurrentDirectory(), "/home/u");
  // The secure exchange itself leaves no transcript, so the dropped reply is all that shows here.
  EXPECT_EQ(engine.FTPServerResponse(), "(unrequested, dropped)\r\n250 extra\r\n\r\n");
  // Without the pause SYST could go out before the extra arrives, and the 250 could then be read
  // as its answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the late extra has arrived
  EXPECT_EQ(engine.QuerySystem(), " UNIX Type: L8\r\n");
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// The firewall address differs from the peer's, so a login that went there would not reach the
// script. The exact command list also rules out any additional firewall command.
TEST_F(SecureLogin, FirewallSettingsPlayNoPart) {
  ScriptedFtpPeer peer({{"", "220 ready\r\n"}, kAuthSsl, {"USER u", "230 in\r\n"}, kPbsz, kProt},
                       TlsWith(Cert::kTrusted), kQuiet);
  FtpEngine engine;
  engine.settings.SecureFTP = 1;
  engine.settings.FirewallType = 3;
  engine.settings.FirewallHostIP = "127.0.0.9";
  engine.settings.ClientPort = peer.port();
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  EXPECT_EQ(peer.Received(), (std::vector<std::string>{"AUTH SSL", "USER u", "PBSZ 0", "PROT P"}));
}

}  // namespace
}  // namespace velkor::detail
