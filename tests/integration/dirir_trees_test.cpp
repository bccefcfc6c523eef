// DIRIR's multiple-file methods and directory trees against real servers: lists and patterns
// with one failing item in the middle, and a tree that goes up and comes back file for file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::RealServer;
using test::ServerKind;
using test::TreeEntries;
using test::Wide;
namespace fs = std::filesystem;

struct TreeCase {
  ServerKind kind;
  int secureFtp;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
  int mode;       // 1 passive, 0 active
  bool full;      // every case of ListsWithAFailingItemInTheMiddle; else its download part
};

std::string CaseName(const ::testing::TestParamInfo<TreeCase>& info) {
  static const char* kSession[] = {"plain", "authssl", "authtls"};
  return std::string(test::ServerName(info.param.kind)) + "_" + kSession[info.param.secureFtp] +
         (info.param.mode == 1 ? "_passive" : "_active");
}

class DirirTrees : public ::testing::TestWithParam<TreeCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Open(GetParam().kind, GetParam().secureFtp, 20)) << session_.failure();
    server_ = &session_.server();
    std::string templ = (fs::temp_directory_path() / "velkor-trees-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    session_->put_Mode(GetParam().mode);
    ASSERT_EQ(session_.Login(), 0) << server_->LogTail();
  }
  void TearDown() override {
    if (server_ != nullptr) session_.Logout();  // no session when the server did not start
    if (!local_.empty()) fs::remove_all(local_);
  }

  std::string Tag() const { return CaseName({GetParam(), 0}); }
  std::string Local(const std::string& name) const { return local_ + "/" + name; }
  std::string Remote(const std::string& path) const { return server_->root() + path; }
  // A folder in the server's tree that its login user owns.
  void MakeRemoteFolder(const std::string& path) {
    ASSERT_TRUE(fs::create_directories(Remote(path)));
    ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(path)));
  }
  void Place(const std::string& path, const std::string& content, mode_t mode = 0644) {
    ASSERT_TRUE(test::PlaceOnServer(*server_, path, content));
    ASSERT_EQ(::chmod(Remote(path).c_str(), mode), 0);
  }
  std::string ErrorInformation() {
    Bstr text;
    session_->get_ErrorInformation(text.put());
    std::u16string_view v = text.View();
    return std::string(v.begin(), v.end());
  }
  int DownloadMany(const std::string& list, const std::string& local, const std::string& folder,
                   const std::string& pattern) {
    Bstr a(Wide(list)), b(Wide(local)), c(Wide(folder)), d(Wide(pattern));
    int rc = -1;
    session_->DownloadMultipleFile(a.get(), b.get(), c.get(), d.get(), &rc);
    return rc;
  }
  int UploadMany(const std::string& list, const std::string& folder, const std::string& local,
                 const std::string& pattern) {
    Bstr a(Wide(list)), b(Wide(folder)), c(Wide(local)), d(Wide(pattern));
    int rc = -1;
    session_->UploadMultipleFile(a.get(), b.get(), c.get(), d.get(), &rc);
    return rc;
  }
  int DeleteMany(const std::string& list, const std::string& folder, const std::string& pattern) {
    Bstr a(Wide(list)), b(Wide(folder)), c(Wide(pattern));
    int rc = -1;
    session_->DeleteMultipleFile(a.get(), b.get(), c.get(), &rc);
    return rc;
  }
  // pure-ftpd answers NLST with any pattern "550 Can't check for file existence": the name
  // list is empty, and the call ends with its summary code without touching a file.
  bool PatternsListed() const { return GetParam().kind != ServerKind::kPureftpd; }

  test::DirirSession session_;
  RealServer* server_ = nullptr;
  std::string local_;
};

