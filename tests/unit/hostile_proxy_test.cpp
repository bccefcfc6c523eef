// DIRIRProxy's files in the shared temp folder, with something planted at their names first: a
// symbolic link to a file of the user's, or a FIFO. None is followed or written through; the
// call fails with the file code and the planted thing stays as it was.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/proxy_client.h"
#include "support/scripted_http_proxy.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kPage =
    "<HTML>\r\n<A HREF=\"/pub/a.txt\">a.txt</A>  3 bytes\r\n<A HREF=\"/pub/b/\">b</A>\r\n</HTML>\r\n";
const std::string kVictimText = "the user's own file\n";

enum class Planted { kSymlink, kFifo };

struct PlantCase {
  const char* name;
  const char* tempName;  // the name in the temp folder the call writes
  Planted planted;
  const char* target;
  int result;
};

class PlantedTempFiles : public ::testing::TestWithParam<PlantCase> {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "velkor-plant-XXXXXX").string();
    ASSERT_NE(mkdtemp(templ.data()), nullptr);
    outer_ = templ;
    fs::create_directory(outer_ + "/tmp");
    const char* old = std::getenv("TMPDIR");
    if (old != nullptr) oldTmp_ = old;
    setenv("TMPDIR", (outer_ + "/tmp").c_str(), 1);
  }
  void TearDown() override {
    if (oldTmp_) {
      setenv("TMPDIR", oldTmp_->c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    fs::remove_all(outer_);
  }

  std::string outer_;
  std::optional<std::string> oldTmp_;
};

TEST_P(PlantedTempFiles, AreNeitherFollowedNorWritten) {
  const PlantCase& c = GetParam();
  const std::string victim = outer_ + "/victim.txt";
  const std::string planted = outer_ + "/tmp/" + c.tempName;
  WriteFileBytes(victim, kVictimText);
  if (c.planted == Planted::kSymlink) {
    fs::create_symlink(victim, planted);
  } else {
    ASSERT_EQ(::mkfifo(planted.c_str(), 0600), 0);
  }
  // The probe, then the target: the proxy answers both the same way.
  ScriptedHttpProxy proxy({{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose},
                           {"GET ", {CountedAnswer("abc")}, ProxyAfter::kClose}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 3);
  EXPECT_EQ(client.Login(c.target), c.result);
  EXPECT_EQ(ReadFileBytes(victim), kVictimText);
  struct stat st {};
  ASSERT_EQ(::lstat(planted.c_str(), &st), 0);
  EXPECT_TRUE(c.planted == Planted::kSymlink ? S_ISLNK(st.st_mode) : S_ISFIFO(st.st_mode));
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, PlantedTempFiles,
    ::testing::ValuesIn(std::vector<PlantCase>{
        // Every Login writes its probe page here first.
        {"ProbeFileSymlink", "RoRir.tmp", Planted::kSymlink, "srv/pub/a.txt", 8},
        {"ProbeFileFifo", "RoRir.tmp", Planted::kFifo, "srv/pub/a.txt", 8},
        // A folder target without LocalPath: the listing goes to DirInfo.txt.
        {"DefaultListingSymlink", "DirInfo.txt", Planted::kSymlink, "srv/pub/", 8},
        // A file target without LocalPath: the file goes to the temp folder by its name and
        // must be new there.
        {"DownloadedFileSymlink", "a.txt", Planted::kSymlink, "srv/pub/a.txt", 5},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Every instance, in this process or another, writes its probe page under the same name: one
// holds it locked until it has read its page back, and the others wait for it, within TimeOut.
// (16 instances at once on threads lost about 1 Login in 100 to another's page before.)
TEST_F(PlantedTempFiles, ProbeFileHeldByAnotherInstanceIsWaitedForWithinTimeOut) {
  const std::string probe = outer_ + "/tmp/RoRir.tmp";
  WriteFileBytes(probe, "another instance's page");
  const int held = ::open(probe.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  {
    ScriptedHttpProxy proxy({{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose}});
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.Login("srv/pub/b/"), 8);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
    EXPECT_EQ(ReadFileBytes(probe), "another instance's page");
  }
  ::close(held);  // released: the next Login takes the file
  ScriptedHttpProxy proxy({{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose},
                           {"GET ", {CountedAnswer(kPage)}, ProxyAfter::kClose}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
  EXPECT_EQ(client.Login("srv/pub/b/"), 0);
}

}  // namespace
}  // namespace velkor::test
