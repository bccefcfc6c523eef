// The data-channel sequence on the wire, against the scripted peer: what each transfer sends,
// what it makes of each reply, what it leaves on disk, and that it leaves no descriptor behind.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "platform/socket.h"
#include "support/fifo_guard.h"
#include "support/scripted_dirir.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
namespace fs = std::filesystem;

// The engine keeps its control connection open: the peer stops recording after a short silence.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

const std::vector<PeerStep> kPlainLogin{
    {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};

// "AUTH TLS" with private data connections.
const std::vector<PeerStep> kSecureLogin{
    {"", "220 ready\r\n"},
    {"AUTH TLS", "234 AUTH TLS OK.\r\n", PeerAction::kStartTls},
    {"USER u", "331 pw\r\n"},
    {"PASS p", "230 in\r\n"},
    {"PBSZ 0", "200 PBSZ=0\r\n"},
    {"PROT P", "200 Data protection level set to private\r\n"}};

const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
const PeerStep kPasv{"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive};
const PeerStep kPasvSpace{"PASV ", "227 Entering Passive Mode ({pasv}).\r\n",
                          PeerAction::kPassive};  // a secure session's form
const PeerStep kPort{"PORT *", "200 PORT command successful.\r\n"};
const PeerStep k226{"", "226 Transfer complete.\r\n"};

PeerStep Send(const std::string& command, const std::string& data) {
  return {command, "150 Opening BINARY mode data connection.\r\n", PeerAction::kSendData, data};
}
PeerStep Receive(const std::string& command) {
  return {command, "150 Ok to send data.\r\n", PeerAction::kReceiveData};
}

int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

std::optional<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string Pattern(std::size_t size) {
  std::string text(size, '\0');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return text;
}

// A folder of its own per test for the local files.
class DataWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-data-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string Local(const std::string& name) const { return (fs::path(folder_) / name).string(); }

  // The script's lines after the login, as the peer must receive them.
  static std::vector<std::string> Expected(const std::vector<PeerStep>& steps) {
    std::vector<std::string> lines;
    for (const PeerStep& s : steps) {
      if (!s.expect.empty()) lines.push_back(s.expect);
    }
    return lines;
  }
  static std::vector<std::string> AfterLogin(std::vector<std::string> received) {
    received.erase(received.begin(), received.begin() + std::min<std::size_t>(2, received.size()));
    return received;
  }

  // A scripted peer that logs the engine in and then runs `steps`, and the engine logged in.
  struct PlainSession {
    explicit PlainSession(const std::vector<PeerStep>& steps) : peer(Script(steps), {}, kQuiet) {
      engine.settings.ClientPort = peer.port();
      engine.settings.TimeOut = 5;
      loggedIn = engine.OpenSession("127.0.0.1", "u", "p") == 0;
    }
    static std::vector<PeerStep> Script(const std::vector<PeerStep>& steps) {
      std::vector<PeerStep> script = kPlainLogin;
      script.insert(script.end(), steps.begin(), steps.end());
      return script;
    }
    ScriptedFtpPeer peer;
    FtpEngine engine;
    bool loggedIn = false;
  };

  std::string folder_;
};

// One transfer in a plain session: its script after the login, the call, and what must follow.
struct WireCase {
  const char* name;
  std::vector<PeerStep> steps;
  std::function<int(FtpEngine&, const std::string& local)> call;
  int result;
  std::optional<std::string> localBefore{};  // the local file before the call (none: missing)
  std::optional<std::string> localAfter{};   // the local file after (none: must not exist)
  std::string uploaded{};                    // bytes the peer must have received
  bool loggedInAfter = true;
  int32_t mode = 1;
  int32_t type = 1;
  int32_t packetSize = 8192;
  int32_t packetSizeAfter = -1;  // -1: unchanged
};

// Lines as the peer matched them: an expected line ending in "*" matches by prefix.
bool SameLines(const std::vector<std::string>& received, const std::vector<std::string>& expected) {
  if (received.size() != expected.size()) return false;
  for (std::size_t i = 0; i < received.size(); ++i) {
    const std::string& e = expected[i];
    const bool prefix = !e.empty() && e.back() == '*';
    if (prefix ? received[i].rfind(e.substr(0, e.size() - 1), 0) != 0 : received[i] != e) {
      return false;
    }
  }
  return true;
}

std::string CaseName(const ::testing::TestParamInfo<WireCase>& info) { return info.param.name; }

class DataWireCases : public DataWire, public ::testing::WithParamInterface<WireCase> {};

TEST_P(DataWireCases, SendAndEndAsScripted) {
  const WireCase& c = GetParam();
  const std::string local = Local("file.bin");
  if (c.localBefore) WriteFile(local, *c.localBefore);
  const int descriptorsBefore = OpenDescriptors();
  {
    PlainSession session(c.steps);
    ASSERT_TRUE(session.loggedIn);
    FtpEngine& engine = session.engine;
    ScriptedFtpPeer& peer = session.peer;
    engine.settings.Mode = c.mode;
    engine.settings.Type = c.type;
    engine.settings.PacketSize = c.packetSize;

    EXPECT_EQ(c.call(engine, local), c.result);
    EXPECT_EQ(engine.loggedIn(), c.loggedInAfter);
    EXPECT_EQ(engine.settings.PacketSize, c.packetSizeAfter < 0 ? c.packetSize : c.packetSizeAfter);
    EXPECT_TRUE(SameLines(AfterLogin(peer.Received()), Expected(c.steps)))
        << ::testing::PrintToString(peer.Received());
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
    EXPECT_EQ(peer.ReceivedData(), c.uploaded);
    if (c.mode == 0) {
      EXPECT_EQ(peer.lastPortArgument().rfind("127,0,0,1,", 0), 0u) << peer.lastPortArgument();
    }
  }
  EXPECT_EQ(ReadFile(local), c.localAfter);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a descriptor outlived the transfer";
}

int Retrieve(FtpEngine& e, const std::string& local) { return e.RetrieveFile("f", local); }
int ResumeRetrieve(FtpEngine& e, const std::string& local) {
  return e.ResumeRetrieveFile("f", local);
}
int Store(FtpEngine& e, const std::string& local) { return e.StoreFile(local, "f"); }
int Append(FtpEngine& e, const std::string& local) { return e.AppendToFile(local, "f"); }
int StoreUnique(FtpEngine& e, const std::string& local) { return e.StoreUniqueFile(local, "/in"); }
int ResumeStore(FtpEngine& e, const std::string& local) { return e.ResumeStoreFile(local, "f"); }
int StoreAbc(FtpEngine& e, const std::string&) { return e.StoreText("f", "abc"); }
// A download whose local file cannot be made once the server has agreed to send, then a NOOP:
// the NOOP must get its own answer, not the transfer's final reply.
int RetrieveNowhereThenNoop(FtpEngine& e, const std::string& local) {
  // A name longer than a local folder can hold: refused only when the file is made.
  const int rc = e.RetrieveFile("f", local + std::string(300, 'n'));
  return e.Exchange("NOOP") == 200 ? rc : -1;
}

const std::string kOld = "old contents";
const std::string kBig = Pattern(8 << 20);  // more than socket buffers hold: a reset is seen

INSTANTIATE_TEST_SUITE_P(
    Sequence, DataWireCases,
    ::testing::ValuesIn(std::vector<WireCase>{
        // Settings are checked before anything is sent.
        {"Mode2", {}, Retrieve, 155, kOld, kOld, "", true, 2},
        {"Type5", {}, Retrieve, 156, kOld, kOld, "", true, 1, 5},
        {"Mode2Upload", {}, Store, 155, kOld, kOld, "", true, 2},
        {"Type5Text", {}, StoreAbc, 156, std::nullopt, std::nullopt, "", true, 1, 5},
        {"Type5ResumeStore", {}, ResumeStore, 156, kOld, kOld, "", true, 1, 5},

        // Downloads, passive and active.
        {"Retrieve", {kTypeI, kPasv, Send("RETR f", "hello"), k226}, Retrieve, 0, kOld, "hello"},
        // The final reply comes late, after the failed local file: it is still read by the
        // download (109), so the NOOP after it is answered with its own 200.
        {"RetrieveLocalFileFailsFinalReplyLate",
         {kTypeI, kPasv, Send("RETR f", ""),
          {"", "426 Connection closed; transfer aborted.\r\n", PeerAction::kNone, "", false, 300},
          {"NOOP", "200 NOOP ok.\r\n"}},
         RetrieveNowhereThenNoop, 109},
        {"RetrieveActive", {kTypeI, kPort, Send("RETR f", "hello"), k226}, Retrieve, 0,
         std::nullopt, "hello", "", true, 0},
        {"RetrieveAscii",
         {{"TYPE A", "200 Switching to ASCII mode.\r\n"}, kPasv, Send("RETR f", "a\r\nb\r\n"), k226},
         Retrieve, 0, std::nullopt, "a\r\nb\r\n", "", true, 1, 0},
        {"RetrieveLarge", {kTypeI, kPasv, Send("RETR f", kBig), k226}, Retrieve, 0, std::nullopt,
         kBig},
        {"RetrieveBlocksOf4", {kTypeI, kPasv, Send("RETR f", "abcdefghij"), k226}, Retrieve, 0,
         std::nullopt, "abcdefghij", "", true, 1, 1, 4},
        // PacketSize below 1: the default block moves the data; the setting keeps its value.
        {"RetrievePacketSize0", {kTypeI, kPasv, Send("RETR f", "abc"), k226}, Retrieve, 0,
         std::nullopt, "abc", "", true, 1, 1, 0},
        {"RetrievePacketSize0Final451",
         {kTypeI, kPasv, Send("RETR f", "abc"), {"", "451 aborted\r\n"}}, Retrieve, 108,
         std::nullopt, "abc", "", true, 1, 1, 0},
        {"RetrievePacketSizeNegative", {kTypeI, kPasv, Send("RETR f", "abc"), k226}, Retrieve, 0,
         std::nullopt, "abc", "", true, 1, 1, -5},
        {"AppendPacketSize0", {kTypeI, kPasv, Receive("APPE f"), k226}, Append, 0, "tail",
         "tail", "tail", true, 1, 1, 0},
        {"ResumeStorePacketSizeNegative",
         {{"SIZE f", "213 2\r\n"}, kTypeI, kPasv, {"REST 2", "350 ok\r\n"}, Receive("STOR f"),
          k226},
         ResumeStore, 0, "tail", "tail", "il", true, 1, 1, -5},

        // The 227 reply: its address is not followed, only its port.
        {"PasvOddText",
         {kTypeI, {"PASV", "227 =({pasv}) go\r\n", PeerAction::kPassive}, Send("RETR f", "x"),
          k226},
         Retrieve, 0, std::nullopt, "x"},
        {"PasvMultiLine",
         {kTypeI, {"PASV", "227-Passive\r\n227 ok ({pasv})\r\n", PeerAction::kPassive},
          Send("RETR f", "x"), k226},
         Retrieve, 0, std::nullopt, "x"},
        {"PasvForeignAddressIgnored",
         {kTypeI,
          {"PASV", "227 Entering Passive Mode ({pasv})\r\n", PeerAction::kPassive, "127.0.0.2"},
          Send("RETR f", "x"), k226},
         Retrieve, 0, std::nullopt, "x"},
        {"PasvWithoutParentheses",
         {kTypeI, {"PASV", "227 Entering Passive Mode {pasv}\r\n", PeerAction::kPassive}},
         Retrieve, 110, kOld, kOld},
        {"PasvRefused", {kTypeI, {"PASV", "425 no\r\n"}}, Retrieve, 106, kOld, kOld},
        {"PasvPortZero", {kTypeI, {"PASV", "227 (127,0,0,1,0,0)\r\n"}}, Retrieve, 106, kOld, kOld},
        // PASV went out with TYPE: its reply is read and dropped.
        {"TypeRefused", {{"TYPE I", "504 no\r\n"}, test::steps::Unused({"PASV"})[0]}, Retrieve,
         171, kOld, kOld},
        {"PortRefused", {kTypeI, {"PORT *", "500 Illegal PORT command.\r\n"}}, Retrieve, 172, kOld,
         kOld, "", true, 0},

        // A refused transfer command: its mapped code, the local file as it was.
        {"RetrRefused", {kTypeI, kPasv, {"RETR f", "550 Failed to open file.\r\n"}}, Retrieve, 166,
         kOld, kOld},
        {"RetrRefusedActive", {kTypeI, kPort, {"RETR f", "550 Failed to open file.\r\n"}},
         Retrieve, 166, kOld, kOld, "", true, 0},
        {"StorRefused", {kTypeI, kPasv, {"STOR f", "553 Could not create file.\r\n"}}, Store, 169,
         kOld, kOld},
        {"StorRefusedActive", {kTypeI, kPort, {"STOR f", "452 full\r\n"}}, Store, 163, kOld, kOld,
         "", true, 0},
        // A positive reply where the transfer needed 150/125 (or REST 350) did not start it.
        {"RetrAnswered226", {kTypeI, kPasv, {"RETR f", "226 Transfer complete.\r\n"}}, Retrieve,
         170, std::nullopt, std::nullopt},
        {"StorAnswered250", {kTypeI, kPasv, {"STOR f", "250 stored\r\n"}}, Store, 170, "abc",
         "abc"},
        {"RestAnswered200", {kTypeI, kPasv, {"REST 3", "200 ok\r\n"}}, ResumeRetrieve, 170, "abc",
         "abc"},
        // A target in a local folder that is not there: refused before anything is sent.
        {"RetrieveIntoMissingFolder", {},
         [](FtpEngine& e, const std::string& local) {
           return e.RetrieveFile("f", local + ".d/none/x");
         },
         109, std::nullopt, std::nullopt},

        // The data connection breaks, or the server ends badly.
        {"RetrieveFinal426", {kTypeI, kPasv, Send("RETR f", "abc"), {"", "426 broken\r\n"}},
         Retrieve, 108, std::nullopt, "abc"},
        {"StoreReset",
         {kTypeI, kPasv, {"STOR f", "150 go\r\n", PeerAction::kResetData}}, Store, 115, kBig, kBig,
         "", false},
        {"StoreFinal426", {kTypeI, kPasv, Receive("STOR f"), {"", "426 broken\r\n"}}, Store, 108,
         "abc", "abc", "abc"},

        // Uploads.
        {"Store", {kTypeI, kPasv, Receive("STOR f"), k226}, Store, 0, "hello", "hello", "hello"},
        {"StoreActive", {kTypeI, kPort, Receive("STOR f"), k226}, Store, 0, kBig, kBig, kBig, true,
         0},
        {"StoreEmpty", {kTypeI, kPasv, Receive("STOR f"), k226}, Store, 0, "", "", ""},
        {"StoreMissingLocal", {}, Store, 103, std::nullopt, std::nullopt},
        {"StoreRaisesPacketSizeTo10", {kTypeI, kPasv, Receive("STOR f"), k226}, Store, 0,
         "0123456789abcdefghijk", "0123456789abcdefghijk", "0123456789abcdefghijk", true, 1, 1,
         4, 10},
        {"AppendKeepsPacketSize4", {kTypeI, kPasv, Receive("APPE f"), k226}, Append, 0, "tail",
         "tail", "tail", true, 1, 1, 4},
        {"StoreUniquePlainSendsNoName",
         {kTypeI, kPasv, {"CWD /in", "550 no such folder\r\n"}, Receive("STOU"),
          {"", "226 Transfer complete.\r\n"}},
         StoreUnique, 0, "u", "u", "u"},
        {"StoreTextAbc", {kTypeI, kPasv, Receive("STOR f"), k226}, StoreAbc, 0, std::nullopt,
         std::nullopt, "abc", true, 1, 1, 8192, 3},
        {"StoreTextAbcActive", {kTypeI, kPort, Receive("STOR f"), k226}, StoreAbc, 0,
         std::nullopt, std::nullopt, "abc", true, 0, 1, 8192, 3},

        // Resumed transfers.
        {"ResumeRetrieve",
         {kTypeI, kPasv, {"REST 1000", "350 Restart position accepted (1000).\r\n"},
          Send("RETR f", "tail"), k226},
         ResumeRetrieve, 0, Pattern(1000), Pattern(1000) + "tail"},
        {"ResumeRetrieveRestRefused", {kTypeI, kPasv, {"REST 3", "502 not implemented\r\n"}},
         ResumeRetrieve, 122, "abc", "abc"},
        {"ResumeRetrieveMissingLocal", {}, ResumeRetrieve, 140, std::nullopt, std::nullopt},
        {"ResumeStoreNothingNew", {{"SIZE f", "213 500\r\n"}}, ResumeStore, 108, Pattern(500),
         Pattern(500), "", true, 1, 1, 4},
        {"ResumeStoreTail",
         {{"SIZE f", "213 500\r\n"}, kTypeI, kPasv, {"REST 500", "350 ok\r\n"}, Receive("STOR f"),
          k226},
         ResumeStore, 0, Pattern(800), Pattern(800), Pattern(800).substr(500), true, 1, 1, 4},
        {"ResumeStoreRemoteUnknown", {{"SIZE f", "550 Could not get file size.\r\n"}},
         ResumeStore, 140, "abc", "abc"},
        {"ResumeStoreRestRefused",
         {{"SIZE f", "213 1\r\n"}, kTypeI, kPasv, {"REST 1", "500 no\r\n"}}, ResumeStore, 120,
         "abc", "abc"},
    }),
    CaseName);

// A reset download keeps what arrived before the reset.
TEST_F(DataWire, ResetDownloadKeepsThePartialFile) {
  const std::string local = Local("partial.bin");
  PlainSession session({kTypeI, kPasv, {"RETR f", "150 here\r\n", PeerAction::kResetData, kBig}});
  ASSERT_TRUE(session.loggedIn);
  FtpEngine& engine = session.engine;
  EXPECT_EQ(engine.RetrieveFile("f", local), 115);
  EXPECT_FALSE(engine.loggedIn());
  std::optional<std::string> kept = ReadFile(local);
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(*kept, kBig.substr(0, kept->size()));
}

// Local files are regular files or nothing: a FIFO (which blocks an open until its other end is
// opened) or a device at the path fails that operation's local-file check at once.
TEST_F(DataWire, LocalPathsThatAreNoRegularFilesNeverBlock) {
  struct Row {
    const char* name;
    std::function<int(FtpEngine&, const std::string& local)> call;
    int result;
    bool device = false;  // /dev/null instead of the FIFO
  };
  const std::vector<Row> rows{
      {"StoreFifo", Store, 103},
      {"AppendFifo", Append, 103},
      {"StoreUniqueFifo", StoreUnique, 103},
      {"StoreDevice", Store, 103, true},
      {"RetrieveOntoFifo", Retrieve, 109},
      {"RetrieveOntoDevice", Retrieve, 109, true},
      {"ResumeRetrieveOntoFifo", ResumeRetrieve, 140},
      {"ListingAppendedToFifo",
       [](FtpEngine& e, const std::string& local) { return e.ListToFile("LIST", "/", local, 'A'); },
       128},
      {"ListingWrittenToFifo",
       [](FtpEngine& e, const std::string& local) { return e.ListToFile("LIST", "/", local, 'W'); },
       109},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    test::FifoGuard fifo(Local("pipe"));
    ASSERT_TRUE(fifo.made());
    PlainSession session({});
    ASSERT_TRUE(session.loggedIn);
    EXPECT_EQ(r.call(session.engine, r.device ? "/dev/null" : fifo.path()), r.result);
    EXPECT_FALSE(fifo.rescued()) << "the call waited on the FIFO";
    // Refused before anything is sent.
    EXPECT_EQ(AfterLogin(session.peer.Received()), std::vector<std::string>{});
  }
}

// A server that stops moving data: each data wait ends at the TimeOut with its step's code, and
// nothing of the operation is left open.
TEST_F(DataWire, StalledDataEndsAtTheTimeOut) {
  const std::string upload = Local("up.bin");
  WriteFile(upload, Pattern(std::size_t{64} << 20));  // far more than socket buffers hold
  auto retrieve = [&](FtpEngine& e) { return e.RetrieveFile("f", Local("down.bin")); };
  auto store = [&](FtpEngine& e) { return e.StoreFile(upload, "f"); };
  struct Stall {
    const char* name;
    PeerStep transfer;
    std::function<int(FtpEngine&)> call;
    int32_t mode;
    int result;
    bool loggedInAfter;
  };
  const Stall stalls[] = {
      {"download that never sends", {"RETR f", "150 here\r\n", PeerAction::kHoldData}, retrieve,
       1, 115, false},
      {"upload that is never read", {"STOR f", "150 go\r\n", PeerAction::kHoldData}, store, 1,
       115, false},
      {"active server that never connects", {"RETR f", "150 here\r\n"}, retrieve, 0, 157, true},
  };
  for (const Stall& stall : stalls) {
    SCOPED_TRACE(stall.name);
    const int descriptorsBefore = OpenDescriptors();
    {
      std::vector<PeerStep> script = kPlainLogin;
      script.push_back(kTypeI);
      script.push_back(stall.mode == 1 ? kPasv : kPort);
      script.push_back(stall.transfer);
      ScriptedFtpPeer peer(script, {}, kQuiet);
      FtpEngine engine;
      engine.settings.ClientPort = peer.port();
      engine.settings.TimeOut = 1;
      engine.settings.Mode = stall.mode;
      ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
      EXPECT_EQ(stall.call(engine), stall.result);
      EXPECT_EQ(engine.loggedIn(), stall.loggedInAfter);
    }
    EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a descriptor outlived the transfer";
  }
}

// A passive port whose listener takes no more connections: the connect hangs, and ends at the
// TimeOut with 106.
TEST_F(DataWire, PassiveConnectThatHangsEndsAtTheTimeOut) {
  Socket full = Socket::CreateTcp();
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(full.fd(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(full.fd(), 0), 0);
  const int port = PortOf(*LocalAddress(full.fd()));
  // Fill the accept queue; the kernel then drops every further connection attempt unanswered.
  std::vector<Socket> queued;
  for (int i = 0; i < 2; ++i) {
    queued.push_back(Socket::CreateTcp());
    ConnectWithin(queued.back().fd(), *LocalAddress(full.fd()),
                  Deadline::In(std::chrono::milliseconds(200)));
  }
  const std::string pasv = "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) +
                           "," + std::to_string(port % 256) + ").\r\n";
  std::vector<PeerStep> script = kPlainLogin;
  script.push_back(kTypeI);
  script.push_back({"PASV", pasv});
  const int descriptorsBefore = OpenDescriptors();
  {
    ScriptedFtpPeer peer(script, {}, kQuiet);
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 1;
    ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
    EXPECT_EQ(engine.RetrieveFile("f", Local("down.bin")), 106);
    EXPECT_FALSE(fs::exists(Local("down.bin")));
  }
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore);
}

TEST_F(DataWire, SizeQueries) {
  std::vector<PeerStep> script = kPlainLogin;
  script.insert(script.end(), {
                                  {"SIZE big", "213 5000000000\r\n"},
                                  {"SIZE gone", "550 Could not get file size.\r\n"},
                                  {"TYPE I", "200 ok\r\n"},
                                  {"SIZE f", "213 1234\r\n"},
                                  {"TYPE A", "200 ok\r\n"},
                                  {"SIZE g", "550 SIZE not allowed in ASCII mode\r\n"},
                              });
  ScriptedFtpPeer peer(script, {}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  EXPECT_EQ(engine.QueryRemoteSize("big"), 5000000000LL);  // past 32 bits
  EXPECT_EQ(engine.QueryRemoteSize("gone"), -1);
  EXPECT_EQ(engine.QueryRemoteSizeText("f"), " 1234\r\n");  // unconverted; the caller reads it
  engine.settings.Type = 0;
  EXPECT_EQ(engine.QueryRemoteSizeText("g"), "");
  engine.settings.Mode = 3;
  EXPECT_EQ(engine.QueryRemoteSizeText("f"), "");  // nothing sent
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  EXPECT_EQ(peer.Received().size(), 2u + 6u);
}

// A secure session: "PASV " with its space (but not for the text upload), TLS on every data
// connection resuming the control session, STOU with the local name, and a failed data handshake
// that leaves the session able to try again.
TEST_F(DataWire, SecureSessionDataConnections) {
  const test::TestPki& pki = test::GetTestPki();
  setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  const std::string local = Local("up.txt");
  WriteFile(local, "secret data");
  auto tlsSend = [](const std::string& command, const std::string& data) {
    return PeerStep{command, "150 here\r\n", PeerAction::kSendData, data, true};
  };
  auto tlsReceive = [](const std::string& command) {
    return PeerStep{command, "150 go\r\n", PeerAction::kReceiveData, "", true};
  };
  std::vector<PeerStep> script = kSecureLogin;
  script.insert(script.end(), {
      kTypeI, kPasvSpace, tlsSend("RETR f", "over tls"), k226,
      // Not TLS on the data connection: the client's handshake fails.
      kTypeI, kPasvSpace, Send("RETR f", "not a TLS record at all, just bytes\r\n"),
      kTypeI, kPasv, tlsReceive("STOR note"), k226,
      kTypeI, kPasvSpace, {"CWD /in", "250 ok\r\n"}, tlsReceive("STOU up.txt"), k226,
      kTypeI, kPort, tlsSend("RETR f", "active tls"), k226,
  });
  ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  engine.settings.SecureFTP = 2;
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);

  EXPECT_EQ(engine.RetrieveFile("f", Local("a.bin")), 0);
  EXPECT_EQ(ReadFile(Local("a.bin")), "over tls");
  EXPECT_EQ(engine.RetrieveFile("f", Local("b.bin")), 110);
  EXPECT_TRUE(engine.loggedIn());
  EXPECT_EQ(engine.StoreText("note", "abc"), 0);
  engine.settings.PacketSize = 4;
  EXPECT_EQ(engine.StoreUniqueFile(local, "/in"), 0);
  EXPECT_EQ(engine.settings.PacketSize, 10);  // raised in a secure session
  engine.settings.Mode = 0;
  EXPECT_EQ(engine.RetrieveFile("f", Local("c.bin")), 0);
  EXPECT_EQ(ReadFile(Local("c.bin")), "active tls");

  EXPECT_TRUE(peer.Completed()) << peer.Failure();
  EXPECT_EQ(peer.ReceivedData(), "abcsecret data");
  EXPECT_TRUE(peer.dataResumedSession());
}

// The data peer must prove the login host's name with a trusted chain, like the control peer:
// a data connection that presents another certificate ends with 110 before any byte is taken.
TEST_F(DataWire, SecureDataCertificateIsChecked) {
  const test::TestPki& pki = test::GetTestPki();
  setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  struct Presented {
    const char* name;
    std::string cert, key;
  };
  const Presented presented[] = {
      {"certificate for another name", pki.otherNameCertFile, pki.otherNameKeyFile},
      {"self-signed certificate", pki.selfSignedCertFile, pki.selfSignedKeyFile},
  };
  for (const Presented& p : presented) {
    SCOPED_TRACE(p.name);
    std::vector<PeerStep> script = kSecureLogin;
    script.insert(script.end(), {kTypeI, kPasvSpace,
                                 {"RETR f", "150 here\r\n", PeerAction::kSendData,
                                  "must not arrive", true}});
    ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile, p.cert, p.key}, kQuiet);
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 5;
    engine.settings.SecureFTP = 2;
    ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
    EXPECT_EQ(engine.RetrieveFile("f", Local("f.bin")), 110);
    EXPECT_FALSE(fs::exists(Local("f.bin")));
  }
}

}  // namespace
}  // namespace velkor::detail