TEST_P(DirirTrees, ListsWithAFailingItemInTheMiddle) {
  const std::string dir = "/ml-" + Tag();
  MakeRemoteFolder(dir);
  const std::string a = test::PatternBytes(70001, 1), c = test::PatternBytes(3, 2);
  Place(dir + "/a.txt", a);
  Place(dir + "/c.txt", c);

  ASSERT_TRUE(fs::create_directory(Local("in")));
  EXPECT_EQ(
      DownloadMany(dir + "/a.txt|" + dir + "/missing.txt|" + dir + "/c.txt", Local("in"), "", ""),
      150);
  EXPECT_EQ(ErrorInformation(), dir + "/missing.txt|");
  EXPECT_EQ(TreeEntries(Local("in")), (std::vector<std::string>{"a.txt=" + a, "c.txt=" + c}));

  if (!GetParam().full) return;
  test::WriteFileBytes(Local("x.txt"), "ex");
  test::WriteFileBytes(Local("y.txt"), "why");
  EXPECT_EQ(
      UploadMany(Local("x.txt") + "|" + Local("missing.txt") + "|" + Local("y.txt"), dir, "", ""),
      151);
  EXPECT_EQ(ErrorInformation(), Local("missing.txt") + "|");
  EXPECT_EQ(test::ReadFileBytes(Remote(dir + "/x.txt")), "ex");
  EXPECT_EQ(test::ReadFileBytes(Remote(dir + "/y.txt")), "why");

  EXPECT_EQ(DeleteMany(dir + "/x.txt|" + dir + "/missing|" + dir + "/y.txt", "", ""), 148);
  EXPECT_EQ(ErrorInformation(), dir + "/missing|");
  EXPECT_FALSE(fs::exists(Remote(dir + "/x.txt")));
  EXPECT_FALSE(fs::exists(Remote(dir + "/y.txt")));
  EXPECT_TRUE(fs::exists(Remote(dir + "/a.txt")));
}

// The folder parts, by pattern: one kind of session per server (the rows of DirirPatterns).
using DirirPatterns = DirirTrees;

TEST_P(DirirPatterns, WithAFailingItemInTheMiddle) {
  const std::string dir = "/mp-" + Tag();
  MakeRemoteFolder(dir);
  Place(dir + "/a.txt", "A");
  Place(dir + "/b.txt", "B", 0);  // the server's user cannot read it
  Place(dir + "/c.txt", "C");
  Place(dir + "/README", "no dot");
  Place(dir + "/d.log", "D");
  Place(dir + "/e.log", "E");
  MakeRemoteFolder(dir + "/m.log");  // DELE of a folder fails

  ASSERT_TRUE(fs::create_directory(Local("p")));
  EXPECT_EQ(DownloadMany("", Local("p"), dir, "*.txt"), 150);
  if (PatternsListed()) {
    EXPECT_EQ(ErrorInformation(), "b.txt|");
    EXPECT_EQ(TreeEntries(Local("p")), (std::vector<std::string>{"a.txt=A", "c.txt=C"}));
  } else {
    EXPECT_EQ(ErrorInformation(), "");
    EXPECT_TRUE(TreeEntries(Local("p")).empty());
  }

  // Local files by pattern: an upload that fails (a folder is in y.txt's place) is recorded
  // and the walk goes on, so z.txt is sent; w.dat does not match.
  const std::string up = "/mu-" + Tag();
  MakeRemoteFolder(up);
  MakeRemoteFolder(up + "/y.txt");
  for (const char* name : {"x.txt", "y.txt", "z.txt", "w.dat"}) {
    fs::create_directories(Local("out"));
    test::WriteFileBytes(Local("out/") + name, name);
  }
  EXPECT_NE(UploadMany("", up, Local("out"), "*.txt"), 0);
  EXPECT_EQ(ErrorInformation(), Local("out/y.txt") + "|");
  EXPECT_EQ(test::ReadFileBytes(Remote(up + "/x.txt")), "x.txt");
  EXPECT_EQ(test::ReadFileBytes(Remote(up + "/z.txt")), "z.txt");
  EXPECT_FALSE(fs::exists(Remote(up + "/w.dat")));
  fs::remove(Remote(up + "/y.txt"));
  EXPECT_EQ(UploadMany("", up, Local("out"), ""), 0);  // "*.*": every file
  EXPECT_EQ(test::ReadFileBytes(Remote(up + "/w.dat")), "w.dat");

  // A folder part of a deletion appends to what the last list left in ErrorInformation (the
  // upload by pattern above left nothing).
  EXPECT_EQ(DeleteMany("", dir, "*.log"), 148);
  if (PatternsListed()) {
    EXPECT_EQ(ErrorInformation(), dir + "/m.log|");
    EXPECT_FALSE(fs::exists(Remote(dir + "/d.log")));
    EXPECT_FALSE(fs::exists(Remote(dir + "/e.log")));
  } else {
    EXPECT_EQ(ErrorInformation(), "");
    EXPECT_TRUE(fs::exists(Remote(dir + "/d.log")));
  }
  EXPECT_TRUE(fs::exists(Remote(dir + "/README")));
}

