// DIRIRProxy's files in the shared temp folder, with something planted at their names first: a
// symbolic link or a hard link to a file of the user's, or a FIFO. None is followed or written
// through; the call fails with the file code (or goes on, where the name is no longer its)
// and the planted thing stays as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy_client.h"
#include "support/scripted_http_proxy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kPage =
    "<HTML>\r\n<A HREF=\"/pub/a.txt\">a.txt</A>  3 bytes\r\n<A "
    "HREF=\"/pub/b/\">b</A>\r\n</HTML>\r\n";
const std::string kVictimText = "the user's own file\n";

enum class Planted { kSymlink, kFifo, kHardLink };

struct PlantCase {
  const char* name;
  const char* tempName;  // the name in the temp folder the call writes ("UID": the user's id)
  Planted planted;
  const char* target;
  int result;
};

std::string WithUid(std::string text) {
  const std::size_t at = text.find("UID");
  if (at != std::string::npos) text.replace(at, 3, std::to_string(::geteuid()));
  return text;
}

class PlantedTempFiles : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-plant-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    outer_ = templ;
    fs::create_directory(outer_ + "/tmp");
    environment_.emplace(outer_ + "/tmp");
  }
  void TearDown() override {
    environment_.reset();
    fs::remove_all(outer_);
  }

  std::string outer_;
  std::optional<TempFolderEnvironment> environment_;
};

TEST_P(PlantedTempFiles, AreNeitherFollowedNorWritten) {
  const PlantCase& c = GetParam();
  const std::string victim = outer_ + "/victim.txt";
  const std::string planted = outer_ + "/tmp/" + WithUid(c.tempName);
  WriteFileBytes(victim, kVictimText);
  ASSERT_EQ(::chmod(victim.c_str(), 0644), 0);
  fs::create_directories(fs::path(planted).parent_path());
  ::chmod(fs::path(planted).parent_path().c_str(), 0700);
  switch (c.planted) {
    case Planted::kSymlink:
      fs::create_symlink(victim, planted);
      break;
    case Planted::kFifo:
      ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
      break;
    case Planted::kHardLink:
      fs::create_hard_link(victim, planted);
      break;
  }
  // The probe, then the target: the proxy answers both the same way.
  ScriptedHttpProxy proxy({{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose},
                           {"GET ", {CountedAnswer("abc")}, ProxyAfter::kClose}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 3);
  EXPECT_EQ(client.Login(c.target), c.result);
  EXPECT_EQ(ReadFileBytes(victim), kVictimText);
  struct stat st {};
  ASSERT_EQ(::stat(victim.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);  // a followed link made it 0600
  ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
  switch (c.planted) {
    case Planted::kSymlink:
      EXPECT_TRUE(S_ISLNK(st.st_mode));
      break;
    case Planted::kFifo:
      EXPECT_TRUE(S_ISFIFO(st.st_mode));
      break;
    case Planted::kHardLink:
      EXPECT_EQ(st.st_nlink, 2u);
      break;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PlantedTempFiles,
    ::testing::ValuesIn(std::vector<PlantCase>{
        // The probe page no longer lives in the shared folder: what is planted there is not
        // touched, and the call goes on.
        {"SharedProbeNameSymlink", "RoRir.tmp", Planted::kSymlink, "srv/pub/a.txt", 0},
        {"SharedProbeNameFifo", "RoRir.tmp", Planted::kFifo, "srv/pub/a.txt", 0},
        // In the user's own folder, a link at the probe's name is refused as anywhere else.
        {"PrivateProbeSymlink", "velkorftp-UID/RoRir.tmp", Planted::kSymlink, "srv/pub/a.txt", 8},
        {"PrivateProbeHardLink", "velkorftp-UID/RoRir.tmp", Planted::kHardLink, "srv/pub/a.txt", 8},
        // A folder target without LocalPath: the listing goes to DirInfo.txt.
        {"DefaultListingSymlink", "DirInfo.txt", Planted::kSymlink, "srv/pub/", 8},
        {"DefaultListingFifo", "DirInfo.txt", Planted::kFifo, "srv/pub/", 8},
        {"DefaultListingHardLink", "DirInfo.txt", Planted::kHardLink, "srv/pub/", 8},
        // A file target without LocalPath: the file goes to the temp folder by its name and
        // must be new there.
        {"DownloadedFileSymlink", "a.txt", Planted::kSymlink, "srv/pub/a.txt", 5},
        {"DownloadedFileHardLink", "a.txt", Planted::kHardLink, "srv/pub/a.txt", 5},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Every instance, in this process or another, writes "DirInfo.txt" under the same name: the
// new links are written beside it and renamed into place, and the old file is held locked
// only for that rename. One held by another instance is waited for, within TimeOut.
TEST_F(PlantedTempFiles, DefaultListingHeldByAnotherInstanceIsWaitedForWithinTimeOut) {
  const std::string listing = outer_ + "/tmp/DirInfo.txt";
  WriteFileBytes(listing, "another instance's links");
  ASSERT_EQ(::chmod(listing.c_str(), 0600), 0);
  const int held = ::open(listing.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    const ProxyStep folder{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose};
    ScriptedHttpProxy proxy({folder, folder});
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Login("srv/pub/b/"), 8);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(ReadFileBytes(listing), "another instance's links");
  }
  ::close(held);  // released: the next Login replaces the file
  const ProxyStep folder{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose};
  ScriptedHttpProxy proxy({folder, folder});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
  EXPECT_EQ(client.Login("srv/pub/b/"), 0);
  EXPECT_EQ(ReadFileBytes(listing), "/pub/a.txt\r\n/pub/b/\r\n");
}

// Something put at the name while the answer is still arriving: a file another instance made at
// the name Login downloads to (5), a link at "DirInfo.txt" (8). Either stays as it was, and the
// private file the answer went to is gone.
TEST_F(PlantedTempFiles, ANameTakenWhileTheAnswerArrives) {
  struct Case {
    const char* what;
    const char* target;
    const char* name;
    bool link;  // a symbolic link to the victim, else a file of its own
    int result;
  };
  const Case cases[] = {
      {"a file at the name Login downloads to", "srv/pub/a.txt", "a.txt", false, 5},
      {"a link at DirInfo.txt", "srv/pub/", "DirInfo.txt", true, 8},
  };
  const std::string victim = outer_ + "/victim.txt";
  WriteFileBytes(victim, kVictimText);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ProxyStep slow{
        "GET ",
        {"HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n\r\n", kPage},
        ProxyAfter::kClose};
    slow.dripMs = 10;  // most of a second for the body
    slow.dripFrom = 1;
    ScriptedHttpProxy proxy({{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose}, slow});
    int result = -1;
    std::thread call([&] {
      ProxyClient client("127.0.0.1", proxy.port());
      client.SetNumber(&IVKFTPProxy::put_TimeOut, 3);
      result = client.Login(c.target);
    });
    for (int i = 0; i < 300 && proxy.Requests().size() < 2; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string planted = outer_ + "/tmp/" + c.name;
    if (c.link) {
      fs::create_symlink(victim, planted);
    } else {
      WriteFileBytes(planted, "another instance's");
    }
    call.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(ReadFileBytes(planted), c.link ? kVictimText : "another instance's");
    EXPECT_EQ(ReadFileBytes(victim), kVictimText);
    for (const auto& entry : fs::directory_iterator(outer_ + "/tmp")) {
      EXPECT_NE(entry.path().filename().string().rfind(".velkorftp-", 0), 0u) << entry.path();
    }
    fs::remove(planted);
  }
}

}  // namespace
}  // namespace velkor::test
