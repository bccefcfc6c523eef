// Listings and the local folder walk on the wire, against the scripted peer: the PWD / CWD around
// each listing, the name-list pattern, the local file's modes, and what each reply ends with.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"
#include "support/scripted_dirir.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::detail {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
namespace fs = std::filesystem;

// The engine still holds its control connection when a case asks what the peer received, so the
// peer treats 150 ms of silence as the end of the talk.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

// An empty first string is a step the peer sends without waiting for a command, here the greeting.
// These steps go in front of each plain script, so the first two commands received are USER and
// PASS, and the tests drop those two before comparing.
const std::vector<PeerStep> kPlainLogin{
    {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};

const PeerStep kTypeI{"TYPE I", "200 Switching to Binary mode.\r\n"};
const PeerStep kPasv{"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive};
// The port number in the command changes from run to run, so the step takes any argument, and the
// test body below treats this exact string as a special case.
const PeerStep kPort{"PORT *", "200 PORT command successful.\r\n"};
// The quoted path matters: the engine has to return to it after the listing, so it must stay the
// same as the path in kCwdBack.
const PeerStep kPwd{"PWD", "257 \"/home\" is the current directory\r\n"};
const PeerStep kCwdPub{"CWD /pub", "250 Directory successfully changed.\r\n"};
const PeerStep kCwdBack{"CWD /home", "250 Directory successfully changed.\r\n"};
// The closing reply follows the data and answers no new command, so its expected command is empty
// and it adds nothing to the list of commands a case compares.
const PeerStep k226{"", "226 Directory send OK.\r\n"};

// Covers the command, the 150 and the data, but not the final reply. That stays a separate step so
// that a case can put a 451 or 426 where k226 would be.
PeerStep Listing(const std::string& command, const std::string& data) {
  return {command, "150 Here comes the directory listing.\r\n", PeerAction::kSendData, data};
}

// Cases compare these bytes exactly as sent, so nothing may trim or rewrite them on the way. One
// name holds a space, and the second date has a year where the first has a time.
const std::string kList =
    "drwxr-xr-x    2 ftp      ftp          4096 Jan 15 10:30 my dir\r\n"
    "-rw-r--r--    1 ftp      ftp            12 Jan 15  2004 notes.txt\r\n";

// Walking the folder opens a descriptor of its own, which is counted too. Two calls carry the same
// extra one, so only the difference between them means anything.
int OpenDescriptors() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

// Keeps a missing file apart from an empty one: nullopt means no file was made, while an empty
// string means it was made and got no bytes.
std::optional<std::string> FileAt(const std::string& path) {
  if (!fs::exists(path)) return std::nullopt;
  return test::ReadFileBytes(path);
}

// One scripted exchange and what it must leave behind. The fields after result have defaults, and
// since the table fills them by position, a case that sets a late one must also spell out those
// before it.
struct ListingCase {
  const char* name;
  std::vector<PeerStep> steps;  // after the login
  // The call; a text listing reports its text through `text`.
  std::function<int(FtpEngine&, const std::string& local, std::string* text)> call;
  // The engine's own code, not the server's reply number: 0 is success, and a 550 from the server,
  // for instance, shows up here as 166.
  int result;
  // nullopt starts the case without a local file; a value is written to the file before the engine
  // is made.
  std::optional<std::string> localBefore{};
  std::optional<std::string> localAfter{};  // nullopt: no file
  std::string text{};
  // 1 makes the engine ask with PASV and 0 with PORT, so a case that sets 0 needs kPort in its
  // steps instead of kPasv.
  int32_t mode = 1;
  // True where the name-list pattern must still be waiting after the call, as when the server
  // refuses the NLST that carried it.
  bool patternSetAfter = false;
};

// GoogleTest builds the test's name from this, so case names must be unique and use only letters,
// digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<ListingCase>& info) { return info.param.name; }

// Gives each case a new temporary folder, so the local file begins exactly as localBefore says and
// no case sees another's output.
class ListingWire : public ::testing::TestWithParam<ListingCase> {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name over the six X characters in place, so the template has to be
    // a string that can be changed.
    std::string templ = (fs::temp_directory_path() / "velkor-list-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

// Runs one table row: prepare the local file, log in, make the call, then compare the commands
// sent, the engine's state, the file and the number of open descriptors.
TEST_P(ListingWire, SendsAndEndsAsScripted) {
  const ListingCase& c = GetParam();
  const std::string local = folder_ + "/listing.txt";
  if (c.localBefore) test::WriteFileBytes(local, *c.localBefore);
  // Counted before the peer and the engine exist. The inner block destroys both before the second
  // count, so a difference at the end is a descriptor that was left open.
  const int descriptorsBefore = OpenDescriptors();
  {
    std::vector<PeerStep> script = kPlainLogin;
    script.insert(script.end(), c.steps.begin(), c.steps.end());
    ScriptedFtpPeer peer(script, {}, kQuiet);
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 5;
    // A failed login stops the case here, since the listing's results would mean nothing without a
    // session.
    ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
    engine.settings.Mode = c.mode;
    // A marker that no listing produces. File cases leave it alone and skip the text comparison; a
    // call that writes the text, even to empty, is compared with the case's text.
    std::string text = "untouched";
    EXPECT_EQ(c.call(engine, local, &text), c.result);
    if (text != "untouched") {
      EXPECT_EQ(text, c.text);
    }
    EXPECT_TRUE(engine.loggedIn());  // a listing never ends the session
    EXPECT_EQ(engine.nameListPatternSet(), c.patternSetAfter);
    std::vector<std::string> expected;
    for (const PeerStep& s : c.steps) {
      // Steps without a command are the peer's own sends and are left out. The PORT step becomes
      // an empty slot, to be filled below once the real line is known.
      if (!s.expect.empty()) expected.push_back(s.expect == "PORT *" ? "" : s.expect);
    }
    std::vector<std::string> received = peer.Received();
    // Drops USER and PASS. The limit of 2 or fewer keeps the erase inside the list when the login
    // sent less than expected.
    received.erase(received.begin(), received.begin() + std::min<std::size_t>(2, received.size()));
    for (std::size_t i = 0; i < received.size() && i < expected.size(); ++i) {
      // Copies the real PORT line into its slot, but only at the same position, so order is still
      // checked. In ListActive, slot 1 is empty and the second command received begins with "PORT
      // ", so the two lists become equal.
      if (expected[i].empty() && received[i].rfind("PORT ", 0) == 0) expected[i] = received[i];
    }
    // Compares the whole lists, so a command too many, one missing or one out of order fails the
    // case.
    EXPECT_EQ(received, expected);
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
  }
  // Read after the block has closed, when the engine is gone and can write nothing more to the
  // file.
  EXPECT_EQ(FileAt(local), c.localAfter);
  EXPECT_EQ(OpenDescriptors(), descriptorsBefore) << "a descriptor outlived the listing";
}

// Builds the call for a listing into a file. The lambda outlives this function, so it captures by
// copy; word is copied only as a pointer, so pass a string literal.
auto ToFile(const char* word, char mode, std::string pattern = {}) {
  return [=](FtpEngine& e, const std::string& local, std::string*) {
    // An empty pattern means the setter is not called at all. Otherwise it is set just before the
    // listing, so "*.*" turns NLST into "NLST *.*" on the wire.
    if (!pattern.empty()) e.SetNameListPattern(pattern);
    return e.ListToFile(word, "/pub", local, mode);
  };
}
// The same for a listing into memory: the local path is ignored and the result goes back through
// text. The folder can be changed so that a case can pass one the engine must refuse.
auto ToText(const char* word, std::string pattern = {}, std::string folder = "/pub") {
  return [=](FtpEngine& e, const std::string&, std::string* text) {
    if (!pattern.empty()) e.SetNameListPattern(pattern);
    return e.ListToText(word, folder, *text);
  };
}

// Bytes already in the file before an append. A file that was cut, or written from its start,
// would no longer begin with these 200 bytes followed by the new listing.
const std::string kOld(200, 'o');

// Codes follow the step that failed: 166 for a 550, 119 for a 530, 171 for a refused TYPE, 129 for
// a final reply other than 226 or a file that cannot be made, 109 for an existing file and 100 for
// a folder with a line end. A 'W' listing refused by TYPE, CWD or NLST still leaves an empty file,
// while a refused append keeps the old bytes.
INSTANTIATE_TEST_SUITE_P(
    Engine, ListingWire,
    ::testing::ValuesIn(std::vector<ListingCase>{
        {"ListIntoNewFile",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("LIST", kList), k226, kCwdBack},
         ToFile("LIST", 'W'),
         0,
         std::nullopt,
         kList},
        {"ListActive",
         {kTypeI, kPort, kPwd, kCwdPub, Listing("LIST", kList), k226, kCwdBack},
         ToFile("LIST", 'W'),
         0,
         std::nullopt,
         kList,
         "",
         0},
        // 'W' never replaces a file: nothing is sent.
        {"NewFileExists", {}, ToFile("NLST", 'W'), 109, "keep", "keep"},
        {"AppendKeepsBytes",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", "a\r\nb\r\n"), k226, kCwdBack},
         ToFile("NLST", 'A'),
         0,
         kOld,
         kOld + "a\r\nb\r\n"},
        {"AppendCreates",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", "a\r\n"), k226, kCwdBack},
         ToFile("NLST", 'A'),
         0,
         std::nullopt,
         "a\r\n"},
        // The pattern goes with the command and is spent by it.
        {"PatternSentOnce",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST *.*", "a.txt\r\n"), k226, kCwdBack},
         ToFile("NLST", 'W', "*.*"),
         0,
         std::nullopt,
         "a.txt\r\n"},
        {"EmptyFolder",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", ""), k226, kCwdBack},
         ToFile("NLST", 'W'),
         0,
         std::nullopt,
         ""},
        // A refused listing goes back to where it started; the pattern is still pending.
        {"ListRefused",
         {kTypeI, kPasv, kPwd, kCwdPub, {"NLST *.c", "550 No files found.\r\n"}, kCwdBack},
         ToFile("NLST", 'W', "*.c"),
         166,
         std::nullopt,
         "",
         "",
         1,
         true},
        {"FinalNot226",
         {kTypeI,
          kPasv,
          kPwd,
          kCwdPub,
          Listing("LIST", kList),
          {"", "451 Failure reading network stream.\r\n"},
          kCwdBack},
         ToFile("LIST", 'W'),
         129,
         std::nullopt,
         kList},
        // A folder that cannot be entered fails the listing with the CWD's code: no other
        // folder's listing is taken for it, and the session has not moved.
        {"FolderMissing",
         {kTypeI, kPasv, kPwd, {"CWD /pub", "550 Failed to change directory.\r\n"}},
         ToFile("LIST", 'W'),
         166,
         std::nullopt,
         ""},
        {"FolderNotPermitted",
         {kTypeI, kPort, kPwd, {"CWD /pub", "530 Not allowed.\r\n"}},
         ToFile("NLST", 'A'),
         119,
         kOld,
         kOld,
         "",
         0},
        // A file that cannot be made fails the listing at its first block; the final reply is
        // still read, so the next listing of the session works.
        {"FileCannotBeMade",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("LIST", kList), k226, kCwdBack, kTypeI, kPasv, kPwd,
          kCwdPub, Listing("NLST", "a\r\n"), k226, kCwdBack},
         [](FtpEngine& e, const std::string& local, std::string* text) {
           // The parent folder "listing.txt.missing" does not exist, so the file cannot be created
           // whatever the rights of the user running the test.
           int r = e.ListToFile("LIST", "/pub", local + ".missing/x", 'W');
           *text = e.ListToString("NLST", "/pub");
           // Returns the first listing's code, while the second listing is judged through text.
           // Had the first left its 226 unread, the second would have started out of step.
           return r;
         },
         129,
         std::nullopt,
         std::nullopt,
         "a\r\n"},
        // ... also when the folder is empty: no data, no file, no success.
        {"EmptyListingFileCannotBeMade",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", ""), k226, kCwdBack},
         [](FtpEngine& e, const std::string& local, std::string*) {
           // With no data there is no block to write, so the failure to create the file has to be
           // noticed without one.
           return e.ListToFile("NLST", "/pub", local + ".missing/x", 'W');
         },
         129,
         std::nullopt,
         std::nullopt},
        // PASV and PWD went out with TYPE: their replies are read and dropped.
        {"TypeRefused",
         test::steps::Join({{{"TYPE I", "500 no\r\n"}}, test::steps::Unused({"PASV", "PWD"})}),
         ToFile("LIST", 'W'), 171, std::nullopt, ""},
        // A broken data connection ends the data; the final reply decides.
        {"DataReset",
         {kTypeI,
          kPasv,
          kPwd,
          kCwdPub,
          {"LIST", "150 here\r\n", PeerAction::kResetData, "partial"},
          k226,
          kCwdBack},
         ToFile("LIST", 'W'),
         0,
         std::nullopt,
         "partial"},

        {"Text",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("LIST", kList), k226, kCwdBack},
         ToText("LIST"),
         0,
         std::nullopt,
         std::nullopt,
         kList},
        {"TextPattern",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST *.txt", "a.txt\r\n"), k226, kCwdBack},
         ToText("NLST", "*.txt"),
         0,
         std::nullopt,
         std::nullopt,
         "a.txt\r\n"},
        {"TextEmpty",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", ""), k226, kCwdBack},
         ToText("NLST"),
         0,
         std::nullopt,
         std::nullopt,
         ""},
        {"TextStopsAtNul",
         {kTypeI, kPasv, kPwd, kCwdPub, Listing("NLST", std::string("ab\0cd", 5)), k226, kCwdBack},
         ToText("NLST"),
         0,
         std::nullopt,
         std::nullopt,
         "ab"},
        {"TextFinalNot226",
         {kTypeI,
          kPasv,
          kPwd,
          kCwdPub,
          Listing("LIST", kList),
          {"", "426 Connection closed; transfer aborted.\r\n"},
          kCwdBack},
         ToText("LIST"),
         129,
         std::nullopt,
         std::nullopt,
         ""},
        {"TextFolderMissing",
         {kTypeI, kPasv, kPwd, {"CWD /pub", "550 Failed to change directory.\r\n"}},
         ToText("LIST"),
         166,
         std::nullopt,
         std::nullopt,
         ""},
        // A folder argument that would add a command is refused before anything is sent.
        {"TextFolderWithLineEnd",
         {},
         ToText("LIST", "", "/pub\r\nDELE x"),
         100,
         std::nullopt,
         std::nullopt,
         ""},
    }),
    CaseName);

// 'W' refuses whatever is there before anything is sent, without opening it: a FIFO with no
// writer would block an open for reading.
TEST(ListingLocalFile, NewFileModeRefusesAnyExistingEntry) {
  std::string templ = (fs::temp_directory_path() / "velkor-lf-XXXXXX").string();
  ASSERT_NE(mkdtemp(templ.data()), nullptr);
  ASSERT_EQ(::mkfifo((templ + "/fifo").c_str(), 0600), 0);
  fs::create_directory(templ + "/folder");
  test::WriteFileBytes(templ + "/file", "x");
  FtpEngine engine;  // not even connected: the local check comes first
  // "/file/below" does not exist, but its parent is a plain file, so looking it up fails in
  // another way than a merely missing name. It must be refused with 109 as well.
  for (const char* name : {"/fifo", "/folder", "/file", "/file/below"}) {
    EXPECT_EQ(engine.ListToFile("LIST", "/pub", templ + name, 'W'), 109) << name;
  }
  fs::remove_all(templ);
}

// Runs a whole text listing through an encrypted session: AUTH TLS comes before USER, PBSZ and
// PROT P come after the login, and the listing then follows the same PWD and CWD path as a plain
// one.
TEST(ListingWireSecure, TextListingOverTls) {
  const test::TestPki& pki = test::GetTestPki();
  // Has to be set before OpenSession, because the TLS handshake with the peer and its test
  // certificate happens in there.
  setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  // The passive command is written out here because the secure session sends "PASV " with a
  // trailing space, which kPasv does not match.
  std::vector<PeerStep> script{
      {"", "220 ready\r\n"},
      {"AUTH TLS", "234 AUTH TLS OK.\r\n", PeerAction::kStartTls},
      {"USER u", "331 pw\r\n"},
      {"PASS p", "230 in\r\n"},
      {"PBSZ 0", "200 PBSZ=0\r\n"},
      {"PROT P", "200 Data protection level set to private\r\n"},
      kTypeI,
      {"PASV ", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
      kPwd,
      kCwdPub,
      {"LIST *.txt", "150 here\r\n", PeerAction::kSendData, kList, true},
      k226,
      kCwdBack,
  };
  ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile}, kQuiet);
  FtpEngine engine;
  engine.settings.ClientPort = peer.port();
  engine.settings.TimeOut = 5;
  engine.settings.SecureFTP = 2;
  engine.settings.PacketSize = 7;  // a secure text listing reads in PacketSize blocks
  ASSERT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
  engine.SetNameListPattern("*.txt");
  // kList is 131 bytes, so blocks of 7 need at least 19 reads, the last one short. The text must
  // come out whole, with nothing lost or doubled where blocks meet.
  EXPECT_EQ(engine.ListToString("LIST", "/pub"), kList);
  EXPECT_TRUE(engine.nameListPatternSet());  // a secure LIST leaves it set
  EXPECT_TRUE(peer.Completed()) << peer.Failure();
}

