// Pipelined exchanges on the wire, against the scripted peer: a batch answered however its
// replies arrive, a failure at each step of it, a batch answered one reply short, a session
// whose folder is not where it thought, and Pipelining 0.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scripted_dirir.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
using test::Utf16;
namespace steps = test::steps;

const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};
constexpr char kSentData[] = "second file";

const PeerStep kPwdRoot{"PWD", "257 \"/\" is the current directory\r\n"};
const PeerStep kCwdPub{"CWD /pub", "250 Directory successfully changed.\r\n"};
const PeerStep kCwdRoot{"CWD /", "250 Directory successfully changed.\r\n"};

// The first download of the session: its PWD tells the session where it is ("/"), so that the
// second call can send its whole folder check, TYPE and PASV at once.
std::vector<PeerStep> FirstDownload() {
  return steps::Join(
      {{steps::kNoop}, steps::FolderCheck("/pub"), steps::Send("RETR /pub/a", "first")});
}

// The second download's batch, in wire order: NOOP, PWD, CWD /pub, CWD /, TYPE I, `passive`.
std::vector<PeerStep> Batch(const PeerStep& passive = steps::kPasv) {
  return {steps::kNoop, kPwdRoot, kCwdPub, kCwdRoot, steps::kTypeI, passive};
}

// How the peer delivers the batch's replies.
using Delivery = std::function<std::vector<PeerStep>(std::vector<PeerStep>)>;

std::vector<PeerStep> OneByOne(std::vector<PeerStep> batch) { return batch; }

// Nothing until the last line has arrived, then every reply in one write: the client must have
// sent the whole batch without waiting.
std::vector<PeerStep> AllAtOnce(std::vector<PeerStep> batch) {
  std::string all;
  for (PeerStep& step : batch) all += std::exchange(step.reply, "");
  batch.back().reply = all;
  return batch;
}

std::vector<PeerStep> Late(std::vector<PeerStep> batch) {
  batch[0].delayMs = 250;
  batch[2].delayMs = 250;
  return batch;
}

// Each reply cut in two, its second half sent with the next one's first half; one of them
// byte by byte.
std::vector<PeerStep> SplitAcrossReads(std::vector<PeerStep> batch) {
  std::string carried;
  for (std::size_t i = 0; i + 1 < batch.size(); ++i) {
    const std::string reply = batch[i].reply;
    batch[i].reply = carried + reply.substr(0, reply.size() / 2);
    carried = reply.substr(reply.size() / 2);
  }
  batch.back().reply = carried + batch.back().reply;
  batch[2].byteByByte = true;
  return batch;
}

struct DeliveryCase {
  const char* name;
  Delivery delivery;
  int secureFtp = 0;
};

class PipelinedDelivery : public ::testing::TestWithParam<DeliveryCase> {};

// A DIRIR logged in to `peer`, plain or "AUTH TLS".
ComPtr<IVKFTP> LoggedIn(ScriptedFtpPeer& peer, int secureFtp) {
  ComPtr<IVKFTP> ftp;
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ftp->put_ClientPort(peer.port());
  ftp->put_TimeOut(3);
  ftp->put_SecureFTP(secureFtp);
  Bstr host(u"127.0.0.1"), user(u"u"), pass(u"p");
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  EXPECT_EQ(rc, 0);
  return ftp;
}

std::string Transcript(IVKFTP& ftp) {
  Bstr text;
  ftp.get_FTPServerResponse(text.put());
  return std::string(text.View().begin(), text.View().end());
}

int Download(IVKFTP& ftp, const std::string& remote, const std::string& local) {
  Bstr r(Utf16(remote)), l(Utf16(local));
  int rc = -1;
  ftp.DownloadFile(r.get(), l.get(), &rc);
  return rc;
}

std::vector<std::string> Lines(const std::vector<PeerStep>& script) {
  std::vector<std::string> lines;
  for (const PeerStep& s : script) {
    if (!s.expect.empty()) lines.push_back(s.expect);
  }
  return lines;
}

