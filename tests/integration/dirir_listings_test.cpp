// DIRIR's listing methods, listing style and permissions against real servers, and the
// name-list patterns as each server reads them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "client/listing_parser.h"
#include "engine/ftp_engine.h"
#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::Narrow;
using test::RealServer;
using test::ServerKind;
namespace fs = std::filesystem;

struct ListingParam {
  ServerKind kind;
  int secureFtp;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
  int mode;       // 1 passive, 0 active
};

std::string ParamName(const ::testing::TestParamInfo<ListingParam>& info) {
  static const char* kSession[] = {"plain", "authssl", "authtls"};
  return std::string(test::ServerName(info.param.kind)) + "_" + kSession[info.param.secureFtp] +
         (info.param.mode == 1 ? "_passive" : "_active");
}

// Every line of a listing that ends with CR LF.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  return lines;
}
std::set<std::string> NamesOf(const std::string& text) {
  std::vector<std::string> lines = LinesOf(text);
  return {lines.begin(), lines.end()};
}

// The folder every listing test reads: files with and without a dot, a name with spaces, an
// empty file, a dot file and a folder.
const std::set<std::string> kFiles{"a.txt", "b.txt", "with space.txt", "noext", "empty.txt"};

class RealListings : public ::testing::TestWithParam<ListingParam> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Open(GetParam().kind, GetParam().secureFtp, 20)) << session_.failure();
    server_ = &session_.server();
    ftp_ = &session_.ftp();
    folder_ = "/ls-" + ParamName({GetParam(), 0});
    fs::remove_all(Remote(folder_));
    ASSERT_TRUE(fs::create_directory(Remote(folder_)));
    ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(folder_)));
    for (const std::string& name : kFiles) {
      ASSERT_TRUE(test::PlaceOnServer(*server_, folder_.substr(1) + "/" + name,
                                      name == "empty.txt" ? "" : name));
    }
    ASSERT_TRUE(test::PlaceOnServer(*server_, folder_.substr(1) + "/.hidden", "h"));
    ASSERT_TRUE(fs::create_directory(Remote(folder_ + "/sub dir")));
    ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(folder_ + "/sub dir")));
    ASSERT_TRUE(test::PlaceOnServer(*server_, folder_.substr(1) + "/sub dir/inner", "i"));
    std::string templ = (fs::temp_directory_path() / "velkor-rls-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    ftp_->put_Mode(GetParam().mode);
    ASSERT_EQ(session_.Login(), 0) << server_->LogTail();
  }
  void TearDown() override {
    if (ftp_ != nullptr) session_.Logout();
    if (!local_.empty()) fs::remove_all(local_);
    if (server_ != nullptr) fs::remove_all(Remote(folder_));
  }

  std::string Remote(const std::string& path) const { return server_->root() + path; }
  std::string Local(const std::string& name) const { return local_ + "/" + name; }

  // The folder's LIST as a string, and its entries as the UNIX parser reads them.
  std::vector<detail::ListingEntry> ListedEntries(int* rc, std::string* text) {
    Bstr folder(test::Wide(folder_));
    Variant out;
    ftp_->DirInfoToString(folder.get(), out.get(), rc);
    *text = Narrow(out->bstrVal);
    return detail::ParseUnixListing(*text);
  }

  test::DirirSession session_;
  RealServer* server_ = nullptr;
  IVKFTP* ftp_ = nullptr;
  std::string folder_;
  std::string local_;
};

// One listing per session kind and mode: every entry arrives, the first one included (no server
// here sends a "total" line), folders told from files.
TEST_P(RealListings, ListingReadsEveryEntry) {
  int rc = -1;
  std::string text;
  std::vector<detail::ListingEntry> entries = ListedEntries(&rc, &text);
  ASSERT_EQ(rc, 0) << server_->LogTail();
  std::set<std::string> files, folders;
  for (const auto& e : entries) (e.isFolder ? folders : files).insert(e.name);
  EXPECT_EQ(files, kFiles) << text;
  EXPECT_EQ(folders, std::set<std::string>{"sub dir"}) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Servers, RealListings,
    ::testing::Values(
        ListingParam{ServerKind::kVsftpd, 0, 1}, ListingParam{ServerKind::kVsftpd, 0, 0},
        ListingParam{ServerKind::kVsftpd, 1, 1}, ListingParam{ServerKind::kVsftpd, 1, 0},
        ListingParam{ServerKind::kVsftpd, 2, 1}, ListingParam{ServerKind::kVsftpd, 2, 0},
        ListingParam{ServerKind::kProftpd, 0, 1}, ListingParam{ServerKind::kProftpd, 0, 0},
        ListingParam{ServerKind::kProftpd, 1, 1}, ListingParam{ServerKind::kProftpd, 1, 0},
        ListingParam{ServerKind::kProftpd, 2, 1}, ListingParam{ServerKind::kProftpd, 2, 0},
        ListingParam{ServerKind::kPureftpd, 0, 1}, ListingParam{ServerKind::kPureftpd, 0, 0},
        ListingParam{ServerKind::kPureftpd, 2, 1}, ListingParam{ServerKind::kPureftpd, 2, 0}),
    ParamName);

