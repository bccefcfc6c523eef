// DIRIR's multiple-file methods and ABOR on the wire, against the scripted peer: what each list
// and folder part sends, the failed items in ErrorInformation, the summary codes, and what lands
// in the local folder.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/scripted_dirir.h"

namespace velkor {
namespace {

using test::LocalFolder;
using test::PeerAction;
using test::PeerStep;
using test::ScriptedDirir;
using test::Utf16;
using namespace test::steps;

PeerStep Dele(const std::string& path, bool ok = true) {
  return {"DELE " + path, ok ? "250 Delete operation successful.\r\n" : "550 Delete failed.\r\n"};
}
std::vector<PeerStep> Retr(const std::string& path, const std::string& data) {
  return Send("RETR " + path, data);
}
std::vector<PeerStep> Stor(const std::string& path) { return Receive("STOR " + path); }

// A multiple-file call: the strings are the method's arguments, `{local}` in them stands for the
// case's local folder.
using Call = std::function<int(IVKFTP&, const std::function<std::string(std::string)>& fill)>;

int Delete(IVKFTP& ftp, const std::string& list, const std::string& folder,
           const std::string& pattern) {
  Bstr a(Utf16(list)), b(Utf16(folder)), c(Utf16(pattern));
  int rc = -1;
  ftp.DeleteMultipleFile(a.get(), b.get(), c.get(), &rc);
  return rc;
}
int Download(IVKFTP& ftp, const std::string& list, const std::string& local,
             const std::string& folder, const std::string& pattern) {
  Bstr a(Utf16(list)), b(Utf16(local)), c(Utf16(folder)), d(Utf16(pattern));
  int rc = -1;
  ftp.DownloadMultipleFile(a.get(), b.get(), c.get(), d.get(), &rc);
  return rc;
}
int Upload(IVKFTP& ftp, const std::string& list, const std::string& folder,
           const std::string& local, const std::string& pattern) {
  Bstr a(Utf16(list)), b(Utf16(folder)), c(Utf16(local)), d(Utf16(pattern));
  int rc = -1;
  ftp.UploadMultipleFile(a.get(), b.get(), c.get(), d.get(), &rc);
  return rc;
}

struct MultiCase {
  const char* name;
  std::vector<PeerStep> steps;  // after the login
  Call call;
  int result;
  std::string errorInformation;            // `{local}` replaced
  std::vector<std::string> localAfter{};   // LocalFolder::Entries() after the call
  std::vector<std::string> localBefore{};  // files made before the call: "name=content"
  std::string uploaded{};                  // bytes the peer received on its data connections
};

std::string Fill(std::string text, const std::string& local) {
  for (std::size_t at; (at = text.find("{local}")) != std::string::npos;) {
    text.replace(at, 7, local);
  }
  return text;
}

class MultiFileWire : public ::testing::TestWithParam<MultiCase> {};

TEST_P(MultiFileWire, SendsRecordsAndSummarises) {
  const MultiCase& c = GetParam();
  LocalFolder local;
  local.Make(c.localBefore);
  ScriptedDirir client(c.steps);
  auto fill = [&](std::string text) { return Fill(std::move(text), local.Path()); };
  EXPECT_EQ(c.call(client.ftp(), fill), c.result);
  std::vector<std::string> expected;
  for (const PeerStep& s : c.steps) {
    if (!s.expect.empty()) expected.push_back(Fill(s.expect, local.Path()));
  }
  EXPECT_EQ(client.After(), expected);
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  EXPECT_EQ(client.ErrorInformation(), fill(c.errorInformation));
  EXPECT_EQ(local.Entries(), c.localAfter);
  EXPECT_EQ(client.peer().ReceivedData(), c.uploaded);
}

std::string CaseName(const ::testing::TestParamInfo<MultiCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(
    ListParts, MultiFileWire,
    ::testing::ValuesIn(std::vector<MultiCase>{
        // Deletion: failures are collected and the call goes on.
        {"DeleteOneFailsInTheMiddle",
         {kNoop, Dele("/a"), Dele("/b", false), Dele("/c")},
         [](IVKFTP& f, auto&) { return Delete(f, "/a|/b|/c", "", ""); },
         148,
         "/b|"},
        {"DeleteAllGood",
         {kNoop, Dele("/a"), Dele("/b")},
         [](IVKFTP& f, auto&) { return Delete(f, "/a|/b", "", ""); },
         0,
         ""},
        // A trailing separator makes an empty last item: 112 once the real items are done.
        {"DeleteTrailingSeparator",
         {kNoop, Dele("/a"), Dele("/b", false)},
         [](IVKFTP& f, auto&) { return Delete(f, "/a|/b|", "", ""); },
         112,
         "/b|"},
        {"DeleteLeadingSeparator",
         {kNoop},
         [](IVKFTP& f, auto&) { return Delete(f, "|/a", "", ""); },
         112,
         ""},
        {"DeleteEmptyMiddleItem",
         {kNoop, Dele("/a")},
         [](IVKFTP& f, auto&) { return Delete(f, "/a||/b", "", ""); },
         112,
         ""},
        // Items are used as written: spaces stay, a split line never reaches the server.
        {"DeleteSplitItemFails",
         {kNoop, Dele(" /a "), Dele("/c")},
         [](IVKFTP& f, auto&) { return Delete(f, " /a |/x\r\nRMD /|/c", "", ""); },
         148,
         "/x\r\nRMD /|"},
        {"DeleteNothingNamed",
         {kNoop},
         [](IVKFTP& f, auto&) { return Delete(f, "", "", ""); },
         100,
         ""},
        {"DeleteSplitPattern",
         {kNoop},
         [](IVKFTP& f, auto&) { return Delete(f, "/a", "/d", "*\r\nRMD /"); },
         100,
         ""},

        // Download by list: into the local folder under the item's last part.
        {"DownloadSecondFails",
         Join(
             {{kNoop}, Retr("/pub/a.txt", "alpha"), Refused("RETR /pub/b.txt"), Retr("c.txt", "")}),
         [](IVKFTP& f, auto& fill) {
           return Download(f, "/pub/a.txt|/pub/b.txt|c.txt", fill("{local}"), "", "");
         },
         150,
         "/pub/b.txt|",
         {"a.txt=alpha", "c.txt="}},
        // An existing local file stops the call before anything is fetched.
        {"DownloadFirstExistsLocally",
         {kNoop},
         [](IVKFTP& f, auto& fill) {
           return Download(f, "/pub/a.txt|/pub/b.txt", fill("{local}"), "", "");
         },
         109,
         "",
         {"a.txt=old"},
         {"a.txt=old"}},
        {"DownloadLastExistsLocally",
         Join({{kNoop}, Retr("/pub/b.txt", "bee")}),
         [](IVKFTP& f, auto& fill) {
           return Download(f, "/pub/b.txt|/pub/a.txt", fill("{local}"), "", "");
         },
         109,
         "",
         {"a.txt=old", "b.txt=bee"},
         {"a.txt=old"}},
        // An item ending in "/" names the local folder itself, which exists.
        {"DownloadItemNamesTheFolder",
         {kNoop},
         [](IVKFTP& f, auto& fill) { return Download(f, "/pub/", fill("{local}"), "", ""); },
         109,
         ""},
        {"DownloadSplitItemFails",
         Join({{kNoop}, Retr("/b", "b")}),
         [](IVKFTP& f, auto& fill) { return Download(f, "/a\nQUIT|/b", fill("{local}"), "", ""); },
         150,
         "/a\nQUIT|",
         {"b=b"}},
        {"DownloadNoLocalFolder",
         {kNoop},
         [](IVKFTP& f, auto&) { return Download(f, "/a", "", "", ""); },
         100,
         ""},
        {"DownloadLocalFolderTooLong",
         {kNoop},
         [](IVKFTP& f, auto&) { return Download(f, "/a", "/" + std::string(260, 'l'), "", ""); },
         111,
         ""},

        // Upload by list: each file to the remote folder under its own name.
        {"UploadMiddleFileMissing",
         Join({{kNoop}, Stor("/in/a.txt"), Stor("/in/c.txt")}),
         [](IVKFTP& f, auto& fill) {
           return Upload(f, fill("{local}/a.txt|{local}/missing.txt|{local}/c.txt"), "/in",
                         fill("{local}"), "");
         },
         151,
         "{local}/missing.txt|",
         {"a.txt=A", "c.txt=C"},
         {"a.txt=A", "c.txt=C"},
         "AC"},
        {"UploadEmptyItemStops",
         Join({{kNoop}, Stor("/in/a.txt")}),
         [](IVKFTP& f,
            auto& fill) { return Upload(f, fill("{local}/a.txt||{local}/a.txt"), "/in", "", ""); },
         112,
         "",
         {"a.txt=A"},
         {"a.txt=A"},
         "A"},
        {"UploadNoRemoteFolder",
         {kNoop},
         [](IVKFTP& f, auto& fill) { return Upload(f, fill("{local}/a.txt"), "", "", ""); },
         100,
         ""},
        {"UploadNothingNamed",
         {kNoop},
         [](IVKFTP& f, auto&) { return Upload(f, "", "/in", "", ""); },
         100,
         ""},
    }),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    FolderParts, MultiFileWire,
    ::testing::ValuesIn(std::vector<MultiCase>{
        // The pattern goes to the server as the NLST argument, from within the folder; text
        // after the last CR LF is no name.
        {"DeleteByPattern",
         Join({{kNoop},
               FolderCheck("/d"),
               Listing("NLST *.log", "/d", "a.log\r\nb.log\r\nc.log\r\ntail"),
               {Dele("/d/a.log"), Dele("/d/b.log", false), Dele("/d/c.log")}}),
         [](IVKFTP& f, auto&) { return Delete(f, "", "/d", "*.log"); }, 148, "/d/b.log|"},
        {"DeleteDefaultPattern",
         Join({{kNoop}, FolderCheck("/d"), Listing("NLST *.*", "/d", "a\r\n"), {Dele("/d/a")}}),
         [](IVKFTP& f, auto&) { return Delete(f, "", "/d", ""); }, 0, ""},
        // List first, then the folder; a trailing separator is skipped when a folder follows.
        {"DeleteListThenFolder",
         Join({{kNoop, Dele("/x", false)},
               FolderCheck("/d"),
               Listing("NLST *.*", "/d", "a\r\n"),
               {Dele("/d/a")}}),
         [](IVKFTP& f, auto&) { return Delete(f, "/x|", "/d", ""); }, 148, "/x|"},
        {"DeleteEmptyNameList", Join({{kNoop}, FolderCheck("/d"), Listing("NLST *.*", "/d", "")}),
         [](IVKFTP& f, auto&) { return Delete(f, "", "/d", ""); }, 148, ""},
        {"DeleteMissingFolder", Join({{kNoop}, FolderCheck("/d", false)}),
         [](IVKFTP& f, auto&) { return Delete(f, "", "/d", ""); }, 112, ""},
        // A listed name that would split the DELE line fails; the others go on.
        // A lone CR inside a listed name would end the command there: the name is refused.
        {"DeleteListedSplitName",
         Join({{kNoop},
               FolderCheck("/d"),
               Listing("NLST *.*", "/d", "a\rRMD x\r\nb\r\n"),
               {Dele("/d/b")}}),
         [](IVKFTP& f, auto&) { return Delete(f, "", "/d", ""); }, 148, "/d/a\rRMD x|"},

        // Download by pattern: a failure records the bare name; names that would leave the
        // local folder are never used, the harmless ones still arrive.
        {"DownloadByPatternHostileNames",
         Join({{kNoop},
               FolderCheck("/pub"),
               Listing("NLST *.txt", "/pub",
                       "a.txt\r\n../x\r\na/../../x\r\n/etc/x\r\n..\r\n.\r\ncr\rx\r\n"
                       "b.txt\r\nc.txt\r\n"),
               Retr("/pub/a.txt", "A"),
               Refused("RETR /pub/b.txt"),
               Retr("/pub/c.txt", "C")}),
         [](IVKFTP& f, auto& fill) { return Download(f, "", fill("{local}/in"), "/pub", "*.txt"); },
         150,
         "../x|a/../../x|/etc/x|cr\rx|b.txt|",
         {"in/", "in/a.txt=A", "in/c.txt=C"},
         {"in"}},
        // "/" is the working folder, taken from PWD without a check.
        {"DownloadListThenCurrentFolder",
         Join({{kNoop},
               Retr("/x.txt", "X"),
               {{"PWD", "257 \"/home/u\"\r\n"}},
               Listing("NLST *.*", "/home/u", "y.txt\r\n", "/home/u"),
               Retr("/home/u/y.txt", "Y")}),
         [](IVKFTP& f, auto& fill) { return Download(f, "/x.txt", fill("{local}"), "/", ""); },
         0,
         "",
         {"x.txt=X", "y.txt=Y"}},
        // The folder part replaces a local file of the same name.
        {"DownloadFolderReplacesLocalFile",
         Join({{kNoop},
               FolderCheck("/pub"),
               Listing("NLST *.*", "/pub", "a.txt\r\n"),
               Retr("/pub/a.txt", "new")}),
         [](IVKFTP& f, auto& fill) { return Download(f, "", fill("{local}"), "/pub", ""); },
         0,
         "",
         {"a.txt=new"},
         {"a.txt=old"}},
        {"DownloadEmptyNameList",
         Join({{kNoop}, FolderCheck("/pub"), Listing("NLST *.*", "/pub", "")}),
         [](IVKFTP& f, auto& fill) { return Download(f, "", fill("{local}"), "/pub", ""); }, 150,
         ""},

        // Upload from a local folder: the files matching the pattern, each deleted remotely first.
        {"UploadFolderByPattern",
         Join({{kNoop},
               FolderCheck("/in"),
               {Dele("/in/a.txt")},
               Stor("/in/a.txt"),
               {Dele("/in/b.txt", false)},
               Stor("/in/b.txt")}),
         [](IVKFTP& f, auto& fill) { return Upload(f, "", "/in", fill("{local}"), "*.txt"); },
         0,
         "",
         {"a.txt=A", "b.txt=B", "c.bin=C", "sub/", "sub/d.txt=D"},
         {"a.txt=A", "b.txt=B", "c.bin=C", "sub/d.txt=D"},
         "AB"},
        // A file that cannot be sent is recorded and the walk goes on; the first failure's
        // code is the result.
        {"UploadFolderGoesOnPastAFailedFile",
         Join({{kNoop},
               FolderCheck("/in"),
               {Dele("/in/a.txt")},
               Stor("/in/a.txt"),
               {Dele("/in/b.txt")},
               Refused("STOR /in/b.txt"),
               {Dele("/in/c.txt")},
               Stor("/in/c.txt")}),
         [](IVKFTP& f, auto& fill) { return Upload(f, "", "/in", fill("{local}"), ""); },
         166,
         "{local}/b.txt|",
         {"a.txt=A", "b.txt=B", "c.txt=C"},
         {"a.txt=A", "b.txt=B", "c.txt=C"},
         "AC"},
        {"UploadFolderMissingRemote",
         Join({{kNoop}, FolderCheck("/in", false)}),
         [](IVKFTP& f, auto& fill) { return Upload(f, "", "/in", fill("{local}"), ""); },
         112,
         "",
         {"a.txt=A"},
         {"a.txt=A"}},
        // A list excludes the folder part.
        {"UploadListOnly",
         Join({{kNoop}, Stor("/in/a.txt")}),
         [](IVKFTP& f,
            auto& fill) { return Upload(f, fill("{local}/a.txt"), "/in", fill("{local}"), ""); },
         0,
         "",
         {"a.txt=A", "b.txt=B"},
         {"a.txt=A", "b.txt=B"},
         "A"},
    }),
    CaseName);

TEST(MultiFileWireState, ErrorInformationLastsUntilTheNextList) {
  ScriptedDirir client({kNoop, Dele("/a", false), kNoop, Dele("/b")});
  EXPECT_EQ(Delete(client.ftp(), "/a", "", ""), 148);
  EXPECT_EQ(client.ErrorInformation(), "/a|");
  EXPECT_EQ(Delete(client.ftp(), "/b", "", ""), 0);
  EXPECT_EQ(client.ErrorInformation(), "");
}

// An upload by pattern lists only its own failures: what an earlier list left is gone.
TEST(MultiFileWireState, AnUploadByPatternStartsErrorInformationAfresh) {
  LocalFolder local;
  local.Make({"a.txt=A"});
  ScriptedDirir client(Join({{kNoop, Dele("/a", false)},
                             {kNoop},
                             FolderCheck("/in"),
                             {Dele("/in/a.txt")},
                             Stor("/in/a.txt")}));
  EXPECT_EQ(Delete(client.ftp(), "/a", "", ""), 148);
  EXPECT_EQ(client.ErrorInformation(), "/a|");
  EXPECT_EQ(Upload(client.ftp(), "", "/in", local.Path(), ""), 0);
  EXPECT_EQ(client.ErrorInformation(), "");
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

TEST(MultiFileWireState, ARefusedNameListLeavesNoPatternBehind) {
  ScriptedDirir client(Join({{kNoop},
                             FolderCheck("/d"),
                             {kTypeI,
                              kPasv,
                              {"PWD", "257 \"/\"\r\n"},
                              {"CWD /d", "250 ok\r\n"},
                              {"NLST *.log", "550 Can't check for file existence\r\n"},
                              {"CWD /", "250 ok\r\n"}},
                             {kNoop, {"SYST", "215 UNIX Type: L8\r\n"}},
                             Listing("LIST", "/t", "")}));
  EXPECT_EQ(Delete(client.ftp(), "", "/d", "*.log"), 148);
  LocalFolder local;
  Bstr source(u"/t"), dest(Utf16(local.Path()));
  int rc = -1;
  client->DownloadDirectory(source.get(), dest.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

struct AbortCase {
  const char* name;
  PeerStep reply;
  int result;
  bool loggedInAfter;
};

class AbortWire : public ::testing::TestWithParam<AbortCase> {};

TEST_P(AbortWire, MapsTheReply) {
  const AbortCase& c = GetParam();
  ScriptedDirir client({kNoop, c.reply});
  int rc = -1;
  client->TerminateDirectoryTx(&rc);
  EXPECT_EQ(rc, c.result);
  if (!c.loggedInAfter) {  // a lost session: the next call is 114 without a word to the server
    client->TerminateDirectoryTx(&rc);
    EXPECT_EQ(rc, 114);
  }
  EXPECT_EQ(client.After(), (std::vector<std::string>{"NOOP", "ABOR"}));
}

INSTANTIATE_TEST_SUITE_P(Replies, AbortWire,
                         ::testing::ValuesIn(std::vector<AbortCase>{
                             {"Done226", {"ABOR", "226 ABOR command successful.\r\n"}, 0, true},
                             {"Nothing225", {"ABOR", "225 No transfer to ABOR.\r\n"}, 158, true},
                             {"Unknown500", {"ABOR", "500 Unknown command.\r\n"}, 120, true},
                             {"Syntax501", {"ABOR", "501 Syntax.\r\n"}, 121, true},
                             {"NotHere502", {"ABOR", "502 Not implemented.\r\n"}, 122, true},
                             {"Closing421", {"ABOR", "421 Timeout.\r\n"}, 122, true},
                             {"OtherRaw", {"ABOR", "450 Busy.\r\n"}, 450, true},
                             {"Gone", {"ABOR", "", PeerAction::kClose}, 145, false},
                         }),
                         [](const ::testing::TestParamInfo<AbortCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace velkor
