// Pipelining against a real server: the same calls, once with commands sent together and once
// one at a time, reach the server as the same commands in the same order (vsftpd's protocol log
// says what it received).
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::ServerKind;
namespace fs = std::filesystem;

// The commands of the log lines after `from`: `... FTP command: Client "127.0.0.1", "NOOP"`.
std::vector<std::string> CommandsSince(const std::string& log, std::size_t from) {
  constexpr std::string_view kMarker = "FTP command: Client \"";
  std::vector<std::string> commands;
  for (std::size_t at = log.find(kMarker, from); at != std::string::npos;
       at = log.find(kMarker, at + 1)) {
    const std::size_t start = log.find("\", \"", at) + 4;
    const std::size_t end = log.find('\n', start);
    commands.push_back(log.substr(start, end - start - 1));  // without the closing quote
  }
  return commands;
}

// The log once vsftpd has stopped writing to it: its session processes log after the client
// has moved on (an earlier session's QUIT can land after the next one has started).
std::string SettledLog(const std::string& path) {
  std::string log = test::ReadFileBytes(path);
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = test::ReadFileBytes(path);
    if (again.size() == log.size()) break;
    log = std::move(again);
  }
  return log;
}

TEST(Pipelining, vsftpdHearsTheSameCommandsFromSuccessfulCallsEitherWay) {
  test::DirirSession probe;
  ASSERT_TRUE(probe.Open(ServerKind::kVsftpd, 0)) << probe.failure();
  test::RealServer& server = probe.server();
  const std::string logPath = server.folder() + "/vsftpd.log";
  ASSERT_TRUE(fs::create_directories(server.root() + "/pl/sub"));
  ASSERT_TRUE(test::GiveToServerUser(server, server.root() + "/pl"));
  ASSERT_TRUE(test::GiveToServerUser(server, server.root() + "/pl/sub"));
  const std::string content = test::PatternBytes(70001, 5);
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/a.bin", content));
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/sub/c.txt", "sea"));

  std::vector<std::string> commands[2];
  for (int pipelining : {1, 0}) {
    SCOPED_TRACE(pipelining);
    const test::ScratchFolder scratch("velkor-pl");  // of this process: another may run this
    ASSERT_TRUE(scratch.made());
    const std::string local = scratch.path();
    ASSERT_TRUE(fs::create_directories(local + "/tree"));
    test::WriteFileBytes(local + "/b.bin", "bee");
    const std::size_t before = SettledLog(logPath).size();
    test::DirirSession s;
    ASSERT_TRUE(s.Open(ServerKind::kVsftpd, 0)) << s.failure();
    s->put_Pipelining(pipelining);
    ASSERT_EQ(s.Login(), 0);
    EXPECT_EQ(s.Call(&IVKFTP::DownloadFile, "/pl/a.bin", local + "/a.bin"), 0);
    EXPECT_EQ(s.Call(&IVKFTP::DownloadFile, "/pl/a.bin", local + "/a2.bin"), 0);
    EXPECT_EQ(s.Call(&IVKFTP::UploadFile, local + "/b.bin", "/pl\\b.bin"), 0);
    Bstr folder(u"/pl");
    Variant listing;
    int rc = -1;
    s->DirInfoToString(folder.get(), listing.get(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.Call(&IVKFTP::ListDirectoryContents, "/pl", local + "/names.txt"), 0);
    EXPECT_EQ(s.Call(&IVKFTP::DownloadDirectory, "/pl", local + "/tree"), 0);
    EXPECT_EQ(s.Logout(), 0);
    EXPECT_TRUE(test::ReadFileBytes(local + "/a2.bin") == content);
    EXPECT_EQ(test::ReadFileBytes(local + "/tree/pl/sub/c.txt"), "sea");
    commands[pipelining] = CommandsSince(SettledLog(logPath), before);
  }
  EXPECT_GT(commands[1].size(), 30u);
  EXPECT_EQ(commands[1], commands[0]);
  fs::remove_all(server.root() + "/pl");
}

}  // namespace
}  // namespace velkor