TEST_P(DirirTrees, TreeGoesUpAndComesBackFileForFile) {
  const std::vector<std::pair<std::string, std::string>> files{
      {"top file.txt", "top"},
      {"empty.bin", ""},
      {"level1/a b.txt", test::PatternBytes(40000, 3)},
      {"level1/level2/c.txt", "see"},
      {"level1/level2/level3/d.bin", test::PatternBytes(100003, 4)},
  };
  const std::string tree = Local("tree");
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(tree + "/" + name).parent_path());
    test::WriteFileBytes(tree + "/" + name, content);
  }
  fs::create_directories(tree + "/empty folder");
  fs::create_directories(tree + "/level1/empty inner");
  const std::vector<std::string> expected = TreeEntries(tree);

  const std::string remote = "/rt-" + Tag();
  EXPECT_EQ(session_.Call(&IVKFTP::UploadDirectory, tree, remote), 0);
  EXPECT_EQ(TreeEntries(Remote(remote)), expected);
  // The destination must be new: a second upload stops at its MKD.
  EXPECT_NE(session_.Call(&IVKFTP::UploadDirectory, tree, remote), 0);

  ASSERT_TRUE(fs::create_directory(Local("back")));
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadDirectory, remote, Local("back")), 0);
  EXPECT_EQ(TreeEntries(Local("back") + remote), expected);
  // The local target must be new as well.
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadDirectory, remote, Local("back")), 179);
}

// Trees as users keep them, downloaded in passive mode, plain and "AUTH TLS". Every server's
// logged-in session process runs as the login user with no capabilities, although the servers
// start as root: vsftpd's as the PAM user, proftpd's and pure-ftpd's as the uid of their password
// files (pure-ftpd's privilege-separation helper stays root but reads no files). So a file or
// folder of mode 000 owned by that user is one the session really cannot read or enter.
using UntidyTrees = DirirTrees;

TEST_P(UntidyTrees, AFolderThatCannotBeEnteredIsOneFailedStep) {
  const std::string dir = "/ut-" + Tag();
  MakeRemoteFolder(dir);
  MakeRemoteFolder(dir + "/locked");
  MakeRemoteFolder(dir + "/sub");
  const std::string a = test::PatternBytes(30001, 5), z = test::PatternBytes(17, 6);
  Place(dir + "/a.txt", a);
  Place(dir + "/locked/inner.txt", "never read");
  Place(dir + "/sub/b.txt", "bee");
  Place(dir + "/z.txt", z);
  ASSERT_EQ(::chmod(Remote(dir + "/locked").c_str(), 0), 0);

  // The locked folder is recorded and left out; its siblings, before and after it, arrive.
  ASSERT_TRUE(fs::create_directory(Local("dl")));
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadDirectory, dir, Local("dl")), 166);
  EXPECT_EQ(ErrorInformation(), dir + "/locked|");
  EXPECT_EQ(TreeEntries(Local("dl")),
            (std::vector<std::string>{dir.substr(1) + "/", dir.substr(1) + "/a.txt=" + a,
                                      dir.substr(1) + "/sub/", dir.substr(1) + "/sub/b.txt=bee",
                                      dir.substr(1) + "/z.txt=" + z}));

  // A mistyped source: its listing fails, nothing is made locally, nothing else is listed.
  ASSERT_TRUE(fs::create_directory(Local("typo")));
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadDirectory, dir + "/nosuch", Local("typo")), 166);
  EXPECT_EQ(ErrorInformation(), dir + "/nosuch|");
  EXPECT_TRUE(TreeEntries(Local("typo")).empty());
  // The session is still usable and where it was.
  Bstr present;
  int rc = -1;
  session_->PresentDirectory(present.put(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(test::Narrow(present.get()), "/");
}

// Names that differ only by spaces, links to a file and to a folder, and an unreadable file in
// the middle: every readable file arrives byte for byte under its own name, a link as a plain
// file; the link to a folder and the unreadable file are the failed items.
TEST_P(UntidyTrees, NamesLinksAndAnUnreadableFile) {
  const std::string dir = "/un-" + Tag();
  MakeRemoteFolder(dir);
  MakeRemoteFolder(dir + "/ sub ");
  const std::vector<std::pair<std::string, std::string>> files{
      {" a", "lead"},
      {"a", "plain"},
      {"b ", "trail"},
      {"b", test::PatternBytes(20000, 7)},
      {" sub /  lead.txt", "two"},
      {"a1", "target"},
      {"m1.txt", "first"},
      {"m3.txt", "third"},
  };
  for (const auto& [name, content] : files) Place(dir + "/" + name, content);
  Place(dir + "/m2.txt", "unreadable", 0);
  fs::create_symlink("a1", Remote(dir + "/b-lnk"));
  fs::create_symlink(" sub ", Remote(dir + "/d-lnk"));

  ASSERT_TRUE(fs::create_directory(Local("dl")));
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadDirectory, dir, Local("dl")), 166);
  EXPECT_EQ(ErrorInformation(), dir + "/d-lnk|" + dir + "/m2.txt|");
  const std::string top = dir.substr(1);
  std::vector<std::string> expected{top + "/", top + "/ sub /", top + "/b-lnk=target"};
  for (const auto& [name, content] : files) expected.push_back(top + "/" + name + "=" + content);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(TreeEntries(Local("dl")), expected);
  EXPECT_FALSE(fs::is_symlink(Local("dl" + dir + "/b-lnk")));

  // The permissions of the entry of that very name: a link's own, and " a"'s, not "a"'s.
  ASSERT_EQ(::chmod(Remote(dir + "/ a").c_str(), 0640), 0);
  for (const auto& [name, permissions] : std::vector<std::pair<std::string, std::string>>{
           {"/b-lnk", "rwx,rwx,rwx"}, {"/ a", "rw-,r--,---"}, {"/a", "rw-,r--,r--"}}) {
    Bstr path(Wide(dir + name));
    Variant text;
    int rc = -1;
    session_->CheckPermision(path.get(), 1, 1, 1, text.get(), &rc);
    EXPECT_EQ(rc, 0) << name;
    EXPECT_EQ(test::Narrow(text->bstrVal), permissions) << name;
  }
}

