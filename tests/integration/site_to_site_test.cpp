// DIRIRSiteToSite between real servers on loopback, the first site on 127.0.0.2 and the second on
// 127.0.0.3, so that the servers' own checks of a data connection from another host run: each
// is set up to take part in a copy between servers (vsftpd pasv_promiscuous / port_promiscuous,
// proftpd AllowForeignAddress, pure-ftpd -w), in every pairing of the three. Files of a few MiB
// with CR, LF and CR LF bytes arrive intact; refusals, a missing or unreadable source and a
// first site killed mid-copy give their codes and leave the session (or the component) usable
// at once; servers without the settings show what they refuse.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/event_listener.h"
#include "support/real_servers.h"
#include "support/shared_instance.h"
#include "support/site_to_site_client.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* kFirstAddress = "127.0.0.2";
constexpr const char* kSecondAddress = "127.0.0.3";

// How a server is set up: for copies between servers, as it comes, or (vsftpd) slowed down so
// that a copy can be cut in the middle.
enum class ServerSetup { kFxp, kAsItComes, kSlowFxp };

ServerOptions OptionsFor(ServerKind kind, const std::string& address, ServerSetup setup) {
  ServerOptions options;
  options.tls = false;
  options.address = address;
  if (setup == ServerSetup::kAsItComes) return options;
  switch (kind) {
    case ServerKind::kVsftpd:
      options.extra = {"pasv_promiscuous=YES", "port_promiscuous=YES"};
      if (setup == ServerSetup::kSlowFxp) options.extra.push_back("local_max_rate=4000000");
      break;
    case ServerKind::kProftpd:
      options.extra = {"AllowForeignAddress on"};
      break;
    case ServerKind::kPureftpd:
      options.extra = {"-w"};
      break;
  }
  return options;
}

RealServer& Server(ServerKind kind, const std::string& address,
                   ServerSetup setup = ServerSetup::kFxp) {
  using Key = std::tuple<ServerKind, std::string, ServerSetup>;
  static SharedInstances<Key, RealServer> servers;
  return servers.Get({kind, address, setup},
                     [&] { return RealServer::Start(kind, OptionsFor(kind, address, setup)); });
}

SiteLogin LoginOf(const RealServer& s) { return {s.host(), s.port(), s.user(), s.password()}; }

// The two sites of a test: the first on kFirstAddress, the second on kSecondAddress; `failure`
// says what could not start.
struct Sites {
  RealServer* first = nullptr;
  RealServer* second = nullptr;
  std::string failure;
};
Sites StartSites(ServerKind first, ServerSetup firstSetup, ServerKind second,
                 ServerSetup secondSetup) {
  Sites sites;
  try {
    sites.first = &Server(first, kFirstAddress, firstSetup);
    sites.second = &Server(second, kSecondAddress, secondSetup);
  } catch (const std::exception& e) {
    sites.failure = e.what();
  }
  return sites;
}

// Several MiB of mixed bytes, with every kind of line end a server in ASCII mode would rewrite.
std::string BinaryWithLineEnds() {
  std::string bytes = PatternBytes(std::size_t{3} << 20, 8);
  for (std::size_t at = 0; at + 16 < bytes.size(); at += 4093) {
    bytes.replace(at, 8, "a\nb\r\nc\rd");
  }
  return bytes + "\n\r\n\r";
}

