// DIRIR's transfer methods against real servers: the path rules of the arguments, and what lands
// on each side.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::RealServer;
using test::ServerKind;
namespace fs = std::filesystem;

std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }

std::string Slurp(const std::string& path) { return test::ReadFileBytes(path); }
void Spill(const std::string& path, const std::string& content) {
  test::WriteFileBytes(path, content);
}
std::string Pattern(std::size_t size, unsigned seed) { return test::PatternBytes(size, seed); }


struct TransferCase {
  ServerKind kind;
  int secureFtp;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
  int mode;       // 1 passive, 0 active
  int pipelining = 1;  // 0: each command waits for the reply to the one before
};

std::string CaseName(const ::testing::TestParamInfo<TransferCase>& info) {
  static const char* kSession[] = {"plain", "authssl", "authtls"};
  return std::string(test::ServerName(info.param.kind)) + "_" + kSession[info.param.secureFtp] +
         (info.param.mode == 1 ? "_passive" : "_active") +
         (info.param.pipelining == 1 ? "" : "_pipelining0");
}

class DirirTransfers : public ::testing::TestWithParam<TransferCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Open(GetParam().kind, GetParam().secureFtp, 20)) << session_.failure();
    server_ = &session_.server();
    ftp_ = &session_.ftp();
    std::string templ = (fs::temp_directory_path() / "velkor-dirir-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    ftp_->put_Mode(GetParam().mode);
    ftp_->put_Pipelining(GetParam().pipelining);
    ASSERT_EQ(session_.Login(), 0) << server_->LogTail();
  }
  void TearDown() override {
    if (ftp_ != nullptr) session_.Logout();
    if (!local_.empty()) fs::remove_all(local_);
  }

  int Call2(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
            const std::string& b) {
    return session_.Call(method, a, b);
  }
  int FileSize(const std::string& remote, int32_t* size) {
    Bstr path(Text(remote));
    int rc = -1;
    EXPECT_EQ(ftp_->GetFileSize(path.get(), size, &rc), S_OK);
    return rc;
  }

  std::string Local(const std::string& name) const { return local_ + "/" + name; }
  std::string Remote(const std::string& path) const { return server_->root() + path; }
  std::string Tag() const { return CaseName({GetParam(), 0}); }

  test::DirirSession session_;
  RealServer* server_ = nullptr;
  IVKFTP* ftp_ = nullptr;
  std::string local_;
};

TEST_P(DirirTransfers, UploadAndDownloadFollowThePathRules) {
  const std::string dir = "/dx-" + Tag();
  ASSERT_TRUE(fs::create_directory(Remote(dir)));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir)));
  const std::string content = Pattern(70001, 1);
  Spill(Local("a.bin"), content);

  // The remote argument is split at its last backslash: folder, then the name to store under.
  EXPECT_EQ(Call2(&IVKFTP::UploadFile, Local("a.bin"), dir + "\\stored.bin"), 0);
  EXPECT_TRUE(Slurp(Remote(dir + "/stored.bin")) == content);
  // An empty name keeps the local file's name; no backslash means the current folder.
  EXPECT_EQ(Call2(&IVKFTP::UploadFile, Local("a.bin"), dir + "\\"), 0);
  EXPECT_TRUE(Slurp(Remote(dir + "/a.bin")) == content);
  Bstr cwd(Text(dir));
  int rc = -1;
  ftp_->CurrentWorkingDir(cwd.get(), &rc);
  ASSERT_EQ(rc, 0);
  Spill(Local("b.bin"), "bee");
  EXPECT_EQ(Call2(&IVKFTP::UploadFile, Local("b.bin"), "no backslash"), 0);
  EXPECT_EQ(Slurp(Remote(dir + "/b.bin")), "bee");

  EXPECT_EQ(Call2(&IVKFTP::AppendFile, Local("b.bin"), dir + "\\b.bin"), 0);
  EXPECT_EQ(Slurp(Remote(dir + "/b.bin")), "beebee");

  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/stored.bin", Local("down.bin")), 0);
  EXPECT_TRUE(Slurp(Local("down.bin")) == content);
  // A refused download leaves no local file behind.
  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/missing.bin", Local("missing.bin")), 166);  // 550
  EXPECT_FALSE(fs::exists(Local("missing.bin")));
  // A target in a local folder that is not there is refused before RETR, and the session goes
  // on: proftpd (and at times pure-ftpd) end a TLS session whose data connection is dropped.
  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/stored.bin", Local("no/such/x.bin")), 109);
  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/stored.bin", Local("down2.bin")), 0);

  // Resumes continue from where the shorter side stops.
  Spill(Local("part.bin"), content.substr(0, 12345));
  EXPECT_EQ(Call2(&IVKFTP::ResumeDownloadFile, dir + "/stored.bin", Local("part.bin")), 0);
  EXPECT_TRUE(Slurp(Local("part.bin")) == content);
  Spill(Remote(dir + "/half.bin"), content.substr(0, 54321));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir + "/half.bin")));
  Spill(Local("half.bin"), content);
  EXPECT_EQ(Call2(&IVKFTP::ResumeUploadFile, Local("half.bin"), dir + "\\half.bin"), 0);
  EXPECT_TRUE(Slurp(Remote(dir + "/half.bin")) == content);

  ASSERT_TRUE(fs::create_directory(Remote(dir + "/unique")));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir + "/unique")));
  EXPECT_EQ(Call2(&IVKFTP::UploadUniqueFile, Local("b.bin"), dir + "/unique"), 0);
  std::vector<fs::path> stored;
  for (const auto& entry : fs::directory_iterator(Remote(dir + "/unique"))) {
    stored.push_back(entry.path());
  }
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(Slurp(stored[0].string()), "bee");
}