TEST_P(PipelinedDelivery, TakesEachReplyForItsCommand) {
  const DeliveryCase& c = GetParam();
  const bool secure = c.secureFtp != 0;
  if (secure) setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  const PeerStep passive =
      secure ? PeerStep{"PASV ", steps::kPasv.reply, PeerAction::kPassive} : steps::kPasv;
  PeerStep retr{"RETR /pub/b", "150 Opening BINARY mode data connection.\r\n",
                PeerAction::kSendData, kSentData};
  retr.dataTls = secure;
  std::vector<PeerStep> first = FirstDownload();
  if (secure) {
    for (PeerStep& s : first) {
      if (s.expect == "PASV") s = passive;
      if (s.action == PeerAction::kSendData) s.dataTls = true;
    }
  }
  const std::vector<PeerStep> after =
      steps::Join({first, c.delivery(Batch(passive)), {retr, steps::k226}});
  std::vector<PeerStep> login{{"", "220 ready\r\n"}};
  if (secure) login.push_back({"AUTH TLS", "234 go\r\n", PeerAction::kStartTls});
  login.push_back({"USER u", "331 pw\r\n"});
  login.push_back({"PASS p", "230 in\r\n"});
  if (secure) {
    login.push_back({"PBSZ 0", "200 PBSZ=0\r\n"});
    login.push_back({"PROT P", "200 private\r\n"});
  }
  const test::TestPki& pki = test::GetTestPki();
  ScriptedFtpPeer peer(steps::Join({login, after}), {pki.certFile, pki.keyFile}, kQuiet);
  ComPtr<IVKFTP> ftp = LoggedIn(peer, c.secureFtp);
  test::LocalFolder local;

  ASSERT_EQ(Download(*ftp, "/pub/a", local.Path("a")), 0);
  EXPECT_EQ(Download(*ftp, "/pub/b", local.Path("b")), 0);
  EXPECT_EQ(test::ReadFileBytes(local.Path("b")), kSentData);
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  std::vector<std::string> received = peer.Received();
  received.erase(received.begin(), received.begin() + static_cast<long>(Lines(login).size()));
  EXPECT_EQ(received, Lines(after));
  // The transcript is the last exchange's, as when each command waits for its reply.
  EXPECT_EQ(Transcript(*ftp), secure ? ""
                                     : "RETR /pub/b\r\n\r\n150 Opening BINARY mode data "
                                       "connection.\r\n\r\n226 Transfer complete.\r\n\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Replies, PipelinedDelivery,
    ::testing::Values(DeliveryCase{"OneByOne", OneByOne}, DeliveryCase{"AllAtOnce", AllAtOnce},
                      DeliveryCase{"Late", Late},
                      DeliveryCase{"SplitAcrossReads", SplitAcrossReads},
                      DeliveryCase{"AllAtOnceThroughTls", AllAtOnce, 2},
                      // One TLS record per piece, one reply byte by byte.
                      DeliveryCase{"SplitAcrossTlsRecords", SplitAcrossReads, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A failure at each step of the batch: the code of that step, the replies of the rest read and
// dropped, and the next call works.
struct FailureCase {
  const char* name;
  std::size_t failingStep;     // in Batch(); past its end: none of the batch
  std::string reply;           // the failing step's reply
  std::vector<PeerStep> rest;  // what the call sends after the batch
  int result;
  // When set, how FTPServerResponse after the call begins (up to a final "*").
  std::string transcript = {};
};

class PipelinedFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PipelinedFailure, GivesTheStepsCodeAndTheNextCallWorks) {
  const FailureCase& c = GetParam();
  std::vector<PeerStep> batch = Batch();
  if (c.failingStep < batch.size()) batch[c.failingStep].reply = c.reply;
  const bool connectionCheckFails = c.failingStep == 0;
  // After a failed connection check the session is gone: nothing more is sent.
  const std::vector<PeerStep> next = connectionCheckFails
                                         ? std::vector<PeerStep>{}
                                         : std::vector<PeerStep>{steps::kNoop, kPwdRoot};
  const std::vector<PeerStep> script = steps::Join({FirstDownload(), batch, c.rest, next});
  test::ScriptedDirir s(script);
  test::LocalFolder local;
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);

  EXPECT_EQ(Download(s.ftp(), "/pub/b", local.Path("b")), c.result);
  if (!c.transcript.empty()) {
    const std::string start = c.transcript.substr(0, c.transcript.size() - 1);
    EXPECT_EQ(Transcript(s.ftp()).substr(0, start.size()), start);
  }
  Bstr where;
  int rc = -1;
  s->PresentDirectory(where.put(), &rc);
  EXPECT_EQ(rc, connectionCheckFails ? 114 : 0);
  EXPECT_TRUE(s.peer().Completed()) << s.peer().Failure();
  EXPECT_EQ(s.After(), Lines(script));
}

const PeerStep kRetrSent{"RETR /pub/b", "150 Opening BINARY mode data connection.\r\n",
                         PeerAction::kSendData, kSentData};

INSTANTIATE_TEST_SUITE_P(
    EveryStep, PipelinedFailure,
    ::testing::Values(
        FailureCase{"NoopRefused", 0, "421 Timeout.\r\n", {}, 114},
        // No folder to come back to: CWD with nothing after it, as without pipelining, once
        // the CWD back, TYPE and PASV sent for "/" are read; the download then goes on.
        FailureCase{"PwdRefused",
                    1,
                    "550 no\r\n",
                    {{"CWD ", "501 Syntax error.\r\n"},
                     steps::kTypeI,
                     steps::kPasv,
                     kRetrSent,
                     steps::k226},
                    0},
        FailureCase{"FolderMissing",
                    2,
                    "550 Failed to change directory.\r\n",
                    {},
                    112,
                    "CWD /\r\n\r\n250 Directory successfully changed.\r\n\r\n"
                    "TYPE I\r\n\r\n200 Switching to Binary mode.\r\n\r\n"
                    "PASV\r\n\r\n227 Entering Passive Mode (127,0,0,1,*"},
        // A refused CWD back does not fail the check.
        FailureCase{"BackRefused", 3, "550 no\r\n", {kRetrSent, steps::k226}, 0},
        FailureCase{"TypeRefused", 4, "504 no\r\n", {}, 171},
        FailureCase{"PasvRefused", 5, "425 no\r\n", {}, 106},
        FailureCase{"RetrRefused", 6, "", {{"RETR /pub/b", "550 Failed to open file.\r\n"}}, 166}),
    [](const auto& info) { return std::string(info.param.name); });

// A batch answered one reply short: the call ends within TimeOut with the code of the step whose
// reply is missing, and the session is gone (the next call sends nothing).
struct ShortCase {
  const char* name;
  std::size_t silentFrom;  // in Batch(): from this step on the peer answers nothing
  int result;
};

class PipelinedShort : public ::testing::TestWithParam<ShortCase> {};

TEST_P(PipelinedShort, EndsWithinTimeOutAndDropsTheSession) {
  const ShortCase& c = GetParam();
  std::vector<PeerStep> batch = Batch();
  batch.resize(c.silentFrom + 1);
  batch.back() = {batch.back().expect, "", PeerAction::kStaySilent};
  test::ScriptedDirir s(steps::Join({FirstDownload(), batch}));
  test::LocalFolder local;
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);
  s->put_TimeOut(1);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Download(s.ftp(), "/pub/b", local.Path("b")), c.result);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  Bstr where;
  int rc = -1;
  s->PresentDirectory(where.put(), &rc);
  EXPECT_EQ(rc, 114);
  // Every line of the batch went out, and nothing after it.
  const std::vector<std::string> lines = Lines(steps::Join({FirstDownload(), Batch()}));
  EXPECT_EQ(s.After(), lines);
}