// Every listing method, the listing style and the permissions in one session kind per server.
class RealListingMethods : public RealListings {};

TEST_P(RealListingMethods, EveryMethodIntoFilesAndStrings) {
  const bool pure = GetParam().kind == ServerKind::kPureftpd;
  // A bare NLST: vsftpd and proftpd leave out dot files, pure-ftpd gives them with "." and "..".
  std::set<std::string> names = kFiles;
  names.insert("sub dir");
  if (pure) names.insert({".", "..", ".hidden"});

  Bstr folder(test::Wide(folder_)), info(test::Wide(Local("info.txt")));
  int rc = -1;
  Variant infoText;
  ftp_->DirectoryInfo(folder.get(), info.get(), infoText.get(), &rc);
  EXPECT_EQ(rc, 0);
  const std::string listed = Narrow(infoText->bstrVal);
  EXPECT_EQ(detail::ParseUnixListing(listed).size(), kFiles.size() + 1) << listed;
  EXPECT_EQ(test::ReadFileBytes(Local("info.txt")), listed);

  EXPECT_EQ(session_.Call(&IVKFTP::ListDirectoryContents, folder_, Local("n1.txt")), 0);
  EXPECT_EQ(NamesOf(test::ReadFileBytes(Local("n1.txt"))), names);
  EXPECT_EQ(session_.Call(&IVKFTP::ListFTPFiles, folder_, Local("n2.txt")), 0);
  EXPECT_EQ(NamesOf(test::ReadFileBytes(Local("n2.txt"))), names);
  EXPECT_EQ(session_.Call(&IVKFTP::ListFTPFiles, folder_, Local("n2.txt")), 109);  // exists

  Variant nameText;
  ftp_->ListFTPFileToString(folder.get(), nameText.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(NamesOf(Narrow(nameText->bstrVal)), names);

  // Two folders and a missing one, one after the other into one file.
  EXPECT_EQ(session_.Call(&IVKFTP::MultipleDirectoryInfo,
                          folder_ + "|/missing|" + folder_ + "/sub dir", Local("multi.txt")),
            149);
  Bstr errors;
  ftp_->get_ErrorInformation(errors.put());
  EXPECT_EQ(Narrow(errors.get()), "/missing|");
  std::vector<detail::ListingEntry> both =
      detail::ParseUnixListing(test::ReadFileBytes(Local("multi.txt")));
  ASSERT_EQ(both.size(), kFiles.size() + 2);
  EXPECT_EQ(both.back().name, "inner");
  EXPECT_EQ(session_.Call(&IVKFTP::MultipleFileList, folder_ + "/sub dir|" + folder_ + "/sub dir",
                          Local("multi-names.txt")),
            0);
  const std::string inner = test::ReadFileBytes(Local("multi-names.txt"));
  EXPECT_EQ(std::count(inner.begin(), inner.end(), '\n'), pure ? 6 : 2) << inner;

  // Every server here names a Unix system, so no "SITE DIRSTYLE" is sent.
  int style = -1;
  ftp_->DirectoryListingStyle(&style, &rc);
  EXPECT_EQ(rc, 215);
  EXPECT_EQ(style, 1);

  // SITE CHMOD is allowed by all three servers as configured here; the bits read back.
  Bstr file(test::Wide(folder_ + "/a.txt")), bits(u"rwx,r-x,---");
  ftp_->SetPermissions(file.get(), bits.get(), 1, 1, 1, &rc);
  EXPECT_EQ(rc, 0);
  struct stat st {};
  ASSERT_EQ(::stat(Remote(folder_ + "/a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
  Variant permissions;
  ftp_->CheckPermision(file.get(), 1, 1, 1, permissions.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Narrow(permissions->bstrVal), "rwx,r-x,---");
  Bstr spaced(test::Wide(folder_ + "/with space.txt"));
  ftp_->CheckPermision(spaced.get(), 0, 0, 1, permissions.put(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(Narrow(permissions->bstrVal), "r--");
  Bstr missing(test::Wide(folder_ + "/a"));  // inside "a.txt" and other names, but no entry
  ftp_->CheckPermision(missing.get(), 1, 1, 1, permissions.put(), &rc);
  EXPECT_EQ(rc, 118);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealListingMethods,
                         ::testing::Values(ListingParam{ServerKind::kVsftpd, 0, 1},
                                           ListingParam{ServerKind::kProftpd, 2, 0},
                                           ListingParam{ServerKind::kPureftpd, 0, 1}),
                         ParamName);

// A refused "SITE CHMOD" is a failure in plain and secure sessions alike (a secure session's
// transcript is empty, so the code is all a host has).
class RealPermissionRefusals : public ::testing::TestWithParam<ListingParam> {};

TEST_P(RealPermissionRefusals, MissingFileGivesTheReplysCode) {
  test::DirirSession session;
  ASSERT_TRUE(session.Open(GetParam().kind, GetParam().secureFtp)) << session.failure();
  ASSERT_EQ(session.Login(), 0) << session.server().LogTail();
  Bstr file(u"/no-such-file.txt"), bits(u"rw-,r--,r--");
  int rc = -1;
  session->SetPermissions(file.get(), bits.get(), 1, 1, 1, &rc);
  EXPECT_EQ(rc, 166);                                                // 550
  const std::string after = "/chmod-" + ParamName({GetParam(), 0});  // still in step
  EXPECT_EQ(session.Call(&IVKFTP::CreateRemoteDirectory, after), 0);
  EXPECT_EQ(session.Call(&IVKFTP::DeleteRemoteDirectory, after), 0);
  EXPECT_EQ(session.Logout(), 0);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealPermissionRefusals,
                         ::testing::Values(ListingParam{ServerKind::kVsftpd, 0, 1},
                                           ListingParam{ServerKind::kVsftpd, 2, 1},
                                           ListingParam{ServerKind::kProftpd, 0, 1},
                                           ListingParam{ServerKind::kProftpd, 2, 1},
                                           ListingParam{ServerKind::kPureftpd, 0, 1},
                                           ListingParam{ServerKind::kPureftpd, 2, 1}),
                         ParamName);

// The name-list pattern as each server reads it, through the engine (the multiple-file methods
// set it): "*.*" is a shell glob to vsftpd and proftpd (names with a dot only; "noext" is left
// out), and pure-ftpd refuses any NLST argument ("550 Can't check for file existence").
class RealNameListPatterns : public ::testing::TestWithParam<ServerKind> {};

TEST_P(RealNameListPatterns, AsEachServerReadsThem) {
  setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  struct Row {
    const char* pattern;
    std::set<std::string> names;  // for vsftpd and proftpd
  };
  const std::vector<Row> rows{
      {"*.*", {"a.txt", "b.txt", "with space.txt", "empty.txt"}},
      {"*.txt", {"a.txt", "b.txt", "with space.txt", "empty.txt"}},
      {"a*", {"a.txt"}},
  };
  const ServerKind kind = GetParam();
  RealServer& server = test::SharedServer(kind);
  const std::string folder = "/patterns";
  fs::remove_all(server.root() + folder);
  ASSERT_TRUE(fs::create_directory(server.root() + folder));
  ASSERT_TRUE(test::GiveToServerUser(server, server.root() + folder));
  for (const std::string& name : kFiles) {
    ASSERT_TRUE(test::PlaceOnServer(server, "patterns/" + name, "x"));
  }
  detail::FtpEngine engine;
  engine.settings.ClientPort = server.port();
  engine.settings.TimeOut = 20;
  ASSERT_EQ(engine.OpenSession(server.host(), server.user(), server.password()), 0);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pattern);
    engine.SetNameListPattern(r.pattern);
    std::string text;
    const int result = engine.ListToText("NLST", folder, text);
    if (kind == ServerKind::kPureftpd) {
      EXPECT_EQ(text, "");
      EXPECT_EQ(result, 166);                    // 550
      EXPECT_TRUE(engine.nameListPatternSet());  // refused: not spent
    } else {
      EXPECT_EQ(NamesOf(text), r.names) << text;
      EXPECT_FALSE(engine.nameListPatternSet());
    }
    engine.ClearNameListPattern();
  }
  // Back in the folder the session started in after each listing, refused ones included.
  EXPECT_EQ(engine.QueryCurrentDirectory(), "/");
  engine.CloseSession();
  fs::remove_all(server.root() + folder);
}

INSTANTIATE_TEST_SUITE_P(Servers, RealNameListPatterns, ::testing::ValuesIn(test::kAllServerKinds),
                         [](const ::testing::TestParamInfo<ServerKind>& info) {
                           return std::string(test::ServerName(info.param));
                         });

}  // namespace
}  // namespace velkor
