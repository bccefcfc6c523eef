// Many hundreds of DIRIRProxy calls against one squid of its own: files squid counts and files
// it chunks, missing files and folders, and 407s from its authenticating port, one after the
// other and from several threads at once. squid 5.7 ended on "assertion failed: FwdState.cc:300"
// when a client hung up while it was still finishing its FTP side; it must stay up, and log
// (next to) no fetch as aborted by the client. VELKORFTP_SQUID_ROUNDS sets the rounds (40).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/proxy_client.h"
#include "support/real_servers.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

const std::string kText = "a line\nanother line\r\n";
constexpr std::size_t kBinarySize = 200 * 1024 + 17;

int Rounds() {
  const char* rounds = std::getenv("VELKORFTP_SQUID_ROUNDS");
  return rounds != nullptr && std::atoi(rounds) > 0 ? std::atoi(rounds) : 40;
}

// How many lines of squid's access log hold `word`.
int LoggedLines(const std::string& log, const std::string& word) {
  std::istringstream in(log);
  int count = 0;
  for (std::string line; std::getline(in, line);) count += line.find(word) != std::string::npos;
  return count;
}

TEST(ThroughSquidEndurance, StaysUpThroughHundredsOfFetchesAnd407s) {
  std::unique_ptr<RealServer> server;
  std::unique_ptr<RealProxy> squid;
  try {
    ServerOptions options;
    options.tls = false;
    server = RealServer::Start(ServerKind::kVsftpd, options);
    squid = RealProxy::Start(ProxyKind::kSquid);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  ASSERT_TRUE(fs::create_directories(server->root() + "/pub"));
  ASSERT_TRUE(GiveToServerUser(*server, server->root() + "/pub"));
  ASSERT_TRUE(PlaceOnServer(*server, "pub/a.txt", kText));  // squid chunks text files
  ASSERT_TRUE(PlaceOnServer(*server, "pub/big.bin", PatternBytes(kBinarySize, 9)));  // counts
  const std::string host = server->host() + ":" + std::to_string(server->port());
  OwnTempFolder tmp("velkor-squid-endurance");
  ASSERT_TRUE(tmp.made());

  // One round: a Login to a counted file, a chunked file, a missing file, a missing folder,
  // and a 407. Each thread has files of its own.
  std::atomic<int> calls{0}, failures{0};
  std::vector<std::string> firstFailures;
  std::mutex failuresMutex;
  auto expect = [&](int got, int wanted, const std::string& what) {
    ++calls;
    if (got == wanted) return;
    ++failures;
    std::lock_guard lock(failuresMutex);
    if (firstFailures.size() < 5) {
      firstFailures.push_back(what + ": " + std::to_string(got) + " for " + std::to_string(wanted));
    }
  };
  auto round = [&](const std::string& tag) {
    {
      ProxyClient c(squid->host(), squid->port());
      c.SetNumber(&IVKFTPProxy::put_TimeOut, 10);
      c.SetText(&IVKFTPProxy::put_LocalPath, tmp.Local(tag + "-big.bin"));
      expect(c.Login(host + "/pub/big.bin", server->user(), server->password()), 0, "counted");
      expect(c.DownloadFile("/pub/a.txt", tmp.Local(tag + "-a.txt")), 0, "chunked");
      expect(c.DownloadFile("/pub/none.txt", tmp.Local(tag + "-none")), 7, "missing file");
      c.Logout();
    }
    {
      ProxyClient c(squid->host(), squid->port());
      c.SetNumber(&IVKFTPProxy::put_TimeOut, 10);
      expect(c.Login(host + "/nosuch/a.txt", server->user(), server->password()), 404, "404");
    }
    {
      ProxyClient c(squid->host(), squid->authPort());
      c.SetNumber(&IVKFTPProxy::put_TimeOut, 10);
      expect(c.Login(host + "/pub/a.txt", server->user(), server->password()), 407, "407");
    }
    for (const char* name : {"-big.bin", "-a.txt"}) fs::remove(tmp.Local(tag + name));
  };

  const int rounds = Rounds();
  for (int i = 0; i < rounds; ++i) round("s" + std::to_string(i));
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds / 4; ++i) round("t" + std::to_string(t) + "-" + std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::cout << calls << " calls, " << failures << " failures\n";
  EXPECT_EQ(failures, 0) << ::testing::PrintToString(firstFailures);
  int status = 0;
  EXPECT_EQ(::waitpid(squid->pid(), &status, WNOHANG), 0) << "squid ended\n" << squid->LogTail();
  // Still serving.
  ProxyClient after(squid->host(), squid->port());
  after.SetNumber(&IVKFTPProxy::put_TimeOut, 10);
  after.SetText(&IVKFTPProxy::put_LocalPath, tmp.Local("after.txt"));
  EXPECT_EQ(after.Login(host + "/pub/a.txt", server->user(), server->password()), 0);
  std::ifstream in(squid->folder() + "/access.log");
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const int fetches = LoggedLines(log, "TCP_");
  const int aborted = LoggedLines(log, "ABORTED");
  std::cout << fetches << " fetches logged, " << aborted << " aborted\n";
  // A client that hangs up the moment a counted body ends got about a third of them aborted;
  // one busy moment of squid's may still let one slip past the client's short wait.
  EXPECT_GE(fetches, calls.load());
  EXPECT_LE(aborted * 100, fetches) << squid->LogTail();
}

}  // namespace
}  // namespace velkor::test
