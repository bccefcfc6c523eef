// DIRIR's listing, listing-style and permission methods against the scripted peer: the commands
// each sends, its result code and its outputs.
#include <gtest/gtest.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/scripted_dirir.h"
#include "support/scripted_ftp_peer.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;
namespace fs = std::filesystem;

const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};
// Every call scripted here starts with this exchange, even one refused for its arguments, so a
// script holds one kNoop per call and not one per folder.
const PeerStep kNoop{"NOOP", "200 NOOP ok.\r\n"};

// Widens one char at a time, which is right only for ASCII. Test paths and texts passed through
// here must stay within it.
std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }
// A null BSTR and an empty one both come back as "". Where the difference matters, the tests
// compare bstrVal with nullptr as well.
std::string Narrow(BSTR b) {
  std::u16string_view v = b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
  return std::string(v.begin(), v.end());
}

// A DIRIR logged in to a scripted peer that then answers `steps`.
struct Session {
  // The greeting step expects no command, so it is sent first and the login follows. The checks in
  // the body are EXPECTs because ASSERT macros return from the function, which a constructor does
  // not allow.
  explicit Session(const std::vector<PeerStep>& steps)
      : peer(
            [&] {
              std::vector<PeerStep> s{
                  {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};
              s.insert(s.end(), steps.begin(), steps.end());
              return s;
            }(),
            {}, kQuiet) {
    EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
    ftp->put_ClientPort(peer.port());
    ftp->put_TimeOut(2);
    Bstr host(u"127.0.0.1"), user(u"u"), pass(u"p");
    int rc = -1;
    ftp->Login(host.get(), user.get(), pass.get(), &rc);
    EXPECT_EQ(rc, 0);
  }
  std::vector<std::string> After() {
    std::vector<std::string> lines = peer.Received();
    // Drops USER and PASS, the two lines the login sends; the greeting adds none. This relies on
    // the login having got that far, since begin() + 2 must exist.
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }
  // Declared before ftp on purpose: the peer's port is needed to set up the component, and members
  // are destroyed in reverse, so the component is released while the peer still exists.
  ScriptedFtpPeer peer;
  ComPtr<IVKFTP> ftp;
};

// Turns a script into the command lines the peer should have received. Steps with an empty expect
// are replies sent without a command and are left out: the seven steps of Listed give six lines,
// with the 226 skipped.
std::vector<std::string> Lines(const std::vector<PeerStep>& steps) {
  std::vector<std::string> lines;
  for (const PeerStep& s : steps) {
    if (!s.expect.empty()) lines.push_back(s.expect);
  }
  return lines;
}

// The frame's folder check: PWD, CWD there, CWD back.
std::vector<PeerStep> FolderCheck(const std::string& folder, bool exists = true) {
  // The way back to /home is expected even when the folder is refused, so a failed check still
  // costs three commands and leaves the session where it was.
  return {{"PWD", "257 \"/home\" is the current directory\r\n"},
          {"CWD " + folder, exists ? "250 ok\r\n" : "550 Failed to change directory.\r\n"},
          {"CWD /home", "250 ok\r\n"}};
}

// One passive listing of `folder` answered with `data`.
std::vector<PeerStep> Listed(const std::string& command, const std::string& folder,
                             const std::string& data) {
  // The order matters: the passive connection is prepared before the folder is changed, and the
  // CWD back to /home comes only after the 226 has been read. A second listing therefore repeats
  // the whole sequence, PASV included.
  return {{"TYPE I", "200 Switching to Binary mode.\r\n"},
          {"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
          {"PWD", "257 \"/home\" is the current directory\r\n"},
          {"CWD " + folder, "250 ok\r\n"},
          {command, "150 Here comes the directory listing.\r\n", PeerAction::kSendData, data},
          {"", "226 Directory send OK.\r\n"},
          {"CWD /home", "250 ok\r\n"}};
}

std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The three modes differ, so permissions taken from the wrong line show up in the result. For
// data.txt, "-rw-r----x" is the type character followed by rw-, r-- and --x.
const std::string kListing =
    "drwxr-xr-x    2 ftp      ftp          4096 Dec 22 19:04 sub\r\n"
    "-rw-r----x    1 alice    ftp            10 Dec 22 19:04 data.txt\r\n"
    "-rwxr-x---    1 ftp      ftp            12 Dec 22 19:04 a\r\n";

class DirirListings : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-dl-XXXXXX").string();
    // mkdtemp replaces the X characters in place, hence the writable data(). folder_ is set only
    // after it succeeded, so TearDown is not handed a path that was never made.
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    folder_ = templ;
  }
  void TearDown() override { fs::remove_all(folder_); }
  std::string folder_;
};

