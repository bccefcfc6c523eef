// DIRIR's progress and cancel events against a real vsftpd that moves data no faster than
// 400 KB/s (local_max_rate), so a transfer of 200 KB takes half a second: the reports are paced,
// a cancel lands in the middle, the session goes on (plain and AUTH TLS, where every data
// connection must resume the control connection's TLS session), and the partial file is resumed
// to the right bytes; the tree and multi-file methods tell every item.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <velkorftp/velkorftp.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/event_listener.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::EventListener;
using test::RealServer;
using test::ServerKind;
using test::Wide;
namespace fs = std::filesystem;

constexpr int kCancelled = 180;
constexpr std::size_t kSize = 200'000;
constexpr auto kInterval = std::chrono::milliseconds(100);

class EventsReal : public ::testing::TestWithParam<int> {
 protected:
  static void SetUpTestSuite() {
    ::setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
    server_ = RealServer::Start(ServerKind::kVsftpd, {.extra = {"local_max_rate=400000"}});
  }
  static void TearDownTestSuite() { server_.reset(); }

  void SetUp() override {
    ASSERT_NE(server_, nullptr);
    ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp_.put_void()), S_OK);
    ftp_->put_ClientPort(server_->port());
    ftp_->put_SecureFTP(GetParam());
    ftp_->put_TimeOut(10);
    Bstr host(Wide(server_->host())), user(Wide(server_->user())), pass(Wide(server_->password()));
    int rc = -1;
    ftp_->Login(host.get(), user.get(), pass.get(), &rc);
    ASSERT_EQ(rc, 0) << server_->LogTail();
    std::string templ = (fs::temp_directory_path() / "velkor-events-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    local_ = templ;
    tag_ = GetParam() == 0 ? "plain" : "authtls";
  }
  void TearDown() override {
    if (ftp_) {
      int rc = -1;
      ftp_->Logout(&rc);
    }
    if (!local_.empty()) fs::remove_all(local_);
  }

  int Two(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a, const std::string& b) {
    Bstr first(Wide(a)), second(Wide(b));
    int rc = -1;
    (ftp_.get()->*method)(first.get(), second.get(), &rc);
    return rc;
  }
  std::string Local(const std::string& name) const { return local_ + "/" + name; }
  std::string Remote(const std::string& path) const { return server_->root() + path; }
  std::string ErrorInformation() {
    Bstr text;
    ftp_->get_ErrorInformation(text.put());
    return test::Narrow(text.get());
  }
  // The ABOR commands the server has logged so far (vsftpd logs every command it reads).
  static std::size_t AborsLogged() {
    const std::string log = test::ReadFileBytes(server_->folder() + "/vsftpd.log");
    std::size_t count = 0;
    for (auto at = log.find("\"ABOR\""); at != std::string::npos;
         at = log.find("\"ABOR\"", at + 1)) {
      ++count;
    }
    return count;
  }

  static std::unique_ptr<RealServer> server_;
  ComPtr<IVKFTP> ftp_;
  std::string local_;
  std::string tag_;
};

std::unique_ptr<RealServer> EventsReal::server_;

// At most one report per 100 ms between the first and the last: a transfer held to half a
// second gives a few, never one per block.
void ExpectPaced(const EventListener& heard, std::chrono::steady_clock::duration took) {
  EXPECT_GE(heard.progress.size(), 3u) << "a transfer of half a second reports between its ends";
  EXPECT_LE(heard.progress.size(), 2 + static_cast<std::size_t>(took / kInterval));
}

TEST_P(EventsReal, vsftpd_DownloadReportsPacedThenCancelledMidwayAndResumed) {
  const std::string remote = "/down-" + tag_ + ".bin";
  const std::string content = test::PatternBytes(kSize, 3);
  ASSERT_TRUE(test::PlaceOnServer(*server_, remote, content));

  EventListener heard(ftp_.get());
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(Two(&IVKFTP::DownloadFile, remote, Local("whole.bin")), 0);
  ExpectPaced(heard, std::chrono::steady_clock::now() - started);
  // vsftpd's 150 announces the size: "(200000 bytes)".
  EXPECT_EQ(heard.TransferProblem(remote, 0, kSize, kSize), "");

  // Cancelled at its first report after data arrived: about 100 ms into a transfer the server
  // holds to half a second.
  heard.progress.clear();
  heard.onReport = [](int, const EventListener::Progress& p) { return p.done > 0; };
  const std::size_t aborsBefore = AborsLogged();
  EXPECT_EQ(Two(&IVKFTP::DownloadFile, remote, Local("part.bin")), kCancelled);
  ASSERT_EQ(heard.progress.size(), 2u);
  const auto kept = static_cast<std::size_t>(fs::file_size(Local("part.bin")));
  EXPECT_EQ(kept, static_cast<std::size_t>(heard.progress.back().done));
  EXPECT_GT(kept, 0u);
  EXPECT_LT(kept, kSize);
  EXPECT_EQ(content.compare(0, kept, test::ReadFileBytes(Local("part.bin"))), 0);
  EXPECT_EQ(AborsLogged(), aborsBefore + 1);

  // Same session: the rest comes after REST, and the resumed part counts from the start.
  heard.progress.clear();
  heard.onReport = nullptr;
  EXPECT_EQ(Two(&IVKFTP::ResumeDownloadFile, remote, Local("part.bin")), 0) << server_->LogTail();
  EXPECT_EQ(test::ReadFileBytes(Local("part.bin")), content);
  EXPECT_EQ(heard.TransferProblem(remote, kept, kSize, kSize), "");
}

