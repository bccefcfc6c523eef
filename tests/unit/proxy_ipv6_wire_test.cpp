// DIRIRProxy reaching its proxy over IPv6: ProxyHost as an IPv6 literal (bare or in brackets) or
// as a name standing for ::1 alone or for both loopbacks, and an FTP host written "[::1]" that
// reaches the proxy whole in the request line and the Host header. The names come from a lookup
// the test controls (this machine's hosts file has no name for ::1).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/proxy_client.h"
#include "support/scoped_name_lookup.h"
#include "support/scripted_http_proxy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;

constexpr ProxyAfter kKeep = ProxyAfter::kKeepOpen;

const std::string kPage = "<A HREF=\"/pub/a.txt\">a.txt</A>  3 bytes\r\n";

class ProxyIpv6Wire : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("velkor-proxy6");
    ASSERT_TRUE(folder_->made());
  }
  void TearDown() override { folder_.reset(); }
  std::string Local(const std::string& name) const { return folder_->Local(name); }

  std::optional<OwnTempFolder> folder_;
};

TEST_F(ProxyIpv6Wire, ProxyHostOfEitherFamily) {
  ScopedNameLookup names({{"six.test", {"::1"}}, {"both.test", {"127.0.0.1", "::1"}}});
  struct Case {
    const char* proxyHost;
    bool proxyOnIpv6;  // where the scripted proxy listens
    int result;
  };
  const Case cases[] = {
      {"::1", true, 0},
      {"[::1]", true, 0},
      {"six.test", true, 0},
      // 127.0.0.1 is tried first and refused; ::1 answers within the same connect wait.
      {"both.test", true, 0},
      {"both.test", false, 0},
      {"::1", false, 4},
      {"six.test", false, 4},
      {"nowhere.test", true, 4},
      // A port inside the host text is no address.
      {"[::1]:80", true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.proxyHost) + (c.proxyOnIpv6 ? " to ::1" : " to 127.0.0.1"));
    fs::remove(Local("a.txt"));
    std::vector<ProxyStep> steps;
    if (c.result == 0) {
      steps = {{"GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n", {CountedAnswer(kPage)}, kKeep},
               {"GET FTP://srv/pub/a.txt HTTP/1.1\r\n", {CountedAnswer("abc")}, kKeep}};
    }
    ScriptedHttpProxy proxy(steps, std::chrono::seconds(10), c.proxyOnIpv6);
    ProxyClient client(c.proxyHost, proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
    EXPECT_EQ(client.Login("srv/pub/a.txt"), c.result);
    EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
    if (c.result == 0) {
      EXPECT_EQ(ReadFileBytes(Local("a.txt")), "abc");
    }
  }
}

TEST_F(ProxyIpv6Wire, BracketedFtpHostStaysWholeInEveryRequest) {
  const std::string page = "<A HREF=\"/pub/a.txt\">a.txt</A>\r\n<A HREF=\"/pub/b.bin\">b</A>\r\n";
  ScriptedHttpProxy proxy(
      {{"GET FTP://u:p@[::1]:2121/pub/ HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n",
        {CountedAnswer(page)},
        kKeep},
       {"GET FTP://u:p@[::1]:2121/pub/a.txt HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n",
        {CountedAnswer("AAA")},
        kKeep},
       // DownloadFile's path gets the host of the previous request in front.
       {"GET FTP://u:p@[::1]:2121/pub/ HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n",
        {CountedAnswer(page)},
        kKeep},
       {"GET FTP://u:p@[::1]:2121/pub/b.bin HTTP/1.1\r\nHost: [::1]:2121\r\n\r\n",
        {CountedAnswer("BBB")},
        kKeep},
       // Without a port: the Host header is the bracketed host alone.
       {"GET FTP://[::1]/ HTTP/1.1\r\nHost: [::1]\r\n\r\n",
        {CountedAnswer("<A HREF=\"/pub/\">pub</A>\r\n")},
        kKeep},
       {"GET FTP://[::1]/ HTTP/1.1\r\nHost: [::1]\r\n\r\n",
        {CountedAnswer("<A HREF=\"/pub/\">pub</A>\r\n")},
        kKeep}},
      std::chrono::seconds(10), true);
  ProxyClient client("::1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
  EXPECT_EQ(client.Login("[::1]:2121/pub/a.txt", "u", "p"), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), "AAA");
  std::string path;
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");
  EXPECT_EQ(client.DownloadFile("/pub/b.bin", Local("b.bin")), 0);
  EXPECT_EQ(ReadFileBytes(Local("b.bin")), "BBB");
  EXPECT_EQ(client.Logout(), 0);

  client.SetText(&IVKFTPProxy::put_ProxyHost, "[::1]");
  client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
  EXPECT_EQ(client.Login("[::1]/"), 0);
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

}  // namespace
}  // namespace velkor::test