// The second server writes the file after TransmitFile has returned: wait (bounded) until it
// holds as many bytes as were sent, then read it.
std::string WaitForFile(const std::string& path, std::size_t size) {
  const auto end = Clock::now() + std::chrono::seconds(30);
  std::string bytes;
  while (Clock::now() < end) {
    bytes = ReadFileBytes(path);
    if (bytes.size() >= size) break;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return bytes;
}

std::string Tails(const RealServer& a, const RealServer& b) {
  return a.LogTail() + "\n" + b.LogTail();
}

struct Pair {
  const char* name;  // no server's lowercase name: these run in integration_sitetosite
  ServerKind first, second;
};

class SiteToSite : public ::testing::TestWithParam<Pair> {
 protected:
  void SetUp() override {
    const Sites sites =
        StartSites(GetParam().first, ServerSetup::kFxp, GetParam().second, ServerSetup::kFxp);
    ASSERT_EQ(sites.failure, "");
    first_ = sites.first;
    second_ = sites.second;
  }
  void TearDown() override {
    if (HasFailure() && first_ && second_) ADD_FAILURE() << Tails(*first_, *second_);
  }
  RealServer* first_ = nullptr;
  RealServer* second_ = nullptr;
};

TEST_P(SiteToSite, TransmitFileTwiceAndLogout) {
  const std::string content = BinaryWithLineEnds();
  ASSERT_TRUE(PlaceOnServer(*first_, "source.bin", content));
  SiteToSiteClient client;  // the default bound of 60 s
  ASSERT_TRUE(client.created());
  ASSERT_EQ(client.Login(LoginOf(*first_), LoginOf(*second_)), 0);
  EXPECT_EQ(client.TransmitFile("source.bin", "copy1.bin"), 0);
  const std::string copy1 = WaitForFile(second_->root() + "/copy1.bin", content.size());
  EXPECT_EQ(copy1.size(), content.size());
  EXPECT_TRUE(copy1 == content) << "the first copy differs";
  // Right after: the first copy's completion replies are read before these commands. A name
  // with spaces is sent as it is; the servers take the rest of the line.
  EXPECT_EQ(client.TransmitFile("/source.bin", "/copy number 2.bin"), 0);
  const std::string copy2 = WaitForFile(second_->root() + "/copy number 2.bin", content.size());
  EXPECT_TRUE(copy2 == content) << "the second copy differs";
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_FALSE(client.component().siteLoggedIn());
}

// Each failure leaves both sites in step within its own call: the copy after it starts at once
// and works, and the session ends with a Logout that gives 0.
TEST_P(SiteToSite, FailuresKeepTheSession) {
  const std::string small = "small\r\nfile\n";
  ASSERT_TRUE(PlaceOnServer(*first_, "small.bin", small));
  ASSERT_TRUE(PlaceOnServer(*first_, "locked.bin", "nobody may read this"));
  ASSERT_EQ(::chmod((first_->root() + "/locked.bin").c_str(), 0), 0);
  ASSERT_TRUE(PlaceOnServer(*second_, "keep.bin", "the target's own bytes"));
  const std::string readOnly = second_->root() + "/ro";
  fs::create_directories(readOnly);
  ASSERT_TRUE(GiveToServerUser(*second_, readOnly));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);

  struct Failure {
    const char* name;
    std::string source, destination;
    std::vector<int> results;  // the servers word their refusals differently
  };
  const Failure failures[] = {
      // vsftpd and pure-ftpd "553 Could not create file." (169), proftpd "550 ... Permission
      // denied" (166).
      {"refused STOR", "small.bin", "ro/x.bin", {166, 169}},
      {"missing source", "no-such.bin", "x.bin", {118}},
      // SIZE passes (the file is there), RETR is refused before STOR would truncate the target.
      {"unreadable source over an existing target", "locked.bin", "keep.bin", {108}},
  };
  SiteToSiteClient client;  // the default bound: a wait on it would show in the time taken
  ASSERT_EQ(client.Login(LoginOf(*first_), LoginOf(*second_)), 0);
  int copies = 0;
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.name);
    const auto start = Clock::now();
    const int rc = client.TransmitFile(f.source, f.destination);
    EXPECT_TRUE(std::count(f.results.begin(), f.results.end(), rc) == 1) << rc;
    const std::string copy = "copy" + std::to_string(++copies) + ".bin";
    EXPECT_EQ(client.TransmitFile("small.bin", copy), 0);
    EXPECT_EQ(WaitForFile(second_->root() + "/" + copy, small.size()), small);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  }
  EXPECT_EQ(ReadFileBytes(second_->root() + "/keep.bin"), "the target's own bytes");
  EXPECT_EQ(client.Logout(), 0);
}

const Pair kPairs[] = {
    {"VsftpdToVsftpd", ServerKind::kVsftpd, ServerKind::kVsftpd},
    {"VsftpdToProftpd", ServerKind::kVsftpd, ServerKind::kProftpd},
    {"VsftpdToPureftpd", ServerKind::kVsftpd, ServerKind::kPureftpd},
    {"ProftpdToVsftpd", ServerKind::kProftpd, ServerKind::kVsftpd},
    {"ProftpdToProftpd", ServerKind::kProftpd, ServerKind::kProftpd},
    {"ProftpdToPureftpd", ServerKind::kProftpd, ServerKind::kPureftpd},
    {"PureftpdToVsftpd", ServerKind::kPureftpd, ServerKind::kVsftpd},
    {"PureftpdToProftpd", ServerKind::kPureftpd, ServerKind::kProftpd},
    {"PureftpdToPureftpd", ServerKind::kPureftpd, ServerKind::kPureftpd},
};
std::string PairName(const ::testing::TestParamInfo<Pair>& info) { return info.param.name; }