// An upload cancelled at its first report, before it has handed over a byte: the server keeps
// the empty file it made for STOR, and a resume in the same session sends it all. (Where an
// upload stands once data moved is the client's side of the connection only: the bytes sit in
// its buffers, so how much the server has is a matter of timing.)
TEST_P(EventsReal, vsftpd_UploadCancelledAtItsFirstReportAndResumed) {
  const std::string remote = "/up-" + tag_ + ".bin";
  const std::string content = test::PatternBytes(kSize, 4);
  test::WriteFileBytes(Local("up.bin"), content);
  EventListener heard(ftp_.get());
  heard.onReport = [](int number, const EventListener::Progress&) { return number == 1; };
  const std::size_t aborsBefore = AborsLogged();
  EXPECT_EQ(Two(&IVKFTP::UploadFile, Local("up.bin"), "/\\" + remote.substr(1)), kCancelled);
  EXPECT_EQ(AborsLogged(), aborsBefore + 1);
  ASSERT_EQ(heard.progress.size(), 1u);
  const std::string arrived = test::ReadFileBytes(Remote(remote));
  EXPECT_EQ(arrived.size(), 0u);

  heard.progress.clear();
  heard.onReport = nullptr;
  EXPECT_EQ(Two(&IVKFTP::ResumeUploadFile, Local("up.bin"), "/\\" + remote.substr(1)), 0)
      << server_->LogTail();
  EXPECT_EQ(test::ReadFileBytes(Remote(remote)), content);
  EXPECT_EQ(heard.TransferProblem(remote, static_cast<int64_t>(arrived.size()), kSize, kSize), "");
}

// A tree tells every folder and file with its own code (a file the server cannot read: 550,
// 166); cancelled at a file's first report it stops there, and ErrorInformation names that file
// and everything the walk did not reach.
TEST_P(EventsReal, vsftpd_TreeTellsEveryItemAndStopsAtACancel) {
  const std::string dir = "/tree-" + tag_;
  ASSERT_TRUE(fs::create_directories(Remote(dir + "/sub")));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir)));
  ASSERT_TRUE(test::GiveToServerUser(*server_, Remote(dir + "/sub")));
  ASSERT_TRUE(test::PlaceOnServer(*server_, dir + "/a.txt", "alpha"));
  ASSERT_TRUE(test::PlaceOnServer(*server_, dir + "/sub/b.txt", "bee"));
  ASSERT_TRUE(test::PlaceOnServer(*server_, dir + "/sub/locked.txt", "no"));
  ASSERT_EQ(::chmod(Remote(dir + "/sub/locked.txt").c_str(), 0), 0);

  EventListener heard(ftp_.get());
  EXPECT_EQ(Two(&IVKFTP::DownloadDirectory, dir, local_), 166);
  // vsftpd lists in name order: a.txt, then sub with b.txt and locked.txt.
  EXPECT_EQ(heard.items, (std::vector<EventListener::Item>{{dir, 0},
                                                           {dir + "/a.txt", 0},
                                                           {dir + "/sub", 0},
                                                           {dir + "/sub/b.txt", 0},
                                                           {dir + "/sub/locked.txt", 166}}));
  EXPECT_EQ(ErrorInformation(), dir + "/sub/locked.txt|");

  // Up again from the local copy (locked.txt never arrived), cancelled at a.txt's first report.
  heard.items.clear();
  heard.onReport = [](int, const EventListener::Progress& p) { return p.path.ends_with("/a.txt"); };
  const std::string copy = Local(dir.substr(1));
  EXPECT_EQ(Two(&IVKFTP::UploadDirectory, copy, dir + "-up"), kCancelled);
  ASSERT_GE(heard.items.size(), 2u);
  EXPECT_EQ(heard.items.front(), (EventListener::Item{copy, 0}));
  EXPECT_EQ(heard.items.back(), (EventListener::Item{copy + "/a.txt", kCancelled}));
  // What was not done: a.txt, and sub unless the local search met it first (then it is done,
  // with b.txt, and told).
  const bool subDone = heard.items.size() == 4;
  EXPECT_EQ(ErrorInformation(), subDone ? copy + "/a.txt|" : copy + "/a.txt|" + copy + "/sub|");
  // The session is in step and logged in.
  Bstr folder(Wide(dir + "-after"));
  int rc = -1;
  ftp_->CreateRemoteDirectory(folder.get(), &rc);
  EXPECT_EQ(rc, 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, EventsReal, ::testing::Values(0, 2),
                         [](const auto& info) { return info.param == 0 ? "plain" : "authtls"; });

}  // namespace
}  // namespace velkor