TEST_F(DirirListings, SingleFolderMethods) {
  // One script for five calls in a row on one session, so each call must leave the control
  // connection and the folder as the next one expects them. The final steps belong to the missing
  // folder.
  const std::vector<PeerStep> steps =
      Join({{kNoop},
            FolderCheck("/pub"),
            Listed("LIST", "/pub", kListing),
            Listed("LIST", "/pub", kListing),  // DirectoryInfo lists twice
            {kNoop},
            FolderCheck("/pub"),
            Listed("NLST", "/pub", "sub\r\na\r\n"),
            {kNoop},
            FolderCheck("/pub"),
            Listed("LIST", "/pub", kListing),
            {kNoop},
            FolderCheck("/pub"),
            Listed("NLST", "/pub", ""),
            {kNoop},
            FolderCheck("/gone", false),
            // Sent with the folder check, as the session knew its folder: read and dropped.
            test::steps::Unused({"TYPE I", "PASV", "PWD"})});
  Session s(steps);
  Bstr pub(u"/pub"), gone(u"/gone");
  Bstr infoFile(Text(folder_ + "/info.txt")), namesFile(Text(folder_ + "/names.txt"));
  int rc = -1;
  Variant info;
  s.ftp->DirectoryInfo(pub.get(), infoFile.get(), info.get(), &rc);
  EXPECT_EQ(rc, 0);
  // The listing reaches the caller twice, in the variant and in the local file, and both must
  // match what the peer sent byte for byte, line ends included.
  EXPECT_EQ(Narrow(info->bstrVal), kListing);
  EXPECT_EQ(test::ReadFileBytes(folder_ + "/info.txt"), kListing);
  s.ftp->ListFTPFiles(pub.get(), namesFile.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::ReadFileBytes(folder_ + "/names.txt"), "sub\r\na\r\n");
  Variant text;
  s.ftp->DirInfoToString(pub.get(), text.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Narrow(text->bstrVal), kListing);
  Variant names;
  s.ftp->ListFTPFileToString(pub.get(), names.get(), &rc);
  EXPECT_EQ(rc, 142);  // an empty name list
  // Even without names the output is typed as a string, but with a null bstrVal rather than an
  // allocated empty one.
  EXPECT_EQ(names->vt, VT_BSTR);
  EXPECT_EQ(names->bstrVal, nullptr);
  // text still holds the listing of the earlier call, so the null checked below shows that a
  // failed call replaces old output instead of leaving it behind.
  s.ftp->DirInfoToString(gone.get(), text.put(), &rc);
  EXPECT_EQ(rc, 112);
  EXPECT_EQ(text->bstrVal, nullptr);
  EXPECT_TRUE(s.peer.Completed()) << s.peer.Failure();
  EXPECT_EQ(s.After(), Lines(steps));
}

TEST_F(DirirListings, SingleFolderArgumentChecks) {
  // Three calls, three NOOPs and nothing more: the arguments are judged after the NOOP and before
  // the folder check, so no PWD or CWD goes out.
  Session s({kNoop, kNoop, kNoop});
  // A CR LF inside a path would end the command line early and turn the rest into a command of its
  // own. The last call expects 100 for it, with nothing of the path sent.
  Bstr empty(u""), pub(u"/pub"), split(u"/pub\r\nDELE x");
  // The slash and 260 letters make 261 characters, and a local file name of that length gives 111.
  Bstr tooLong(Text("/" + std::string(260, 'l')));
  int rc = -1;
  Variant out;
  s.ftp->DirectoryInfo(pub.get(), empty.get(), out.get(), &rc);
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(out->vt, VT_BSTR);
  s.ftp->ListDirectoryContents(pub.get(), tooLong.get(), &rc);
  EXPECT_EQ(rc, 111);
  s.ftp->DirInfoToString(split.get(), out.put(), &rc);
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(s.After(), (std::vector<std::string>{"NOOP", "NOOP", "NOOP"}));
}

