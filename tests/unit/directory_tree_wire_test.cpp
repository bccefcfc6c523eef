// DIRIR's directory trees on the wire, against the scripted peer: the commands of each walk,
// where the files land, the first failure as the result, and a hostile listing that tries to
// write outside the destination.
#include <gtest/gtest.h>
#include <pthread.h>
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
namespace fs = std::filesystem;

const PeerStep kUnix{"SYST", "215 UNIX Type: L8\r\n"};
PeerStep Mkd(const std::string& path, bool ok = true) {
  return {"MKD " + path,
          ok ? "257 \"" + path + "\" created\r\n" : "550 Create directory failed.\r\n"};
}
PeerStep Cwd(const std::string& path) { return {"CWD " + path, "250 Directory changed.\r\n"}; }
// A listing whose CWD into the folder is refused: nothing more is sent for it.
std::vector<PeerStep> Unenterable(const std::string& folder) {
  return {kTypeI,
          kPasv,
          {"PWD", "257 \"/\"\r\n"},
          {"CWD " + folder, "550 Failed to change directory.\r\n"}};
}

// vsftpd's LIST lines: no "total" line first.
std::string File(const std::string& name, int size = 1) {
  return "-rw-r--r--    1 1000     1000     " + std::to_string(size) + " Dec 22 19:00 " + name +
         "\r\n";
}
std::string Folder(const std::string& name) {
  return "drwxr-xr-x    2 1000     1000         4096 Dec 22 19:00 " + name + "\r\n";
}
std::string Link(const std::string& name, const std::string& target) {
  return "lrwxrwxrwx    1 1000     1000            2 Dec 22 19:00 " + name + " -> " + target +
         "\r\n";
}
std::string LfOnly(std::string lines) {
  for (std::size_t at; (at = lines.find("\r\n")) != std::string::npos;) lines.erase(at, 1);
  return lines;
}

struct TreeCase {
  const char* name;
  std::vector<std::string> localBefore;  // LocalFolder::Make
  std::vector<PeerStep> steps;           // after the login
  bool upload;                           // UploadDirectory, else DownloadDirectory
  std::string source, destination;       // "{local}" stands for the local folder
  int result;
  std::vector<std::string> localAfter;
  std::string uploaded{};
  std::string errorInformation{};  // every failed step's source path and a "|"
};

std::string Fill(std::string text, const std::string& local) {
  for (std::size_t at; (at = text.find("{local}")) != std::string::npos;)
    text.replace(at, 7, local);
  return text;
}

class TreeWire : public ::testing::TestWithParam<TreeCase> {};

TEST_P(TreeWire, WalksAsScripted) {
  const TreeCase& c = GetParam();
  LocalFolder local;
  local.Make(c.localBefore);
  {
    ScriptedDirir client(c.steps);
    Bstr source(Utf16(Fill(c.source, local.Path()))),
        dest(Utf16(Fill(c.destination, local.Path())));
    int rc = -1;
    if (c.upload) {
      client->UploadDirectory(source.get(), dest.get(), &rc);
    } else {
      client->DownloadDirectory(source.get(), dest.get(), &rc);
    }
    EXPECT_EQ(rc, c.result);
    std::vector<std::string> expected;
    for (const PeerStep& s : c.steps) {
      if (!s.expect.empty()) expected.push_back(s.expect);
    }
    EXPECT_EQ(client.After(), expected);
    EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
    EXPECT_EQ(client.peer().ReceivedData(), c.uploaded);
    EXPECT_EQ(client.ErrorInformation(), Fill(c.errorInformation, local.Path()));
  }
  EXPECT_EQ(local.Entries(), c.localAfter);
}

const std::vector<std::string> kTree{"top/a.txt=A", "top/sub/b.txt=B", "top/sub/deeper/c.txt=C",
                                     "top/z.txt=Z"};
const std::vector<std::string> kTreeAfter{"top/",
                                          "top/a.txt=A",
                                          "top/sub/",
                                          "top/sub/b.txt=B",
                                          "top/sub/deeper/",
                                          "top/sub/deeper/c.txt=C",
                                          "top/z.txt=Z"};