// A host's sink hears of every copy once: a copy that did not start at once, with its code; one
// that did once both servers have answered it (before the next copy, or at the logout).
TEST_P(SiteToSite, ItemDoneForEveryCopy) {
  ASSERT_TRUE(PlaceOnServer(*first_, "told.bin", "told"));
  SiteToSiteClient client;
  EventListener heard(&client.api());
  ASSERT_EQ(heard.connectResult(), S_OK);
  ASSERT_EQ(client.Login(LoginOf(*first_), LoginOf(*second_)), 0);
  EXPECT_EQ(client.TransmitFile("told.bin", "told1.bin"), 0);
  EXPECT_EQ(client.TransmitFile("missing.bin", "x.bin"), 118);
  EXPECT_EQ(client.TransmitFile("told.bin", "told2.bin"), 0);
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(heard.items, (std::vector<EventListener::Item>{
                             {"told.bin", 0}, {"missing.bin", 118}, {"told.bin", 0}}));
}

INSTANTIATE_TEST_SUITE_P(RealServers, SiteToSite, ::testing::ValuesIn(kPairs), PairName);

// A first site whose session dies in the middle of a copy (its processes killed; a rate-limited
// vsftpd, so that the copy is still running): the next call reports that copy as failed on the
// first site at once. The first site's session is gone, so the component logs in again and the
// next copy works.
class SiteToSiteCut : public ::testing::TestWithParam<ServerKind> {};

TEST_P(SiteToSiteCut, FirstSiteKilledMidCopy) {
  const Sites sites =
      StartSites(ServerKind::kVsftpd, ServerSetup::kSlowFxp, GetParam(), ServerSetup::kFxp);
  ASSERT_EQ(sites.failure, "");
  RealServer* first = sites.first;
  RealServer* second = sites.second;
  const std::string big = PatternBytes(std::size_t{8} << 20, 5);  // 2 s at 4 MB/s
  ASSERT_TRUE(PlaceOnServer(*first, "big.bin", big));
  ASSERT_TRUE(PlaceOnServer(*first, "small.bin", "small"));
  SiteToSiteClient client;
  ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
  ASSERT_EQ(client.TransmitFile("big.bin", "cut.bin"), 0);
  std::this_thread::sleep_for(milliseconds(300));
  first->KillSessions();
  const auto start = Clock::now();
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 177);
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 114);
  EXPECT_EQ(client.Logout(), 0);  // the second site's session; the failure was reported
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  EXPECT_LT(ReadFileBytes(second->root() + "/cut.bin").size(), big.size());

  ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 0);
  EXPECT_EQ(WaitForFile(second->root() + "/after.bin", 5), "small");
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(8));
  if (HasFailure()) ADD_FAILURE() << Tails(*first, *second);
}

// No server's lowercase name: integration_sitetosite runs these.
std::string SecondName(const ::testing::TestParamInfo<ServerKind>& info) {
  const char* names[] = {"ToVsftpd", "ToProftpd", "ToPureftpd"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(RealServers, SiteToSiteCut,
                         ::testing::Values(ServerKind::kVsftpd, ServerKind::kProftpd,
                                           ServerKind::kPureftpd),
                         SecondName);

// The second site's session dies in the middle of a copy (a rate-limited vsftpd): the first
// site's data connection is cut, which vsftpd and proftpd answer with 426 and pure-ftpd with one
// more "150 ... seconds (measured here)" and nothing after it. The next call reports the copy as
// failed on both sites at once, and a new Login copies again.
class SiteToSiteCutSecond : public ::testing::TestWithParam<ServerKind> {};

TEST_P(SiteToSiteCutSecond, SecondSiteKilledMidCopy) {
  const Sites sites =
      StartSites(GetParam(), ServerSetup::kFxp, ServerKind::kVsftpd, ServerSetup::kSlowFxp);
  ASSERT_EQ(sites.failure, "");
  RealServer* first = sites.first;
  RealServer* second = sites.second;
  const std::string big = PatternBytes(std::size_t{8} << 20, 6);  // 2 s at 4 MB/s
  ASSERT_TRUE(PlaceOnServer(*first, "big.bin", big));
  ASSERT_TRUE(PlaceOnServer(*first, "small.bin", "small"));
  SiteToSiteClient client;
  ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
  ASSERT_EQ(client.TransmitFile("big.bin", "cut.bin"), 0);
  std::this_thread::sleep_for(milliseconds(300));
  second->KillSessions();
  const auto start = Clock::now();
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 179);
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 114);
  EXPECT_EQ(client.Logout(), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));

  ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
  EXPECT_EQ(client.TransmitFile("small.bin", "after.bin"), 0);
  EXPECT_EQ(WaitForFile(second->root() + "/after.bin", 5), "small");
  EXPECT_EQ(client.Logout(), 0);
  if (HasFailure()) ADD_FAILURE() << Tails(*first, *second);
}

