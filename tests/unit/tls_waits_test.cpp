// Every wait of a secure session ends within TimeOut of its start, however slowly the server
// trickles: a reply read through TLS, the control handshake, a data connection's handshake. And
// TimeOut is read at each wait, not once when the session began.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
using Clock = std::chrono::steady_clock;

// The 150 ms idle is well below kMargin, so it fits inside the time limits checked below.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};
constexpr std::chrono::milliseconds kMargin{700};
constexpr int kDripMs = 100;

const PeerStep kGreeting{"", "220 ready\r\n"};
const PeerStep kAuthTls{"AUTH TLS", "234 go ahead\r\n", PeerAction::kStartTls};
const std::vector<PeerStep> kAfterAuth{{"USER u", "331 pw\r\n"},
                                       {"PASS p", "230 in\r\n"},
                                       {"PBSZ 0", "200 PBSZ=0\r\n"},
                                       {"PROT P", "200 private\r\n"}};

// Takes the step by value, so slowing a copy leaves shared constants such as kGreeting unchanged.
PeerStep Dripped(PeerStep step) {
  step.dripMs = kDripMs;
  return step;
}

// With slowHandshake, the AUTH TLS step still sends its 234 but no longer starts TLS. A separate
// step with no command and no reply does that, so the drip falls on the handshake and not on the
// 234.
std::vector<PeerStep> Login(bool slowHandshake = false) {
  std::vector<PeerStep> script{kGreeting, kAuthTls};
  if (slowHandshake) {
    script[1].action = PeerAction::kNone;
    script.push_back(Dripped({"", "", PeerAction::kStartTls}));
  }
  script.insert(script.end(), kAfterAuth.begin(), kAfterAuth.end());
  return script;
}

class TlsWaits : public ::testing::Test {
 protected:
  // Runs before each test body, so the variable is in place before any engine opens a session; the
  // 1 replaces a value already set.
  void SetUp() override { setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1); }
  static test::PeerTls Tls() { return {test::GetTestPki().certFile, test::GetTestPki().keyFile}; }
};

struct Trickle {
  const char* name;
  std::vector<PeerStep> script;
  bool loggedInFirst;  // the call below runs on a logged-in session
  std::function<int(FtpEngine&)> call;
  // The code the call must return. It differs per case, so a wait that ends in the wrong phase
  // fails even when it ends in time.
  int result;
};

TEST_F(TlsWaits, ATricklingServerCannotHoldAWaitPastTheTimeOut) {
  // The process id keeps test processes running in parallel off each other's file.
  const std::string local =
      (std::filesystem::temp_directory_path() / ("velkor-tls-waits-" + std::to_string(getpid())))
          .string();
  auto login = [](FtpEngine& e) { return e.OpenSession("127.0.0.1", "u", "p"); };
  auto retrieve = [&](FtpEngine& e) { return e.RetrieveFile("f", local); };
  // One reply of 4 s at a byte per 100 ms, sent as a single TLS record.
  const std::string slowReply = "331 " + std::string(36, 'p') + "\r\n";
  // The reply is 4 + 36 + 2 = 42 bytes, so at 100 ms each it needs at least 4.2 s against a limit
  // of 1.7 s. A TLS record yields no data until it is complete, so a timeout restarted by each
  // arriving byte would never fire here.
  std::vector<PeerStep> slowUser = {kGreeting, kAuthTls,
                                    Dripped({"USER u", slowReply})};
  std::vector<PeerStep> slowData = Login();
  // The login and the replies up to the 150 come at normal speed; only the step on the data
  // connection drips.
  slowData.insert(slowData.end(),
                  {{"TYPE I", "200 ok\r\n"},
                   {"PASV ", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
                   {"RETR f", "150 here\r\n"},
                   Dripped({"", "", PeerAction::kSendData, "data", true})});
  const Trickle cases[] = {
      {"reply record dripped", slowUser, false, login, 145},
      {"control handshake dripped", Login(true), false, login, 101},
      {"data handshake dripped", slowData, true, retrieve, 110},
  };
  for (const Trickle& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own peer and engine, so a session broken by one timeout cannot affect the
    // next. The peer comes first because the engine needs its port.
    ScriptedFtpPeer peer(c.script, Tls(), kQuiet);
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.SecureFTP = 2;
    engine.settings.TimeOut = 1;
    if (c.loggedInFirst) {
      ASSERT_EQ(login(engine), 0);
    }
    // Started after the optional login, so the limit covers the tested call alone.
    const auto start = Clock::now();
    EXPECT_EQ(c.call(engine), c.result);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1) + kMargin);
  }
  // Gives false, not an error, if no case left a file behind.
  std::filesystem::remove(local);
}

TEST_F(TlsWaits, TimeOutChangedDuringASessionBoundsTheNextWait) {
  std::vector<PeerStep> script = Login();
  script.push_back({"SYST", "", PeerAction::kStaySilent});
  ScriptedFtpPeer peer(script, Tls(), kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.SecureFTP = 2;
  engine.settings.TimeOut = 10;
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  // Lowered while the session is open. An engine still using the 10 from the login would wait far
  // beyond the 1.7 s allowed below.
  engine.settings.TimeOut = 1;
  const auto start = Clock::now();
  EXPECT_EQ(engine.QuerySystem(), "");
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(1) + kMargin);
}

}  // namespace
}  // namespace velkor::detail