INSTANTIATE_TEST_SUITE_P(OneReplyShort, PipelinedShort,
                         ::testing::Values(ShortCase{"CwdBackUnanswered", 3, 145},
                                           ShortCase{"PasvUnanswered", 5, 106}),
                         [](const auto& info) { return std::string(info.param.name); });

// PWD reports another folder than the session knew: the CWD back sent for the old one is read
// and dropped, and the call goes on from the reply, as it does without pipelining.
TEST(PipelinedFolder, AnotherFolderThanKnownIsTakenFromThePwdReply) {
  const PeerStep pwdElsewhere{"PWD", "257 \"/moved\" is the current directory\r\n"};
  const std::vector<PeerStep> script =
      steps::Join({FirstDownload(),
                   {steps::kNoop, pwdElsewhere, kCwdPub, kCwdRoot, steps::kTypeI, steps::kPasv},
                   {{"CWD /moved", "250 Directory successfully changed.\r\n"},
                    steps::kTypeI,
                    steps::kPasv,
                    kRetrSent,
                    steps::k226}});
  test::ScriptedDirir s(script);
  test::LocalFolder local;
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);
  EXPECT_EQ(Download(s.ftp(), "/pub/b", local.Path("b")), 0);
  EXPECT_EQ(test::ReadFileBytes(local.Path("b")), kSentData);
  EXPECT_TRUE(s.peer().Completed()) << s.peer().Failure();
  EXPECT_EQ(s.After(), Lines(script));
}

