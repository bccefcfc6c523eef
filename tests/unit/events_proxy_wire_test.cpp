// DIRIRProxy's progress and cancel events against the scripted HTTP proxy: the target's body is
// reported (counted, chunked, a folder's page), the probe page is not; a cancel ends the call
// with 180 and the next call works; calls from inside an event are refused.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <optional>
#include <string>
#include <vector>

#include "support/event_listener.h"
#include "support/proxy_client.h"
#include "support/scripted_http_proxy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

constexpr int kCancelled = 180;
constexpr ProxyAfter kKeep = ProxyAfter::kKeepOpen;
const std::string kPage = "<A HREF=\"/pub/a.bin\">a.bin</A>\r\n<A HREF=\"/pub/b/\">b</A>\r\n";
const std::string kBody(70000, 'x');

class EventsProxyWire : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("velkor-proxy-events");
    ASSERT_TRUE(folder_->made());
  }
  std::string Local(const std::string& name) const { return folder_->Local(name); }
  std::optional<OwnTempFolder> folder_;
};

TEST_F(EventsProxyWire, TheTargetsBodyIsReportedWithItsLength) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPage)}, kKeep};
  ScriptedHttpProxy proxy({probe,
                           {"GET FTP://srv/pub/a.bin ", {CountedAnswer(kBody)}, kKeep},
                           probe,
                           {"GET FTP://srv/pub/a.bin ", {ChunkedAnswer({kBody, "yz"})}, kKeep},
                           probe,
                           {"GET FTP://srv/pub/ ", {CountedAnswer(kPage)}, kKeep}});
  ProxyClient client("127.0.0.1", proxy.port());
  EventListener heard(client.operator->());
  ASSERT_EQ(heard.connectResult(), S_OK);
  ASSERT_EQ(client.Login("srv/pub/a.bin"), 0);  // the probe's page is no report of its own
  EXPECT_EQ(heard.TransferProblem("srv/pub/a.bin", 0, 70000, 70000), "");

  // Chunked: no length, the decoded bytes counted.
  heard.progress.clear();
  EXPECT_EQ(client.DownloadFile("/pub/a.bin", Local("chunked.bin")), 0);
  EXPECT_EQ(heard.TransferProblem("/pub/a.bin", 0, 70002, -1), "");
  EXPECT_EQ(ReadFileBytes(Local("chunked.bin")), kBody + "yz");

  heard.progress.clear();
  EXPECT_EQ(client.DirectoryInfo("/pub/", Local("links.txt")), 0);
  EXPECT_EQ(heard.TransferProblem("/pub/", 0, kPage.size(), kPage.size()), "");
  EXPECT_TRUE(heard.items.empty());
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

TEST_F(EventsProxyWire, ACancelEndsTheCallAndTheNextOneWorks) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPage)}, kKeep};
  const ProxyStep file{"GET FTP://srv/pub/a.bin ", {CountedAnswer(kBody)}, kKeep};
  ScriptedHttpProxy proxy({probe, probe, probe, file, probe, file});  // a folder Login asks twice
  ProxyClient client("127.0.0.1", proxy.port());
  ASSERT_EQ(client.Login("srv/pub/"), 0);
  EventListener heard(client.operator->());
  HRESULT inside = S_OK;
  heard.onReport = [&](int number, const EventListener::Progress&) {
    int rc = -1;
    inside = client->Logout(&rc);  // a call back into the component: refused, nothing done
    return number == 1;
  };
  EXPECT_EQ(client.DownloadFile("/pub/a.bin", Local("part.bin")), kCancelled);
  EXPECT_FALSE(std::filesystem::exists(Local("part.bin")));  // no part of it left behind
  EXPECT_EQ(inside, RPC_E_CANTCALLOUT_ININPUTSYNCCALL);
  EXPECT_EQ(heard.progress.size(), 1u);
  heard.onReport = nullptr;
  heard.progress.clear();
  EXPECT_EQ(client.DownloadFile("/pub/a.bin", Local("whole.bin")), 0);  // still logged in
  EXPECT_EQ(ReadFileBytes(Local("whole.bin")), kBody);
  EXPECT_EQ(heard.TransferProblem("/pub/a.bin", 0, 70000, 70000), "");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

}  // namespace
}  // namespace velkor::test