TEST_P(DirirTransfers, MakeFileAndGetFileSize) {
  const std::string made = "/made-" + Tag() + ".txt";
  EXPECT_EQ(Call2(&IVKFTP::MakeFile, made, "abc"), 0);
  EXPECT_EQ(Slurp(Remote(made)), "abc");
  int32_t size = -1;
  EXPECT_EQ(FileSize(made, &size), 0);
  EXPECT_EQ(size, 3);

  // The declared 32-bit size cannot say 5 GiB: it stops at the largest value it can hold.
  const std::string big = "/big-" + Tag() + ".bin";
  const int fd = ::open(Remote(big).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, int64_t{5} << 30), 0);
  ::close(fd);
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(big)));
  EXPECT_EQ(FileSize(big, &size), 0);
  EXPECT_EQ(size, std::numeric_limits<int32_t>::max());
  fs::remove(Remote(big));
}

// PacketSize below 1 moves data in the default block: listings, trees and downloads arrive
// whole, and the session stays in step for the next call.
TEST_P(DirirTransfers, PacketSizeBelowOneTakesTheDefaultBlock) {
  const std::string dir = "/ps-" + Tag();
  ASSERT_TRUE(fs::create_directories(Remote(dir + "/sub")));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir)));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir + "/sub")));
  const std::string a = Pattern(70001, 3);
  ASSERT_TRUE(test::PlaceOnServer(*server_, dir.substr(1) + "/a.bin", a));
  ASSERT_TRUE(test::PlaceOnServer(*server_, dir.substr(1) + "/sub/b.txt", "bee"));

  ftp_->put_PacketSize(0);
  Bstr folder(Text(dir));
  Variant listing;
  int rc = -1;
  ftp_->DirInfoToString(folder.get(), listing.get(), &rc);
  EXPECT_EQ(rc, 0);
  const std::string text = test::Narrow(listing->bstrVal);
  EXPECT_NE(text.find(" a.bin\r\n"), std::string::npos) << text;
  EXPECT_EQ(Call2(&IVKFTP::ListDirectoryContents, dir, Local("names.txt")), 0);
  EXPECT_NE(Slurp(Local("names.txt")).find("sub"), std::string::npos);
  ASSERT_TRUE(fs::create_directory(Local("tree")));
  EXPECT_EQ(Call2(&IVKFTP::DownloadDirectory, dir, Local("tree")), 0);
  EXPECT_EQ(test::TreeEntries(Local("tree") + dir),
            (std::vector<std::string>{"a.bin=" + a, "sub/", "sub/b.txt=bee"}));

  ftp_->put_PacketSize(-5);
  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/a.bin", Local("a.bin")), 0);
  EXPECT_TRUE(Slurp(Local("a.bin")) == a);
  EXPECT_EQ(Call2(&IVKFTP::DownloadFile, dir + "/sub/b.txt", Local("b.txt")), 0);
  EXPECT_EQ(Slurp(Local("b.txt")), "bee");
  fs::remove_all(Remote(dir));
}

INSTANTIATE_TEST_SUITE_P(Servers, DirirTransfers,
                         ::testing::Values(TransferCase{ServerKind::kVsftpd, 0, 1},
                                           TransferCase{ServerKind::kVsftpd, 2, 0},
                                           TransferCase{ServerKind::kProftpd, 1, 1},
                                           TransferCase{ServerKind::kProftpd, 0, 0},
                                           TransferCase{ServerKind::kPureftpd, 2, 1},
                                           TransferCase{ServerKind::kPureftpd, 0, 0},
                                           // Each command sent only once the one before is
                                           // answered, as a middle box may need.
                                           TransferCase{ServerKind::kVsftpd, 0, 1, 0},
                                           TransferCase{ServerKind::kProftpd, 1, 1, 0},
                                           TransferCase{ServerKind::kPureftpd, 2, 0, 0}),
                         CaseName);

}  // namespace
}  // namespace velkor
