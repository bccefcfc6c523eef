// DIRIR's local files against real servers: a FIFO in a local tree, in a folder uploaded by
// pattern or at a download target never makes a call wait for another process.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/fifo_guard.h"
#include "support/real_servers.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::ServerKind;
using test::Wide;
namespace fs = std::filesystem;

struct LocalFilesCase {
  ServerKind kind;
  int secureFtp;  // 0 plain, 2 "AUTH TLS"
};

std::string CaseName(const ::testing::TestParamInfo<LocalFilesCase>& info) {
  return std::string(test::ServerName(info.param.kind)) +
         (info.param.secureFtp == 0 ? "_plain" : "_authtls");
}

class DirirLocalFiles : public ::testing::TestWithParam<LocalFilesCase> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(session_.Open(GetParam().kind, GetParam().secureFtp, 10)) << session_.failure();
    opened_ = true;
    std::string templ = (fs::temp_directory_path() / "velkor-local-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    ASSERT_EQ(session_.Login(), 0) << session_.server().LogTail();
  }
  void TearDown() override {
    if (opened_) session_.Logout();
    if (!local_.empty()) fs::remove_all(local_);
    if (!remote_.empty()) fs::remove_all(Remote(remote_));
  }

  std::string Local(const std::string& name) const { return local_ + "/" + name; }
  std::string ErrorInformation() {
    Bstr text;
    session_->get_ErrorInformation(text.put());
    return test::Narrow(text.get());
  }
  std::string Remote(const std::string& path) { return session_.server().root() + path; }

  test::DirirSession session_;
  bool opened_ = false;  // a server that did not start leaves no session to end
  std::string local_;
  std::string remote_;  // removed at the end
};

TEST_P(DirirLocalFiles, AFifoNeverBlocks) {
  remote_ = "/fifo-" + CaseName({GetParam(), 0});
  fs::remove_all(Remote(remote_));
  ASSERT_TRUE(fs::create_directories(Remote(remote_)));
  ASSERT_TRUE(test::GiveToServerUser(session_.server(), Remote(remote_)));

  // A tree with a FIFO beside its files.
  ASSERT_TRUE(fs::create_directories(Local("tree/sub")));
  test::WriteFileBytes(Local("tree/a.txt"), "a");
  test::WriteFileBytes(Local("tree/sub/b.txt"), "b");
  test::WriteFileBytes(Local("tree/z.txt"), "z");  // after the FIFO in the walk's order
  {
    test::FifoGuard fifo(Local("tree/pipe"));
    ASSERT_TRUE(fifo.made());
    EXPECT_EQ(session_.Call(&IVKFTP::UploadDirectory, Local("tree"), remote_ + "/up"), 103);
    EXPECT_FALSE(fifo.rescued()) << "UploadDirectory waited on the FIFO";
    EXPECT_EQ(ErrorInformation(), Local("tree/pipe") + "|");
    EXPECT_EQ(test::TreeEntries(Remote(remote_ + "/up")),
              (std::vector<std::string>{"a.txt=a", "sub/", "sub/b.txt=b", "z.txt=z"}));

    Bstr none, folder(Wide(remote_)), localFolder(Wide(Local("tree"))), pattern(u"*");
    int rc = -1;
    session_->UploadMultipleFile(none.get(), folder.get(), localFolder.get(), pattern.get(), &rc);
    EXPECT_EQ(rc, 103);
    EXPECT_FALSE(fifo.rescued()) << "UploadMultipleFile waited on the FIFO";
    EXPECT_EQ(ErrorInformation(), Local("tree/pipe") + "|");
    EXPECT_EQ(test::ReadFileBytes(Remote(remote_ + "/a.txt")), "a");  // the other files arrive
    EXPECT_EQ(test::ReadFileBytes(Remote(remote_ + "/z.txt")), "z");
  }

  // A FIFO where a download would land: refused before RETR, and the session goes on.
  ASSERT_TRUE(test::PlaceOnServer(session_.server(), remote_.substr(1) + "/d.txt", "ddd"));
  {
    test::FifoGuard fifo(Local("target"));
    ASSERT_TRUE(fifo.made());
    EXPECT_EQ(session_.Call(&IVKFTP::DownloadFile, remote_ + "/d.txt", fifo.path()), 109);
    EXPECT_FALSE(fifo.rescued()) << "DownloadFile waited on the FIFO";
  }
  EXPECT_EQ(session_.Call(&IVKFTP::DownloadFile, remote_ + "/d.txt", Local("d.txt")), 0);
  EXPECT_EQ(test::ReadFileBytes(Local("d.txt")), "ddd");
}

INSTANTIATE_TEST_SUITE_P(Servers, DirirLocalFiles,
                         ::testing::Values(LocalFilesCase{ServerKind::kVsftpd, 0},
                                           LocalFilesCase{ServerKind::kVsftpd, 2},
                                           LocalFilesCase{ServerKind::kProftpd, 0},
                                           LocalFilesCase{ServerKind::kProftpd, 2},
                                           LocalFilesCase{ServerKind::kPureftpd, 0},
                                           LocalFilesCase{ServerKind::kPureftpd, 2}),
                         CaseName);

}  // namespace
}  // namespace velkor
