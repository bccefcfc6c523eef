// DIRIRProxy beside other users and other processes on one machine: the probe page lives in a
// folder of each user's own, so no user locks another out, and no slow proxy of one process
// makes another's Login wait; names another user holds in the shared temp folder still give 8.
// The second user is "nobody", in a child process that drops root's rights.
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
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
    "<HTML>\r\n<A HREF=\"/pub/a.txt\">a.txt</A>\r\n<A HREF=\"/pub/c.txt\">c.txt</A>\r\n"
    "<A HREF=\"/pub/b/\">b</A>\r\n</HTML>\r\n";

// `body` run in a child process, as `user` when one is given; its result, or nullopt when the
// child did not report one within a minute (it is then killed).
std::optional<int> InChild(const std::function<int()>& body, std::optional<uid_t> user = {}) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    int rc = -1000;
    if (!user || (::setgroups(0, nullptr) == 0 && ::setgid(*user) == 0 && ::setuid(*user) == 0)) {
      rc = body();
    }
    (void)!::write(fds[1], &rc, sizeof rc);
    ::_exit(0);
  }
  ::close(fds[1]);
  std::optional<int> result;
  pollfd p{fds[0], POLLIN, 0};
  int rc = 0;
  if (pid > 0 && ::poll(&p, 1, 60000) == 1 && ::read(fds[0], &rc, sizeof rc) == sizeof rc) {
    result = rc;
  }
  ::close(fds[0]);
  if (pid > 0) {
    if (!result) ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  return result;
}

// A shared temp folder as the machine's is (1777, under a folder everyone may enter), which
// is $TMPDIR while the test runs; XDG_RUNTIME_DIR is unset unless a test sets it.
class ProxyLocalUsers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(::geteuid(), 0u) << "these tests run as root (they start a second user)";
    passwd* nobody = ::getpwnam("nobody");
    ASSERT_NE(nobody, nullptr);
    nobody_ = nobody->pw_uid;
    ASSERT_TRUE(outer_.made());
    ::chmod(outer_.path().c_str(), 0755);
    tmp_ = outer_.Local("tmp");
    fs::create_directory(tmp_);
    ::chmod(tmp_.c_str(), 01777);
    environment_.emplace(tmp_);
  }
  void TearDown() override { environment_.reset(); }

  // A Login through a proxy that answers the probe and the target with `page` and `file`.
  static int LoginThrough(const std::string& target, int port) {
    ProxyClient client("127.0.0.1", port);
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 2);
    return client.Login(target);
  }
  static std::vector<ProxyStep> Answers(const std::string& second) {
    return {{"GET ", {CountedAnswer(kPage)}, ProxyAfter::kKeepOpen},
            {"GET ", {CountedAnswer(second)}, ProxyAfter::kKeepOpen}};
  }
  uid_t OwnerOf(const std::string& name) const {
    struct stat st {};
    return ::lstat((tmp_ + "/" + name).c_str(), &st) == 0 ? st.st_uid : uid_t(-1);
  }

  ScratchFolder outer_{"velkor-localusers"};
  std::string tmp_;
  uid_t nobody_ = 0;
  std::optional<TempFolderEnvironment> environment_;
};