// The upload goes on past a local file it cannot read (a dangling link: no user can open it)
// and keeps names with spaces.
TEST_P(UntidyTrees, UploadGoesOnPastAnUnreadableFile) {
  const std::string tree = Local("up");
  const std::vector<std::pair<std::string, std::string>> files{{" a", "lead"},
                                                               {"b ", "trail"},
                                                               {"m1", "first"},
                                                               {"m3", test::PatternBytes(3000, 8)},
                                                               {"sub/c", "see"}};
  for (const auto& [name, content] : files) {
    fs::create_directories(fs::path(tree + "/" + name).parent_path());
    test::WriteFileBytes(tree + "/" + name, content);
  }
  fs::create_symlink(tree + "/gone", tree + "/m2");
  const std::string remote = "/uu-" + Tag();
  EXPECT_EQ(session_.Call(&IVKFTP::UploadDirectory, tree, remote), 103);
  EXPECT_EQ(ErrorInformation(), tree + "/m2|");
  fs::remove(tree + "/m2");
  std::vector<std::string> expected = TreeEntries(tree);
  if (GetParam().kind == ServerKind::kPureftpd) {
    // pure-ftpd stores a name's trailing space as "_" (it lists and serves such names as
    // they are).
    std::replace(expected.begin(), expected.end(), std::string("b =trail"),
                 std::string("b_=trail"));
    std::sort(expected.begin(), expected.end());
  }
  EXPECT_EQ(TreeEntries(Remote(remote)), expected);
}

INSTANTIATE_TEST_SUITE_P(Servers, DirirPatterns,
                         ::testing::Values(TreeCase{ServerKind::kVsftpd, 0, 1, true},
                                           TreeCase{ServerKind::kProftpd, 1, 1, true},
                                           TreeCase{ServerKind::kPureftpd, 2, 1, true}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Servers, UntidyTrees,
                         ::testing::Values(TreeCase{ServerKind::kVsftpd, 0, 1, true},
                                           TreeCase{ServerKind::kVsftpd, 2, 1, true},
                                           TreeCase{ServerKind::kProftpd, 0, 1, true},
                                           TreeCase{ServerKind::kProftpd, 2, 1, true},
                                           TreeCase{ServerKind::kPureftpd, 0, 1, true},
                                           TreeCase{ServerKind::kPureftpd, 2, 1, true}),
                         CaseName);

INSTANTIATE_TEST_SUITE_P(Servers, DirirTrees,
                         ::testing::Values(TreeCase{ServerKind::kVsftpd, 0, 1, true},
                                           TreeCase{ServerKind::kVsftpd, 1, 0, false},
                                           TreeCase{ServerKind::kVsftpd, 2, 0, false},
                                           TreeCase{ServerKind::kProftpd, 1, 1, true},
                                           TreeCase{ServerKind::kProftpd, 0, 0, false},
                                           TreeCase{ServerKind::kProftpd, 2, 1, false},
                                           TreeCase{ServerKind::kPureftpd, 2, 1, true},
                                           TreeCase{ServerKind::kPureftpd, 0, 0, false},
                                           TreeCase{ServerKind::kPureftpd, 2, 0, false}),
                         CaseName);

}  // namespace
}  // namespace velkor
