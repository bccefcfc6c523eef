// Servers that try to mislead the client: a stranger at the active-mode port, plain text or
// pipelined replies around the TLS upgrade, PWD replies that do not close their quote or span
// lines. Each must end in a refusal or be ignored, never in a reply or a file the server forged.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/ftp_engine.h"
#include "platform/socket.h"
#include "support/dirir_session.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

const test::PeerOptions kQuiet{.idle = 150ms, .answerAfterScript = false};

const std::vector<PeerStep> kPlainLogin{
    {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};

// The port of a listening socket of this process that is not one of `known`: the client's
// active-mode listener, found the way a port scanner on the same host would find it.
std::optional<int> FindOtherListener(const std::vector<int>& known) {
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    const int fd = std::atoi(entry.path().filename().c_str());
    int listening = 0;
    socklen_t size = sizeof listening;
    if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening == 0) {
      continue;
    }
    std::optional<sockaddr_in> local = LocalAddress(fd);
    if (!local) continue;
    const int port = PortOf(*local);
    if (std::find(known.begin(), known.end(), port) == known.end()) return port;
  }
  return std::nullopt;
}

class HostileServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-hostile-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
    setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Local(const std::string& name) const { return (fs::path(folder_) / name).string(); }

  std::string folder_;
};

TEST_F(HostileServer, ActiveConnectionFromAnotherAddressIsTurnedAway) {
  std::vector<PeerStep> script = kPlainLogin;
  // The server connects late, so the stranger is first in the listener's queue.
  script.push_back({"TYPE I", "200 ok\r\n"});
  script.push_back({"PORT *", "200 PORT command successful.\r\n"});
  script.push_back({"RETR f", "150 here\r\n", PeerAction::kSendData, "from the server", false, 600});
  script.push_back({"", "226 done\r\n"});
  ScriptedFtpPeer peer(script, {}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  engine.settings.Mode = 0;
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);

  std::atomic<bool> strangerConnected{false};
  std::string strangerRead = "not tried";
  std::thread stranger([&] {
    std::optional<int> port;
    for (int i = 0; i < 200 && !port; ++i) {
      port = FindOtherListener({peer.port()});
      if (!port) std::this_thread::sleep_for(5ms);
    }
    if (!port) return;
    Socket s = Socket::CreateTcp();
    sockaddr_in from = *ParseIPv4("127.0.0.2", 0);
    if (::bind(s.fd(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) return;
    if (!ConnectWithin(s.fd(), *ParseIPv4("127.0.0.1", *port), Deadline::In(2s))) return;
    strangerConnected = true;
    SendAll(s.fd(), "forged file", Deadline::In(2s));
    char byte = 0;
    IoResult r = ReceiveSome(s.fd(), &byte, 1, Deadline::In(4s));
    strangerRead = r.status == IoStatus::kClosed || r.status == IoStatus::kError ? "closed"
                   : r.ok()                                                     ? "data"
                                                                                : "left open";
  });
  const std::string local = Local("f");
  EXPECT_EQ(engine.RetrieveFile("f", local), 0);
  stranger.join();
  ASSERT_TRUE(strangerConnected) << "the client's active listener was not found";
  EXPECT_EQ(strangerRead, "closed");
  EXPECT_EQ(test::ReadFileBytes(local), "from the server");
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// Around "AUTH": bytes that are not TLS where the handshake should begin.
std::vector<std::string> SecureLoginWire(const std::vector<PeerStep>& afterGreeting,
                                         int expectedResult) {
  std::vector<PeerStep> script{{"", "220 ready\r\n"}};
  script.insert(script.end(), afterGreeting.begin(), afterGreeting.end());
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 3;
  engine.settings.SecureFTP = 2;
  EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), expectedResult);
  EXPECT_FALSE(engine.loggedIn());
  return peer.Received();
}

TEST_F(HostileServer, PlainTextAfter234EndsTheLoginBeforeUser) {
  // The server says yes and goes on in the clear (then hangs up, so the handshake need not wait
  // for the rest of a record): the handshake fails and nothing follows.
  std::vector<std::string> received = SecureLoginWire(
      {{"AUTH TLS", "234 go ahead\r\n"},
       {"", "331 send the password in the clear\r\n", PeerAction::kClose}},
      101);
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received[0], "AUTH TLS");
  for (const std::string& line : received) {
    EXPECT_EQ(line.find("USER"), std::string::npos) << "sent in the clear: " << line;
  }
}