TEST_F(DirirListings, FolderListsAppendToOneFile) {
  const std::string local = folder_ + "/all.txt";
  // The missing folder in the middle does not end the call: /in is still checked and listed after
  // it. One NOOP covers all three folders.
  const std::vector<PeerStep> steps = Join({{kNoop},
                                            FolderCheck("/pub"),
                                            Listed("LIST", "/pub", "p\r\n"),
                                            FolderCheck("/missing", false),
                                            FolderCheck("/in"),
                                            Listed("LIST", "/in", "i\r\n")});
  Session s(steps);
  Bstr list(u"/pub|/missing|/in"), file(Text(local));
  int rc = -1;
  s.ftp->MultipleDirectoryInfo(list.get(), file.get(), &rc);
  // 149 reports that some folder failed while the others were written. Which one it was is found
  // in ErrorInformation, where the name is followed by a bar.
  EXPECT_EQ(rc, 149);
  EXPECT_EQ(test::ReadFileBytes(local), "p\r\ni\r\n");
  Bstr errors;
  s.ftp->get_ErrorInformation(errors.put());
  EXPECT_EQ(Narrow(errors.get()), "/missing|");
  EXPECT_EQ(s.After(), Lines(steps));
}

TEST_F(DirirListings, FolderListsStopAtAnEmptyItemOrAnExistingFile) {
  struct Row {
    const char* list;
    std::vector<PeerStep> steps;  // after the NOOP
    int result;
    bool fileBefore = false;
  };
  // Items are handled from left to right, so the place of the empty one decides how much is done.
  // In "/a|/b|" the last bar opens an empty third item, and both folders are listed before 112; in
  // "|/a" the empty item comes first and no folder is touched. An existing local file gives 109
  // before any folder command.
  const std::vector<Row> rows{
      {"/a|/b|",
       Join({FolderCheck("/a"), Listed("NLST", "/a", "x\r\n"), FolderCheck("/b"),
             Listed("NLST", "/b", "y\r\n")}),
       112},
      {"|/a", {}, 112},
      {"/a", {}, 109, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.list);
    const std::string local = folder_ + "/names.txt";
    // The rows share one file name and the first leaves a file behind, which would make a later
    // row end with 109.
    fs::remove(local);
    if (r.fileBefore) test::WriteFileBytes(local, "old");
    std::vector<PeerStep> steps{kNoop};
    steps.insert(steps.end(), r.steps.begin(), r.steps.end());
    Session s(steps);
    Bstr list(Text(r.list)), file(Text(local));
    int rc = -1;
    s.ftp->MultipleFileList(list.get(), file.get(), &rc);
    EXPECT_EQ(rc, r.result);
    Bstr errors;
    s.ftp->get_ErrorInformation(errors.put());
    // Neither an empty item nor an existing file is entered here, unlike a folder that the server
    // refuses.
    EXPECT_EQ(Narrow(errors.get()), "");
    EXPECT_EQ(s.After(), Lines(steps));
  }
}