INSTANTIATE_TEST_SUITE_P(
    Upload, TreeWire,
    ::testing::ValuesIn(std::vector<TreeCase>{
        // Every level carries the full remote path, so z.txt lands beside a.txt although the
        // walk's last CWD was into /dst/sub.
        {"FullPathsAtEveryLevel", kTree,
         Join({{kNoop, Mkd("/dst")},
               Receive("STOR /dst/a.txt"),
               {Cwd("/dst"), Mkd("/dst/sub")},
               Receive("STOR /dst/sub/b.txt"),
               {Cwd("/dst/sub"), Mkd("/dst/sub/deeper")},
               Receive("STOR /dst/sub/deeper/c.txt"),
               Receive("STOR /dst/z.txt")}),
         true, "{local}/top", "/dst", 0, kTreeAfter, "ABCZ"},
        // A subfolder's failure ends that subfolder only; the call reports it.
        // A failed item is recorded and the walk goes on: a refused STOR, a refused MKD (that
        // folder is not descended); the first failure is the result.
        {"AFailedItemIsRecordedAndTheWalkGoesOn",
         {"top/a.txt=A", "top/sub/b.txt=B", "top/sub/c.txt=C", "top/sub/deeper/d.txt=D",
          "top/sub2/e.txt=E", "top/z.txt=Z"},
         Join({{kNoop, Mkd("/dst")},
               Receive("STOR /dst/a.txt"),
               {Cwd("/dst"), Mkd("/dst/sub")},
               Refused("STOR /dst/sub/b.txt"),
               Receive("STOR /dst/sub/c.txt"),
               {Cwd("/dst/sub"), Mkd("/dst/sub/deeper", false)},
               {Cwd("/dst"), Mkd("/dst/sub2")},
               Receive("STOR /dst/sub2/e.txt"),
               Receive("STOR /dst/z.txt")}),
         true,
         "{local}/top",
         "/dst",
         166,
         {"top/", "top/a.txt=A", "top/sub/", "top/sub/b.txt=B", "top/sub/c.txt=C",
          "top/sub/deeper/", "top/sub/deeper/d.txt=D", "top/sub2/", "top/sub2/e.txt=E",
          "top/z.txt=Z"},
         "ACEZ",
         "{local}/top/sub/b.txt|{local}/top/sub/deeper|"},
        {"ExistingDestination",
         kTree,
         {kNoop, Mkd("/dst", false)},
         true,
         "{local}/top",
         "/dst",
         166,
         kTreeAfter},
        // A relative destination is anchored where MKD made it.
        {"RelativeDestination",
         {"top/a.txt=A"},
         Join({{kNoop, Mkd("dst"), {"PWD", "257 \"/home/u\"\r\n"}},
               Receive("STOR /home/u/dst/a.txt")}),
         true,
         "{local}/top",
         "dst",
         0,
         {"top/", "top/a.txt=A"},
         "A"},
        {"EmptyFolder", {"top"}, {kNoop, Mkd("/dst")}, true, "{local}/top", "/dst", 0, {"top/"}},
        // A source that cannot be read makes no remote folder.
        {"MissingSource",
         {},
         {kNoop},
         true,
         "{local}/none",
         "/dst",
         103,
         {},
         "",
         "{local}/none|"},
    }),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    Download, TreeWire,
    ::testing::ValuesIn(std::vector<TreeCase>{
        // No "total" line: the first entry is not lost. The target is the source's last part.
        {"ThreeLevels",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/pub/data", File("one file.txt") + Folder("sub") + File("zero", 0)),
               Send("RETR /pub/data/one file.txt", "1"),
               Listing("LIST", "/pub/data/sub", Folder("deeper") + File("b")),
               Listing("LIST", "/pub/data/sub/deeper", ""),
               Send("RETR /pub/data/sub/b", "B"),
               Send("RETR /pub/data/zero", "")}),
         false,
         "/pub/data",
         "{local}/dl",
         0,
         {"dl/", "dl/data/", "dl/data/one file.txt=1", "dl/data/sub/", "dl/data/sub/b=B",
          "dl/data/sub/deeper/", "dl/data/zero="}},
        // A source without "/" still gets a separator: dl/data, not dldata.
        {"SourceWithoutSlash",
         {"dl"},
         Join({{kNoop, kUnix}, Listing("LIST", "data", File("a")), Send("RETR data/a", "A")}),
         false,
         "data",
         "{local}/dl",
         0,
         {"dl/", "dl/data/", "dl/data/a=A"}},
        // A source ending in "/" names no folder of its own: the target is the destination,
        // which exists.
        {"SourceEndsWithSlash",
         {"dl"},
         {kNoop, kUnix},
         false,
         "/pub/data/",
         "{local}/dl",
         179,
         {"dl/"},
         "",
         "/pub/data/|"},
        {"TargetExists",
         {"dl/data"},
         {kNoop, kUnix},
         false,
         "/pub/data",
         "{local}/dl",
         179,
         {"dl/", "dl/data/"},
         "",
         "/pub/data|"},
        // A folder that cannot be entered is one failed step: never descended, no local folder
        // left for it, and its siblings still arrive.
        {"FolderThatCannotBeEntered",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/d", Folder("locked") + File("z") + Folder("s")),
               Unenterable("/d/locked"),
               Send("RETR /d/z", "Z"),
               Listing("LIST", "/d/s", File("y")),
               Send("RETR /d/s/y", "Y")}),
         false,
         "/d",
         "{local}/dl",
         166,
         {"dl/", "dl/d/", "dl/d/s/", "dl/d/s/y=Y", "dl/d/z=Z"},
         "",
         "/d/locked|"},
        {"MistypedSource",
         {"dl"},
         Join({{kNoop, kUnix}, Unenterable("/nosuch")}),
         false,
         "/nosuch",
         "{local}/dl",
         166,
         {"dl/"},
         "",
         "/nosuch|"},
        // A subfolder's failure is the result; the parent goes on with its next entry.
        {"AFailedItemIsRecordedAndTheWalkGoesOn",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/d", Folder("s") + File("z")),
               Listing("LIST", "/d/s", File("a") + File("b")),
               Refused("RETR /d/s/a"),
               Send("RETR /d/s/b", "B"),
               Send("RETR /d/z", "Z")}),
         false,
         "/d",
         "{local}/dl",
         166,
         {"dl/", "dl/d/", "dl/d/s/", "dl/d/s/b=B", "dl/d/z=Z"},
         "",
         "/d/s/a|"},
        // A session lost on the way ends the walk at once, with 145.
        {"SessionLostEndsTheWalk",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/d", File("a") + File("b") + Folder("s")),
               {{"TYPE I", "", PeerAction::kClose}}}),
         false,
         "/d",
         "{local}/dl",
         145,
         {"dl/", "dl/d/"},
         "",
         "/d/a|"},
        // "NT" servers list in the MS-DOS style.
        {"NtListing",
         {"dl"},
         Join({{kNoop, {"SYST", "215 Windows_NT\r\n"}},
               Listing("LIST", "/w",
                       "01-15-04  10:30AM       <DIR>          old logs\r\n"
                       "01-15-04  10:31AM                 1 a b.txt\r\n"),
               Listing("LIST", "/w/old logs", ""),
               Send("RETR /w/a b.txt", "x")}),
         false,
         "/w",
         "{local}/dl",
         0,
         {"dl/", "dl/w/", "dl/w/a b.txt=x", "dl/w/old logs/"}},
        // A hostile listing: no name that leaves the target is used, nothing lands outside
        // it, the harmless names still arrive, and the call reports the refusal (100).
        {"HostileNames",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/h",
                       File("ok.txt") + File("../x") + File("a/../../x") + File("/etc/x") +
                           Folder("..") + Folder("../up") + File("cr\rname") + File("back\\slash") +
                           File("last.txt")),
               Send("RETR /h/ok.txt", "ok"),
               Send("RETR /h/last.txt", "last")}),
         false,
         "/h",
         "{local}/dl",
         100,
         {"dl/", "dl/h/", "dl/h/last.txt=last", "dl/h/ok.txt=ok"},
         "",
         "/h/../x|/h/a/../../x|/h//etc/x|/h/../up|/h/cr\rname|/h/back\\slash|"},
        // Names keep their spaces: " a" and "a", "b " and "b" are four files.
        {"NamesWithSpaces",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/ws",
                       File(" a") + File("a") + File("b ") + File("b") + Folder(" sub ")),
               Send("RETR /ws/ a", "1"),
               Send("RETR /ws/a", "2"),
               Send("RETR /ws/b ", "3"),
               Send("RETR /ws/b", "4"),
               Listing("LIST", "/ws/ sub ", File("  lead.txt")),
               Send("RETR /ws/ sub /  lead.txt", "5")}),
         false,
         "/ws",
         "{local}/dl",
         0,
         {"dl/", "dl/ws/", "dl/ws/ a=1", "dl/ws/ sub /", "dl/ws/ sub /  lead.txt=5", "dl/ws/a=2",
          "dl/ws/b =3", "dl/ws/b=4"}},
        // Links are fetched by their own names as files and never walked, also one to a folder
        // (whose download then fails); no local link is made.
        {"Links",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/lk",
                       File("a1") + Link("b-lnk", "a1") + Link("up", "..") + Link("d-lnk", "d")),
               Send("RETR /lk/a1", "A"),
               Send("RETR /lk/b-lnk", "A"),
               Refused("RETR /lk/up"),
               Refused("RETR /lk/d-lnk")}),
         false,
         "/lk",
         "{local}/dl",
         166,
         {"dl/", "dl/lk/", "dl/lk/a1=A", "dl/lk/b-lnk=A"},
         "",
         "/lk/up|/lk/d-lnk|"},
        // Lines that end in LF alone, and the "." and ".." some servers list, skipped silently,
        // as are empty lines.
        {"LfLinesDotEntriesAndEmptyLines",
         {"dl"},
         Join({{kNoop, kUnix},
               Listing("LIST", "/lf", LfOnly(Folder(".") + Folder("..") + File("a") + Folder("s"))),
               Send("RETR /lf/a", "A"),
               Listing("LIST", "/lf/s", LfOnly(Folder(".") + File("b") + "\r\n")),
               Send("RETR /lf/s/b", "B")}),
         false,
         "/lf",
         "{local}/dl",
         0,
         {"dl/", "dl/lf/", "dl/lf/a=A", "dl/lf/s/", "dl/lf/s/b=B"}},
        // The NT form keeps leading spaces too; "<DIR>"'s column padding is not part of a name.
        {"NtLeadingSpaces",
         {"dl"},
         Join({{kNoop, {"SYST", "215 Windows_NT\r\n"}},
               Listing("LIST", "/w",
                       "01-15-04  10:30AM       <DIR>           in\r\n"
                       "01-15-04  10:31AM                    1  lead.txt\r\n"),
               Listing("LIST", "/w/ in", ""),
               Send("RETR /w/ lead.txt", "x")}),
         false,
         "/w",
         "{local}/dl",
         0,
         {"dl/", "dl/w/", "dl/w/ in/", "dl/w/ lead.txt=x"}},
    }),
    [](const ::testing::TestParamInfo<TreeCase>& info) { return info.param.name; });