TEST_F(HostileServer, ReplyPipelinedBeforeTheUpgradeIsNeverReadAsAReply) {
  // A reply sent ahead of the upgrade, as an attacker in the path would inject it: taken as the
  // answer to USER it would log in without a password. It goes with the AUTH reply's read, and
  // the replies that count come through TLS: the server's real 530 to PASS.
  std::vector<std::string> received =
      SecureLoginWire({{"AUTH TLS", "234 go ahead\r\n230 logged in\r\n", PeerAction::kStartTls},
                       {"USER u", "331 pw\r\n"},
                       {"PASS p", "530 refused\r\n"}},
                      119);
  EXPECT_EQ(received, (std::vector<std::string>{"AUTH TLS", "USER u", "PASS p"}));
}

// PWD replies a server gets wrong on purpose, through DIRIR as a host calls it.
ComPtr<IVKFTP> LoggedInClient(ScriptedFtpPeer& peer) {
  ComPtr<IVKFTP> ftp;
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ftp->put_ClientPort(peer.port());
  ftp->put_TimeOut(3);
  Bstr host(u"127.0.0.1"), user(u"u"), pass(u"p");
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  EXPECT_EQ(rc, 0);
  return ftp;
}

std::vector<PeerStep> LoginThen(std::vector<PeerStep> steps) {
  std::vector<PeerStep> script = kPlainLogin;
  script.insert(script.end(), steps.begin(), steps.end());
  return script;
}

const PeerStep kNoop{"NOOP", "200 OK\r\n"};

TEST_F(HostileServer, PwdWithoutClosingQuoteGivesNoDirectory) {
  ScriptedFtpPeer peer(LoginThen({kNoop, {"PWD", "257 \"/home/u is the directory\r\n"}, kNoop,
                                  {"PWD", "257 \"/home/u is the directory\r\n"}}),
                       {}, kQuiet);
  ComPtr<IVKFTP> ftp = LoggedInClient(peer);
  int rc = -1;
  BSTR dir = SysAllocString(u"untouched");
  ftp->PresentDirectory(&dir, &rc);
  EXPECT_EQ(rc, 138);
  EXPECT_EQ(std::u16string(dir), u"untouched");
  SysFreeString(dir);
  Variant dir2;
  ftp->ChangeToPresentDirectory(dir2.get(), &rc);
  EXPECT_EQ(rc, 138);
  EXPECT_EQ(dir2->vt, VT_BSTR);
  EXPECT_EQ(dir2->bstrVal, nullptr);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// A multi-line 257 whose quote closes on a later line: the folder text holds CR LF. An upload
// into "the current directory" must not turn it into a second command.
TEST_F(HostileServer, PwdFolderSpanningLinesNeverReachesACommandLine) {
  const std::string local = Local("a.txt");
  test::WriteFileBytes(local, "abc");
  ScriptedFtpPeer peer(
      LoginThen({kNoop, {"PWD", "257-\"/pub\r\n257 DELE x\" is the directory\r\n"}}), {}, kQuiet);
  ComPtr<IVKFTP> ftp = LoggedInClient(peer);
  int rc = -1;
  Bstr from(test::Wide(local).c_str()), to(u"");
  ftp->UploadFile(from.get(), to.get(), &rc);
  EXPECT_EQ(rc, 100);
  for (const std::string& line : peer.Received()) {
    EXPECT_NE(line.rfind("DELE", 0), 0u) << "the server's text became a command";
    EXPECT_NE(line.rfind("STOR", 0), 0u) << line;
  }
}

}  // namespace
}  // namespace velkor::detail
