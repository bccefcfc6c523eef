// SecureFTP 3 against the scripted peer: TLS from the first byte, no AUTH, the greeting read
// through TLS, then the login and private data as "AUTH TLS" asks for them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
namespace fs = std::filesystem;

const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

// Nothing is read or sent before the handshake: the client's first bytes are its ClientHello.
const PeerStep kTlsAtOnce{"", "", PeerAction::kStartTls};
const PeerStep kGreeting{"", "220 implicit ready\r\n"};
const PeerStep kPbsz{"PBSZ 0", "200 PBSZ=0\r\n"};
const PeerStep kProt{"PROT P", "200 private\r\n"};

class ImplicitWire : public ::testing::Test {
 protected:
  void SetUp() override { setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1); }
  static void Configure(FtpEngine& engine, const ScriptedFtpPeer& peer) {
    engine.settings.SecureFTP = 3;
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 3;
  }
};

struct ImplicitCase {
  const char* name;
  std::vector<PeerStep> steps;  // after the handshake and the greeting
  int result;
};

class ImplicitCases : public ImplicitWire, public ::testing::WithParamInterface<ImplicitCase> {};

TEST_P(ImplicitCases, SendExactlyTheLoginAndProtection) {
  const ImplicitCase& c = GetParam();
  std::vector<PeerStep> script{kTlsAtOnce, kGreeting};
  script.insert(script.end(), c.steps.begin(), c.steps.end());
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile}, kQuiet);
  FtpEngine engine;
  Configure(engine, peer);
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), c.result);
  EXPECT_EQ(engine.loggedIn(), c.result == 0);
  std::vector<std::string> expected;
  for (const PeerStep& s : c.steps) expected.push_back(s.expect);
  EXPECT_EQ(peer.Received(), expected);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

INSTANTIATE_TEST_SUITE_P(
    Implicit, ImplicitCases,
    ::testing::ValuesIn(std::vector<ImplicitCase>{
        {"UserPassThenPrivateData",
         {{"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}, kPbsz, kProt},
         0},
        // As after "AUTH TLS": a server that will not protect the data fails the login.
        {"ProtRefused", {{"USER u", "230 in\r\n"}, kPbsz, {"PROT P", "536 not supported\r\n"}}, 170},
        {"UserRefused", {{"USER u", "530 no\r\n"}}, 119},
    }),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ImplicitWire, CertificateForAnotherNameEndsBeforeAnyCommand) {
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer({kTlsAtOnce, kGreeting, {"USER u", "230 in\r\n"}},
                       {pki.otherNameCertFile, pki.otherNameKeyFile}, kQuiet);
  FtpEngine engine;
  Configure(engine, peer);
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 101);
  EXPECT_FALSE(engine.loggedIn());
  EXPECT_TRUE(peer.Received().empty());
}

// A greeting that never comes through TLS is no server to log in to.
TEST_F(ImplicitWire, SilentAfterTheHandshakeIsNoReply) {
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer({kTlsAtOnce, {"", "", PeerAction::kStaySilent}}, {pki.certFile, pki.keyFile},
                       kQuiet);
  FtpEngine engine;
  Configure(engine, peer);
  engine.settings.TimeOut = 1;
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 145);
  EXPECT_TRUE(peer.Received().empty());
}

// The data connection resumes the control connection's TLS session, as after "AUTH TLS".
TEST_F(ImplicitWire, PassiveDataRunsThroughResumedTls) {
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer({kTlsAtOnce,
                        kGreeting,
                        {"USER u", "230 in\r\n"},
                        kPbsz,
                        kProt,
                        {"TYPE I", "200 binary\r\n"},
                        {"PASV*", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
                        {"RETR f", "150 here\r\n", PeerAction::kSendData, "implicit data", true},
                        {"", "226 done\r\n"}},
                       {pki.certFile, pki.keyFile}, kQuiet);
  FtpEngine engine;
  Configure(engine, peer);
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  const fs::path local = fs::temp_directory_path() / ("velkor-implicit-" + std::to_string(getpid()));
  EXPECT_EQ(engine.RetrieveFile("f", local.string()), 0);
  EXPECT_EQ(test::ReadFileBytes(local.string()), "implicit data");
  fs::remove(local);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  EXPECT_TRUE(peer.dataResumedSession());
}

}  // namespace
}  // namespace velkor::detail