// The upload of a local folder's files: each remote file deleted, then stored; folders skipped.
class FolderWalkWire : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-walk-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
  }
  void TearDown() override { fs::remove_all(folder_); }

  // Runs one walk with a new peer and a new engine, so a test may call it more than once without
  // carrying a session over. It returns the walk's code and overwrites the output arguments on
  // each call.
  int Walk(const std::vector<PeerStep>& steps, const std::string& pattern,
           std::vector<std::string>* received, std::string* uploaded,
           std::string* errorInformation = nullptr) {
    std::vector<PeerStep> script = kPlainLogin;
    script.insert(script.end(), steps.begin(), steps.end());
    ScriptedFtpPeer peer(script, {}, kQuiet);
    FtpEngine engine;
    engine.settings.ClientPort = peer.port();
    engine.settings.TimeOut = 5;
    // An ASSERT here would not compile: it returns without a value, and this function returns an
    // int.
    EXPECT_EQ(engine.OpenSession("127.0.0.1", "u", "p"), 0);
    // The first argument is the local folder joined with the pattern, and "/in" is the remote
    // folder the file names are added to. The last one ends in a slash.
    int r = engine.StoreFolderFiles(folder_ + "/" + pattern, "/in", folder_ + "/");
    if (errorInformation != nullptr) *errorInformation = engine.ErrorInformation();
    *received = peer.Received();
    // Removes USER and PASS, so callers compare only what the walk itself sent.
    received->erase(received->begin(), received->begin() + 2);
    *uploaded = peer.ReceivedData();
    EXPECT_TRUE(peer.Completed()) << peer.Failure();
    return r;
  }
  std::string folder_;
};