// A local file that cannot be read (here a dangling link, which no user can open) is one failed
// item of the upload; the files after it still go up. A link back up the tree is a failed
// folder, and no remote folder is made for it.
TEST(TreeWireUpload, AnUnreadableLocalFileOrFolderIsOneFailedItem) {
  LocalFolder local;
  local.Make({"top/1=one", "top/3=three", "top/sub"});
  fs::create_symlink(local.Path("top/gone"), local.Path("top/2"));
  fs::create_symlink(local.Path("top"), local.Path("top/sub/up"));
  const std::vector<PeerStep> script = Join({{kNoop, Mkd("/dst")},
                                             Receive("STOR /dst/1"),
                                             Receive("STOR /dst/3"),
                                             {Cwd("/dst"), Mkd("/dst/sub")}});
  ScriptedDirir client(script);
  Bstr source(Utf16(local.Path("top"))), dest(u"/dst");
  int rc = -1;
  client->UploadDirectory(source.get(), dest.get(), &rc);
  EXPECT_EQ(rc, 103);
  EXPECT_EQ(client.ErrorInformation(), local.Path("top/2") + "|" + local.Path("top/sub/up") + "|");
  std::vector<std::string> expected;
  for (const PeerStep& step : script) {
    if (!step.expect.empty()) expected.push_back(step.expect);
  }
  EXPECT_EQ(client.After(), expected);  // nothing for the link: no CWD, no MKD
  EXPECT_EQ(client.peer().ReceivedData(), "onethree");
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

// A server can make a tree as deep as local paths allow; the host's thread may have a small
// stack. A walk that recursed took some 300 bytes of it per level and ran out of 64 KiB before
// 200 levels.
TEST(TreeWireHostile, ADeepTreeNeedsNoDeepStack) {
  constexpr int kDepth = 300;
  constexpr std::size_t kHostStack = 64 * 1024;
  std::vector<PeerStep> script{kNoop, kUnix};
  std::string folder = "/d";  // then /d/x, /d/x/x, ...
  for (int level = 0; level <= kDepth; ++level) {
    const bool last = level == kDepth;
    for (PeerStep& step : Listing("LIST", folder, last ? File("leaf") : Folder("x"))) {
      script.push_back(std::move(step));
    }
    if (!last) folder += "/x";
  }
  for (PeerStep& step : Send("RETR " + folder + "/leaf", "L")) script.push_back(std::move(step));

  LocalFolder here;
  here.Make({"dl"});
  ScriptedDirir client(script);
  Bstr source(u"/d"), dest(Utf16(here.Path("dl")));
  int rc = -1;
  struct Walk {
    ScriptedDirir* client;
    Bstr* source;
    Bstr* dest;
    int* rc;
  } walk{&client, &source, &dest, &rc};
  pthread_attr_t attributes;
  ASSERT_EQ(pthread_attr_init(&attributes), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attributes, kHostStack), 0);
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* arg) -> void* {
                  auto* w = static_cast<Walk*>(arg);
                  (*w->client)->DownloadDirectory(w->source->get(), w->dest->get(), w->rc);
                  return nullptr;
                },
                &walk),
            0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  const std::vector<std::string> entries = here.Entries();
  EXPECT_EQ(entries.size(), kDepth + 3u);  // dl/, dl/d/, every x/, the leaf
  EXPECT_EQ(entries.back(), "dl" + folder + "/leaf=L");
}

TEST(TreeWireHostile, NothingLandsOutsideTheDestination) {
  // The same kind of listing, the destination deep inside a folder whose other parts are
  // watched, including the absolute name.
  LocalFolder local;
  local.Make({"outer/dl"});
  ASSERT_FALSE(fs::exists("/etc/x"));
  {
    ScriptedDirir client(Join(
        {{kNoop, kUnix},
         Listing("LIST", "/h", File("../../x") + File("/etc/x") + Folder("../../esc") + File("y")),
         Send("RETR /h/y", "y")}));
    Bstr source(u"/h"), dest(Utf16(local.Path("outer/dl")));
    int rc = -1;
    client->DownloadDirectory(source.get(), dest.get(), &rc);
    EXPECT_EQ(rc, 100);
  }
  EXPECT_EQ(local.Entries(),
            (std::vector<std::string>{"outer/", "outer/dl/", "outer/dl/h/", "outer/dl/h/y=y"}));
  EXPECT_FALSE(fs::exists("/etc/x"));
}

}  // namespace
}  // namespace velkor