// No server's lowercase name: integration_sitetosite runs these.
std::string FirstName(const ::testing::TestParamInfo<ServerKind>& info) {
  const char* names[] = {"FromVsftpd", "FromProftpd", "FromPureftpd"};
  return names[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(RealServers, SiteToSiteCutSecond,
                         ::testing::Values(ServerKind::kVsftpd, ServerKind::kProftpd,
                                           ServerKind::kPureftpd),
                         FirstName);

// Servers as they come, without the settings for copies between servers: what each refuses, and
// a session that stays in step (Logout 0).
TEST(SiteToSiteWithoutFxpSettings, RefusalCodes) {
  struct Refusal {
    const char* name;
    ServerKind first;
    ServerSetup firstSetup;
    ServerKind second;
    ServerSetup secondSetup;
    int result;
  };
  const Refusal refusals[] = {
      // "425 Security: Bad IP connecting." once the second site has connected: the second
      // has already created (or truncated) the target.
      {"vsftpd first", ServerKind::kVsftpd, ServerSetup::kAsItComes, ServerKind::kVsftpd,
       ServerSetup::kFxp, 108},
      // Drops the second site's data connection and waits on; stopped once the second is done.
      {"pure-ftpd first", ServerKind::kPureftpd, ServerSetup::kAsItComes, ServerKind::kVsftpd,
       ServerSetup::kFxp, 108},
      // proftpd as the first site takes a data connection from another host as it comes.
      {"proftpd first", ServerKind::kProftpd, ServerSetup::kAsItComes, ServerKind::kVsftpd,
       ServerSetup::kFxp, 0},
      // PORT naming another host: "500 Illegal PORT command." (vsftpd, proftpd), "500 I won't
      // open a connection to 127.0.0.2 (only to 127.0.0.1)" (pure-ftpd).
      {"vsftpd second", ServerKind::kVsftpd, ServerSetup::kFxp, ServerKind::kVsftpd,
       ServerSetup::kAsItComes, 172},
      {"proftpd second", ServerKind::kVsftpd, ServerSetup::kFxp, ServerKind::kProftpd,
       ServerSetup::kAsItComes, 172},
      {"pure-ftpd second", ServerKind::kVsftpd, ServerSetup::kFxp, ServerKind::kPureftpd,
       ServerSetup::kAsItComes, 172},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    const Sites sites = StartSites(r.first, r.firstSetup, r.second, r.secondSetup);
    ASSERT_EQ(sites.failure, "");
    RealServer* first = sites.first;
    RealServer* second = sites.second;
    ASSERT_TRUE(PlaceOnServer(*first, "plain.bin", "plain"));
    ASSERT_TRUE(PlaceOnServer(*second, "plain-copy.bin", "the target's own bytes"));
    SiteToSiteClient client;
    ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
    const auto start = Clock::now();
    EXPECT_EQ(client.TransmitFile("plain.bin", "plain-copy.bin"), r.result);
    // A refused PORT leaves the target alone: proftpd and pure-ftpd would truncate it at a
    // STOR that came after it.
    if (r.result == 172) {
      EXPECT_EQ(ReadFileBytes(second->root() + "/plain-copy.bin"), "the target's own bytes");
    }
    EXPECT_EQ(client.Logout(), 0);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    if (HasFailure()) ADD_FAILURE() << Tails(*first, *second);
  }
}

// A 5,000-byte command: proftpd ignores it without a reply, so that call waits its bound and
// closes the silent connection; vsftpd and pure-ftpd answer "500 Input line too long." (pure-ftpd
// "421 ...") and end the session. Either way every later call fails at once instead of waiting,
// and Logout ends the other session with 0.
TEST(SiteToSiteSilentStep, LongPathTheFirstSiteCannotTake) {
  for (ServerKind kind : kAllServerKinds) {
    SCOPED_TRACE(ServerName(kind));
    const Sites sites = StartSites(kind, ServerSetup::kFxp, ServerKind::kVsftpd, ServerSetup::kFxp);
    ASSERT_EQ(sites.failure, "");
    RealServer* first = sites.first;
    RealServer* second = sites.second;
    SiteToSiteClient client(milliseconds(1500));
    ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
    EXPECT_EQ(client.TransmitFile(std::string(5000, 'a'), "long.bin"), 118);
    std::this_thread::sleep_for(milliseconds(100));  // the server's close reaches us
    const auto start = Clock::now();
    EXPECT_EQ(client.TransmitFile("small.bin", "x.bin"), 114);
    EXPECT_EQ(client.Logout(), 0);
    EXPECT_LT(Clock::now() - start, milliseconds(1000));
  }
}

// FTPServerResponse between two kinds of server: each call's exchanges with both, every line
// after its site's tag, the passwords masked.
TEST(SiteToSiteTranscript, BothSitesTaggedOnRealServers) {
  const Sites sites =
      StartSites(ServerKind::kVsftpd, ServerSetup::kFxp, ServerKind::kProftpd, ServerSetup::kFxp);
  ASSERT_EQ(sites.failure, "");
  RealServer* first = sites.first;
  RealServer* second = sites.second;
  ASSERT_TRUE(PlaceOnServer(*first, "shown.bin", "shown"));
  const std::string readOnly = second->root() + "/ro-shown";
  fs::create_directories(readOnly);
  ASSERT_TRUE(GiveToServerUser(*second, readOnly));
  ASSERT_EQ(::chmod(readOnly.c_str(), 0555), 0);
  auto holds = [](const std::string& text, const std::string& start) {
    return text.find(start) == 0 || text.find("\r\n" + start) != std::string::npos;
  };
  SiteToSiteClient client;
  ASSERT_EQ(client.Login(LoginOf(*first), LoginOf(*second)), 0);
  std::string text = client.ServerResponse();
  EXPECT_TRUE(holds(text, "first: 220 (vsFTPd 3.0.3)\r\n")) << text;
  EXPECT_TRUE(holds(text, "second: 220 ")) << text;
  EXPECT_TRUE(holds(text, "first: PASS ***\r\nsecond: PASS ***\r\n")) << text;
  EXPECT_TRUE(holds(text, "first: 230 Login successful.\r\n")) << text;
  EXPECT_TRUE(holds(text, "second: 230 ")) << text;
  EXPECT_EQ(text.find(first->password()), std::string::npos) << text;
  EXPECT_EQ(text.find(second->password()), std::string::npos) << text;

  EXPECT_EQ(client.TransmitFile("no-such.bin", "x.bin"), 118);
  text = client.ServerResponse();
  EXPECT_TRUE(holds(text, "first: SIZE no-such.bin\r\n")) << text;
  EXPECT_TRUE(holds(text, "first: 550 Could not get file size.\r\n")) << text;
  // The refused STOR, and the first site's RETR stopped.
  EXPECT_EQ(client.TransmitFile("shown.bin", "ro-shown/x.bin"), 166);
  text = client.ServerResponse();
  EXPECT_TRUE(holds(text, "second: STOR ro-shown/x.bin\r\n")) << text;
  EXPECT_TRUE(holds(text, "second: 550 ro-shown/x.bin: Permission denied\r\n")) << text;
  EXPECT_TRUE(holds(text, "first: ABOR\r\n")) << text;

  EXPECT_EQ(client.TransmitFile("shown.bin", "shown-copy.bin"), 0);
  EXPECT_EQ(client.Logout(), 0);
  text = client.ServerResponse();
  EXPECT_TRUE(holds(text, "first: 226 Transfer complete.\r\n")) << text;
  EXPECT_TRUE(holds(text, "second: 226 ")) << text;
  EXPECT_TRUE(holds(text, "first: QUIT\r\nsecond: QUIT\r\n")) << text;
  EXPECT_TRUE(holds(text, "first: 221 Goodbye.\r\n")) << text;
  EXPECT_TRUE(holds(text, "second: 221 ")) << text;
}

TEST(SiteToSiteLogin, WrongPasswordOnTheSecondSite) {
  const Sites sites =
      StartSites(ServerKind::kProftpd, ServerSetup::kFxp, ServerKind::kProftpd, ServerSetup::kFxp);
  ASSERT_EQ(sites.failure, "");
  RealServer* a = sites.first;
  RealServer* b = sites.second;
  SiteToSiteClient client;
  SiteLogin wrong{b->host(), b->port(), b->user(), "not-the-password"};
  EXPECT_EQ(client.Login(LoginOf(*a), wrong), 119);
  EXPECT_FALSE(client.component().siteLoggedIn());
  EXPECT_EQ(client.TransmitFile("a", "b"), 114);
}

}  // namespace
}  // namespace velkor::test