// A raw command may move the session anywhere (XCWD is CWD's old name): the next folder check
// sends no CWD back before PWD has answered ("CWD /" ahead of the reply would show as a line
// before "CWD /elsewhere").
TEST(PipelinedFolder, ForgottenAfterARawCommand) {
  const std::vector<PeerStep> script =
      steps::Join({FirstDownload(),
                   {steps::kNoop, {"XCWD /elsewhere", "250 Directory successfully changed.\r\n"}},
                   {steps::kNoop,
                    {"PWD", "257 \"/elsewhere\" is the current directory\r\n"},
                    kCwdPub,
                    {"CWD /elsewhere", "250 Directory successfully changed.\r\n"}},
                   {kRetrSent}});
  std::vector<PeerStep> withTransfer = script;
  withTransfer.insert(withTransfer.end() - 1, {steps::kTypeI, steps::kPasv});
  withTransfer.push_back(steps::k226);
  test::ScriptedDirir s(withTransfer);
  test::LocalFolder local;
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);
  Bstr raw(u"XCWD /elsewhere");
  int rc = -1;
  s->ExecuteCommand(raw.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Download(s.ftp(), "/pub/b", local.Path("b")), 0);
  EXPECT_TRUE(s.peer().Completed()) << s.peer().Failure();
  EXPECT_EQ(s.After(), Lines(withTransfer));
}

// A folder removed or renamed may be the one the session is in, or one above it: PWD then
// names it otherwise (vsftpd's "" after RMD of the folder it is in, the new path after RNTO of
// a folder above it), and the next folder check sends its CWD back once PWD has answered.
struct FolderChangeCase {
  const char* name;
  std::function<int(IVKFTP&)> call;
  std::vector<PeerStep> steps;  // the call's, after its NOOP
  std::string pwdAfter;         // what PWD says next
  PeerStep back;                // the next folder check's CWD back
};

class PipelinedFolderChange : public ::testing::TestWithParam<FolderChangeCase> {};

TEST_P(PipelinedFolderChange, IsNotTakenForTheKnownFolder) {
  const FolderChangeCase& c = GetParam();
  const std::string home = "/a/b";
  const std::vector<PeerStep> script =
      steps::Join({{steps::kNoop},
                   steps::FolderCheck("/pub", true, home),
                   steps::Send("RETR /pub/a", "first"),
                   {steps::kNoop},
                   c.steps,
                   {steps::kNoop,
                    {"PWD", "257 \"" + c.pwdAfter + "\" is the current directory\r\n"},
                    kCwdPub,
                    c.back},
                   steps::Send("RETR /pub/b", kSentData)});
  test::ScriptedDirir s(script);
  test::LocalFolder local;
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);
  EXPECT_EQ(c.call(s.ftp()), 0);
  EXPECT_EQ(Download(s.ftp(), "/pub/b", local.Path("b")), 0);
  EXPECT_TRUE(s.peer().Completed()) << s.peer().Failure();
  EXPECT_EQ(s.After(), Lines(script));
}