// The peer takes the upload's bytes after the 150. The 226 that closes the upload is a step of its
// own, which callers add.
PeerStep Store(const std::string& name) {
  return {"STOR /in/" + name, "150 Ok to send data.\r\n", PeerAction::kReceiveData};
}

TEST_F(FolderWalkWire, StoresEveryFileAndSkipsFolders) {
  test::WriteFileBytes(folder_ + "/a.txt", "A");
  test::WriteFileBytes(folder_ + "/b", "BB");  // no dot: "*.*" still matches it
  fs::create_directory(folder_ + "/sub");
  test::WriteFileBytes(folder_ + "/sub/c.txt", "not uploaded");
  std::vector<std::string> received;
  std::string uploaded;
  // The 550 to the first DELE does not stop the upload: there may simply be no old remote file.
  // TYPE and PASV are sent again for each file.
  EXPECT_EQ(Walk({{"DELE /in/a.txt", "550 Delete operation failed.\r\n"},
                  kTypeI,
                  kPasv,
                  Store("a.txt"),
                  {"", "226 ok\r\n"},
                  {"DELE /in/b", "250 Delete operation successful.\r\n"},
                  kTypeI,
                  kPasv,
                  Store("b"),
                  {"", "226 ok\r\n"}},
                 "*.*", &received, &uploaded),
            0);
  EXPECT_EQ(received,
            (std::vector<std::string>{"DELE /in/a.txt", "TYPE I", "PASV", "STOR /in/a.txt",
                                      "DELE /in/b", "TYPE I", "PASV", "STOR /in/b"}));
  // The peer joins the bytes of both uploads, so this also shows that a.txt was stored before b
  // and that nothing came from the subfolder.
  EXPECT_EQ(uploaded, "ABB");
}