TEST(DirirListingStyle, FollowsSystAndSiteDirstyle) {
  struct Row {
    const char* name;
    std::vector<PeerStep> steps;  // after the NOOP
    int result;
    int style;  // -7: not written
  };
  const PeerStep nt{"SYST", "215 Windows_NT\r\n"};
  auto dirstyle = [](const char* reply) { return PeerStep{"SITE DIRSTYLE", reply}; };
  // Any SYST reply but Windows_NT settles the style as 1, with 215 as the result. On NT the style
  // is learnt by switching it: SITE DIRSTYLE flips the setting and its reply names the new state,
  // so "now off" means it was on before and gives 0, "now on" gives 1. The second SITE DIRSTYLE
  // flips it back. If the first reply names neither state, no second command follows; if only the
  // second fails, the style is already written and just the result changes.
  const std::vector<Row> rows{
      {"Unix", {{"SYST", "215 UNIX Type: L8\r\n"}}, 215, 1},
      {"Linux", {{"SYST", "215 LINUX\r\n"}}, 215, 1},
      {"NeitherUnixNorNt", {{"SYST", "215 MACOS Peter's Server\r\n"}}, 215, 1},
      {"NtNowOff",
       {nt, dirstyle("200 MSDOS-like directory output is off\r\n"),
        dirstyle("200 MSDOS-like directory output is on\r\n")},
       200,
       0},
      {"NtNowOn",
       {nt, dirstyle("200 MSDOS-like directory output is on\r\n"),
        dirstyle("200 MSDOS-like directory output is off\r\n")},
       200,
       1},
      {"DirstyleRefused", {nt, dirstyle("500 Unknown SITE command.\r\n")}, 120, -7},
      {"DirstyleSaysNeither", {nt, dirstyle("200 Style unchanged.\r\n")}, 200, -7},
      {"SecondDirstyle530",
       {nt, dirstyle("200 MSDOS-like directory output is off\r\n"),
        dirstyle("530 Please login with USER and PASS.\r\n")},
       119,
       0},
      {"SystLost", {{"SYST", "", PeerAction::kClose}}, 145, -7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<PeerStep> steps{kNoop};
    steps.insert(steps.end(), r.steps.begin(), r.steps.end());
    Session s(steps);
    // -7 is no style the method reports, so finding it afterwards shows that the output was left
    // alone.
    int rc = -1, style = -7;
    s.ftp->DirectoryListingStyle(&style, &rc);
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(style, r.style);
    EXPECT_EQ(s.After(), Lines(steps));
  }
}

TEST(DirirPermissions, CheckReadsTheEntryOfThatName) {
  struct Row {
    const char* path;
    // Each flag selects one class. The selected groups of three are joined by commas in the order
    // owner, group, others.
    int owner, group, others;
    std::string listing;
    int result;
    const char* permissions;  // nullptr: a null string
  };
  // The mode is split after its type character and only selected classes are kept: for data.txt
  // with owner and others, "rw-" and "--x" give "rw-,--x". Selecting no class still succeeds, with
  // an empty but non-null string. A name that is not listed gives 118, an empty listing 141, both
  // with a null string.
  const std::vector<Row> rows{
      // "a" also occurs in "data.txt" and in the owner "alice": only the entry "a" counts.
      {"/pub/a", 1, 1, 1, kListing, 0, "rwx,r-x,---"},
      {"/pub/a", 0, 1, 0, kListing, 0, "r-x"},
      {"/pub/a", 0, 0, 0, kListing, 0, ""},
      {"/pub/data.txt", 1, 0, 1, kListing, 0, "rw-,--x"},
      {"/pub/at", 1, 1, 1, kListing, 118, nullptr},
      {"/pub/a", 1, 1, 1, "", 141, nullptr},
      // The last line without its line end is no entry.
      {"/pub/z", 1, 1, 1, kListing + "-rw-r--r-- 1 ftp ftp 1 Dec 22 19:04 z", 118, nullptr},
      // A link by its own name; lines that end in LF alone; names that differ by a space.
      {"/pub/b-lnk", 1, 1, 1, kListing + "lrwxr-x--x 1 ftp ftp 2 Dec 22 19:04 b-lnk -> a\r\n", 0,
       "rwx,r-x,--x"},
      {"/pub/lf", 1, 0, 0,
       "-r--r--r-- 1 ftp ftp 1 Dec 22 19:04 x\n-rw------- 1 ftp ftp 1 Dec 22 19:04 lf\n", 0, "rw-"},
      {"/pub/ a", 1, 0, 0,
       "-rwx------ 1 ftp ftp 1 Dec 22 19:04 a\r\n-r-------- 1 ftp ftp 1 Dec 22 19:04  a\r\n", 0,
       "r--"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    // The path is split at its last slash: the folder part is checked and listed, and the name is
    // then looked for in the listing. The file itself never appears in a command.
    const std::vector<PeerStep> steps =
        Join({{kNoop}, FolderCheck("/pub"), Listed("LIST", "/pub", r.listing)});
    Session s(steps);
    Bstr path(Text(r.path));
    int rc = -1;
    Variant out;
    s.ftp->CheckPermision(path.get(), r.owner, r.group, r.others, out.get(), &rc);
    EXPECT_EQ(rc, r.result);
    EXPECT_EQ(out->vt, VT_BSTR);
    if (r.permissions == nullptr) {
      // Compared directly, because Narrow would turn this null and the empty string of a call with
      // no class selected into the same "".
      EXPECT_EQ(out->bstrVal, nullptr);
    } else {
      ASSERT_NE(out->bstrVal, nullptr);
      EXPECT_EQ(Narrow(out->bstrVal), r.permissions);
    }
    EXPECT_EQ(s.After(), Lines(steps));
  }
}

TEST(DirirPermissions, CheckOfAFileInTheRootListsTheRoot) {
  const std::vector<PeerStep> steps =
      Join({{kNoop}, FolderCheck("/"), Listed("LIST", "/", kListing)});
  Session s(steps);
  // A name without a slash is looked up in "/", although the peer reports /home as the current
  // folder.
  Bstr path(u"a");
  int rc = -1;
  Variant out;
  s.ftp->CheckPermision(path.get(), 1, 0, 0, out.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Narrow(out->bstrVal), "rwx");
  EXPECT_EQ(s.After(), Lines(steps));
}

TEST(DirirPermissions, SetReadsFixedPlacesOfTheSelectedClasses) {
  struct Row {
    const char* text;
    int owner, group, others;
    const char* command;  // nullptr: 100, nothing sent
  };
  // The classes sit at offsets 0, 4 and 8 of the text, whichever are selected, and each gives a
  // digit from r=4, w=2, x=1: "rwx,r-x,r--" is 7, 5, 4. An unselected class counts as 0, so
  // leaving out the owner gives 054, sent as 54 without leading zeros. In a selected class each
  // letter must stand in its own place, which is why "xwr" is refused.
  const std::vector<Row> rows{
      {"rwx,r-x,r--", 1, 1, 1, "SITE CHMOD 754 /pub/a"},
      {"rwx,r-x,r--", 0, 1, 1, "SITE CHMOD 54 /pub/a"},
      {"rwx-rwx-rwx", 1, 1, 1, "SITE CHMOD 777 /pub/a"},  // any separator
      {"rwx", 1, 0, 0, "SITE CHMOD 700 /pub/a"},
      {"rwx", 0, 1, 0, nullptr},  // the group lies beyond the text
      {"---,---,---", 1, 1, 1, "SITE CHMOD 0 /pub/a"},
      {"rwx,r-x,r--", 0, 0, 0, "SITE CHMOD 0 /pub/a"},
      {"xwr,---,---", 1, 0, 0, nullptr},
      {"rwx,rwz,---", 0, 1, 0, nullptr},
      {"garbage here", 0, 0, 0, "SITE CHMOD 0 /pub/a"},  // nothing selected, nothing read
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    std::vector<PeerStep> steps{kNoop};
    if (r.command) steps.push_back({r.command, "200 SITE CHMOD command ok.\r\n"});
    Session s(steps);
    Bstr path(u"/pub/a"), text(Text(r.text));
    int rc = -1;
    s.ftp->SetPermissions(path.get(), text.get(), r.owner, r.group, r.others, &rc);
    EXPECT_EQ(rc, r.command ? 0 : 100);
    EXPECT_EQ(s.After(), Lines(steps));
  }
}

TEST(DirirPermissions, SetJudgesTheReply) {
  struct Row {
    const char* reply;
    int rc;
  };
  const std::vector<Row> rows{
      {"200 SITE CHMOD command ok.\r\n", 0},
      {"550 SITE CHMOD command failed.\r\n", 166},
      {"502 Command not implemented.\r\n", 122},
      {"553 Not allowed.\r\n", 169},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.reply);
    // "rw-,r--,r--" with all classes selected is 6, 4, 4, so each row sends the same command and
    // only the reply decides the result.
    Session s({kNoop, {"SITE CHMOD 644 /x", r.reply}});
    Bstr path(u"/x"), text(u"rw-,r--,r--");
    int rc = -1;
    s.ftp->SetPermissions(path.get(), text.get(), 1, 1, 1, &rc);
    EXPECT_EQ(rc, r.rc);
  }
}

}  // namespace
}  // namespace velkor