INSTANTIATE_TEST_SUITE_P(
    RemovedOrRenamed, PipelinedFolderChange,
    ::testing::Values(FolderChangeCase{"RemovedWhileIn",
                                       [](IVKFTP& ftp) {
                                         Bstr folder(u"/a/b");
                                         int rc = -1;
                                         ftp.DeleteRemoteDirectory(folder.get(), &rc);
                                         return rc;
                                       },
                                       {{"RMD /a/b",
                                         "250 Remove directory operation successful.\r\n"}},
                                       "",
                                       {"CWD ", "550 Failed to change directory.\r\n"}},
                      FolderChangeCase{"FolderAboveRenamed",
                                       [](IVKFTP& ftp) {
                                         Bstr from(u"/a"), to(u"/z");
                                         int rc = -1;
                                         ftp.MoveFileFolder(from.get(), to.get(), &rc);
                                         return rc;
                                       },
                                       {{"RNFR /a", "350 Ready for RNTO.\r\n"},
                                        {"RNTO /z", "250 Rename successful.\r\n"}},
                                       "/z/b",
                                       {"CWD /z/b", "250 Directory successfully changed.\r\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

// A passive data connection that cannot be made: an upload never sends its STOR, which would
// empty the remote file before the connection failed (the three servers do so at once), and
// the next call works, with and without Pipelining.
class PassiveConnectRefused : public ::testing::TestWithParam<int> {};

TEST_P(PassiveConnectRefused, UploadSendsNoStoreAndTheNextCallWorks) {
  // Bound, not listening: a connect to its port is refused.
  const int holder = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size), 0);
  const int port = ntohs(address.sin_port);
  const PeerStep deadPasv{"PASV", "227 Entering Passive Mode (127,0,0,1," +
                                      std::to_string(port / 256) + "," +
                                      std::to_string(port % 256) + ").\r\n"};
  const std::vector<PeerStep> script =
      steps::Join({FirstDownload(),
                   {steps::kNoop, kPwdRoot, kCwdPub, kCwdRoot, steps::kTypeI, deadPasv},
                   {steps::kNoop, kPwdRoot}});
  test::ScriptedDirir s(script);
  s->put_Pipelining(GetParam());
  test::LocalFolder local;
  local.Make({"up.txt=new"});
  ASSERT_EQ(Download(s.ftp(), "/pub/a", local.Path("a")), 0);
  Bstr from(Utf16(local.Path("up.txt"))), to(u"/pub\\b");
  int rc = -1;
  s->UploadFile(from.get(), to.get(), &rc);
  EXPECT_EQ(rc, 106);
  Bstr where;
  s->PresentDirectory(where.put(), &rc);
  EXPECT_EQ(rc, 0);
  ::close(holder);
  EXPECT_TRUE(s.peer().Completed()) << s.peer().Failure();
  EXPECT_EQ(s.After(), Lines(script));
}

INSTANTIATE_TEST_SUITE_P(Pipelining, PassiveConnectRefused, ::testing::Values(0, 1));

// Pipelining 0 sends each command only once the reply to the one before is in: a peer that
// answers only once it has the whole batch never hears more than the NOOP.
// Any value but 1 counts as off.
class PipeliningOff : public ::testing::TestWithParam<int> {};

TEST_P(PipeliningOff, SendsOneCommandAtATime) {
  // The peer gives up on the rest of the batch after a second, not the usual ten.
  test::PeerOptions options = kQuiet;
  options.timeout = std::chrono::milliseconds(1000);
  ScriptedFtpPeer peer(
      steps::Join({{{"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}},
                   FirstDownload(),
                   AllAtOnce(Batch())}),
      {}, options);
  ComPtr<IVKFTP> ftp = LoggedIn(peer, 0);
  test::LocalFolder local;
  ASSERT_EQ(Download(*ftp, "/pub/a", local.Path("a")), 0);
  ftp->put_Pipelining(GetParam());
  ftp->put_TimeOut(1);
  EXPECT_EQ(Download(*ftp, "/pub/b", local.Path("b")), 114);
  std::vector<std::string> lines = {"USER u", "PASS p"};
  for (const std::string& line : Lines(FirstDownload())) lines.push_back(line);
  lines.push_back("NOOP");
  EXPECT_EQ(peer.Received(), lines);
}

INSTANTIATE_TEST_SUITE_P(Values, PipeliningOff, ::testing::Values(0, 2));

// Each command, or batch of them, leaves in its own write: no wait for the next to merge with.
// Plain and through TLS.
class ControlConnection : public ::testing::TestWithParam<int> {};

TEST_P(ControlConnection, SetsNoDelay) {
  const int secureFtp = GetParam();
  std::vector<PeerStep> login{{"", "220 ready\r\n"}};
  if (secureFtp != 0) login.push_back({"AUTH TLS", "234 go\r\n", PeerAction::kStartTls});
  login.push_back({"USER u", "331 pw\r\n"});
  login.push_back({"PASS p", "230 in\r\n"});
  if (secureFtp != 0) {
    login.push_back({"PBSZ 0", "200 PBSZ=0\r\n"});
    login.push_back({"PROT P", "200 private\r\n"});
  }
  const test::TestPki& pki = test::GetTestPki();
  setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  ScriptedFtpPeer peer(login, {pki.certFile, pki.keyFile}, kQuiet);
  detail::FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 3;
  engine.settings.SecureFTP = secureFtp;
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  int noDelay = 0;
  socklen_t size = sizeof noDelay;
  ASSERT_EQ(::getsockopt(engine.controlFd(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
  EXPECT_NE(noDelay, 0);
}

INSTANTIATE_TEST_SUITE_P(PlainAndTls, ControlConnection, ::testing::Values(0, 2));

}  // namespace
}  // namespace velkor