TEST_F(ProxyLocalUsers, ASecondUserWorksBesideRoot) {
  ScriptedHttpProxy rootFolder(Answers(kPage));
  ASSERT_EQ(LoginThrough("srv/pub/", rootFolder.port()), 0);

  // nobody's probe page goes to a folder of its own: root's earlier probe locks nothing.
  ScriptedHttpProxy nobodyFile(Answers("nobody's a"));
  EXPECT_EQ(InChild([&] { return LoginThrough("srv/pub/a.txt", nobodyFile.port()); }, nobody_), 0);
  EXPECT_EQ(ReadFileBytes(tmp_ + "/a.txt"), "nobody's a");
  EXPECT_EQ(OwnerOf("a.txt"), nobody_);
  // A name root holds in the shared folder is still root's.
  ScriptedHttpProxy nobodyFolder(Answers(kPage));
  EXPECT_EQ(InChild([&] { return LoginThrough("srv/pub/", nobodyFolder.port()); }, nobody_), 8);
  EXPECT_EQ(OwnerOf("DirInfo.txt"), 0u);

  // And root goes on as before.
  ScriptedHttpProxy rootAgain(Answers(kPage));
  EXPECT_EQ(LoginThrough("srv/pub/", rootAgain.port()), 0);
  ScriptedHttpProxy rootFile(Answers("root's c"));
  EXPECT_EQ(LoginThrough("srv/pub/c.txt", rootFile.port()), 0);
  EXPECT_EQ(ReadFileBytes(tmp_ + "/c.txt"), "root's c");

  const std::string rootFolderName = "velkorftp-0";
  const std::string nobodyFolderName = "velkorftp-" + std::to_string(nobody_);
  EXPECT_EQ(OwnerOf(rootFolderName), 0u);
  EXPECT_EQ(OwnerOf(nobodyFolderName), nobody_);
  for (const std::string& folder : {rootFolderName, nobodyFolderName}) {
    struct stat st {};
    ASSERT_EQ(::lstat((tmp_ + "/" + folder).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << folder;
  }
}

// What is at the name of root's folder for the probe page before root's Login: another user's
// folder (open to all), another user's link to a folder of root's, or root's own folder left
// open to all. root's Login uses its own folder only in the last case, closing it first; else a
// folder of its own for the call, leaving nothing behind in the other one or in the temp folder.
TEST_F(ProxyLocalUsers, WhatIsAtThePrivateFolderNameBeforehand) {
  const std::string name = "velkorftp-0";
  const std::string taken = tmp_ + "/" + name;
  const std::string rootsOther = outer_.Local("roots-other");
  struct Case {
    const char* what;
    std::function<void()> make;
    bool used;  // root's Login uses the folder at the name
  };
  const Case cases[] = {
      {"another user's folder, mode 0777",
       [&] {
         ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
         ASSERT_EQ(::chown(taken.c_str(), nobody_, nobody_), 0);
       },
       false},
      {"another user's link to a folder of root's",
       [&] {
         ASSERT_EQ(::mkdir(rootsOther.c_str(), 0700), 0);
         ASSERT_EQ(::symlink(rootsOther.c_str(), taken.c_str()), 0);
         ASSERT_EQ(::lchown(taken.c_str(), nobody_, nobody_), 0);
       },
       false},
      {"root's own folder, mode 0777",
       [&] {
         ASSERT_EQ(::mkdir(taken.c_str(), 0777), 0);
         ASSERT_EQ(::chmod(taken.c_str(), 0777), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.make();
    ScriptedHttpProxy proxy(Answers("a"));
    EXPECT_EQ(LoginThrough("srv/pub/a.txt", proxy.port()), 0);
    EXPECT_EQ(ReadFileBytes(tmp_ + "/a.txt"), "a");
    struct stat st {};
    ASSERT_EQ(::lstat(taken.c_str(), &st), 0);
    if (c.used) {
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(ReadFileBytes(taken + "/RoRir.tmp"), kPage);
    } else {
      EXPECT_TRUE(fs::is_empty(taken));
      EXPECT_FALSE(fs::exists(rootsOther) && !fs::is_empty(rootsOther));
    }
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tmp_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"a.txt", name}));
    fs::remove_all(taken);
    fs::remove_all(rootsOther);
    fs::remove(tmp_ + "/a.txt");
  }
}

TEST_F(ProxyLocalUsers, XdgRuntimeDirHoldsTheProbePage) {
  const std::string runtime = outer_.Local("run");
  fs::create_directory(runtime);
  ::chmod(runtime.c_str(), 0700);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  ScriptedHttpProxy proxy(Answers("a"));
  EXPECT_EQ(LoginThrough("srv/pub/a.txt", proxy.port()), 0);
  EXPECT_EQ(ReadFileBytes(runtime + "/velkorftp/RoRir.tmp"), kPage);
  EXPECT_FALSE(fs::exists(tmp_ + "/velkorftp-0"));
}

// One process's Login waits on a proxy that drips its page; another's Login meanwhile gets its
// own answer at once (it used to wait for the first one's lock and give 8 after TimeOut).
TEST_F(ProxyLocalUsers, ASlowProxyBesideASecondProcess) {
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPage.size()) + "\r\n\r\n";
  ProxyStep slowPage{"GET ", {head, kPage}, ProxyAfter::kKeepOpen};
  slowPage.dripMs = 30;  // about 3 s for the page, each byte well within TimeOut
  slowPage.dripFrom = 1;
  ScriptedHttpProxy slow({slowPage, {"GET ", {CountedAnswer(kPage)}, ProxyAfter::kKeepOpen}},
                         std::chrono::seconds(20));
  std::optional<int> childResult;
  std::thread child([&] {
    childResult = InChild([&] {
      ProxyClient client("127.0.0.1", slow.port());
      client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
      return client.Login("srv/pub/b/");
    });
  });
  // Once the slow page has begun to arrive in the other process:
  for (int i = 0; i < 200 && slow.Requests().empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ScriptedHttpProxy fast(Answers("fast"));
  EXPECT_EQ(LoginThrough("srv/pub/a.txt", fast.port()), 0);
  EXPECT_EQ(ReadFileBytes(tmp_ + "/a.txt"), "fast");
  child.join();
  EXPECT_EQ(childResult, 0);
}

// Instances at once, of one user, replace the same probe page and "DirInfo.txt" over and over:
// every Login gets its own page and leaves a whole listing.
TEST_F(ProxyLocalUsers, ManyInstancesAtOnceShareTheNames) {
  constexpr int kThreads = 12;
  constexpr int kLogins = 8;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLogins; ++i) {
        ScriptedHttpProxy proxy(Answers(kPage));
        if (LoginThrough("srv/pub/b/", proxy.port()) != 0) ++failures[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
  EXPECT_EQ(ReadFileBytes(tmp_ + "/DirInfo.txt"), "/pub/a.txt\r\n/pub/c.txt\r\n/pub/b/\r\n");
}

}  // namespace
}  // namespace velkor::test