TEST_F(FolderWalkWire, NothingMatchingSendsNothing) {
  // A folder whose name matches "*.d", for the second walk: a match that is not a file must count
  // as no match.
  fs::create_directory(folder_ + "/only.d");
  test::WriteFileBytes(folder_ + "/a.txt", "A");
  std::vector<std::string> received;
  std::string uploaded;
  // With no file to send the walk gives 143, not success. The session is opened and logged in all
  // the same.
  EXPECT_EQ(Walk({}, "*.bin", &received, &uploaded), 143);
  EXPECT_EQ(Walk({}, "*.d", &received, &uploaded), 143);  // folders only
  EXPECT_TRUE(received.empty());
}

// A file that cannot be sent is recorded and the others still go; the first failure is the
// result. A session that is gone ends the walk: nothing more is tried.
TEST_F(FolderWalkWire, GoesOnPastAFailedUploadUntilTheSessionIsGone) {
  // Each file holds its own name as content, so the uploaded bytes tell which files got through.
  for (const char* name : {"1", "3", "4"}) test::WriteFileBytes(folder_ + "/" + name, name);
  fs::create_symlink(folder_ + "/gone", folder_ + "/2");  // cannot be opened, even by root
  std::vector<std::string> received;
  std::string uploaded;
  std::string errors;
  auto dele = [&](const char* name) {
    return PeerStep{std::string("DELE /in/") + name, "250 ok\r\n"};
  };
  // File 2 fails when it is opened locally, after its DELE but before any TYPE, so its steps stop
  // there. File 3 is refused by the server. The result is 103, the code of file 2, because it
  // failed first.
  EXPECT_EQ(Walk({dele("1"),
                  kTypeI,
                  kPasv,
                  Store("1"),
                  {"", "226 ok\r\n"},
                  dele("2"),
                  dele("3"),
                  kTypeI,
                  kPasv,
                  {"STOR /in/3", "553 Could not create file.\r\n"},
                  dele("4"),
                  kTypeI,
                  kPasv,
                  Store("4"),
                  {"", "226 ok\r\n"}},
                 "*", &received, &uploaded, &errors),
            103);
  EXPECT_EQ(uploaded, "14");
  // Each failed file is added with its full local path and a closing '|', in the order of the
  // walk.
  EXPECT_EQ(errors, folder_ + "/2|" + folder_ + "/3|");

  // The peer hangs up in place of answering STOR. That gives 145, and files 2 to 4 get not even a
  // DELE.
  EXPECT_EQ(Walk({dele("1"), kTypeI, kPasv, {"STOR /in/1", "", PeerAction::kClose}}, "*", &received,
                 &uploaded, &errors),
            145);
  // Only the file in progress is recorded; those the walk never reached are not listed as failed.
  EXPECT_EQ(errors, folder_ + "/1|");
  EXPECT_EQ(received, (std::vector<std::string>{"DELE /in/1", "TYPE I", "PASV", "STOR /in/1"}));
}

}  // namespace
}  // namespace velkor::detail
