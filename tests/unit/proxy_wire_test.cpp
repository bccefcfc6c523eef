// DIRIRProxy on the wire, against the scripted HTTP proxy: the requests it sends, what it makes
// of each kind of answer, the files it leaves, and that no wait outlasts its bound.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fault_matrix.h"
#include "support/proxy_client.h"
#include "support/scripted_http_proxy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr ProxyAfter kKeep = ProxyAfter::kKeepOpen;
constexpr ProxyAfter kClose = ProxyAfter::kClose;

// A page in the first dialect: absolute links in upper case, sizes after the link.
const std::string kPubPage =
    "<HTML><TITLE>FTP root at srv</TITLE>\r\n"
    "<A HREF=\"/\">Up to higher level directory</A>\r\n"
    "<A HREF=\"/pub/a.txt\">a.txt</A>  1,234 bytes\r\n"
    "<A HREF=\"/pub/b/\">b</A>  Directory\r\n"
    "</HTML>\r\n";

// A folder of its own per test, which is also the temp folder the component uses.
class ProxyWire : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_.emplace("velkor-proxy");
    ASSERT_TRUE(folder_->made());
  }
  void TearDown() override { folder_.reset(); }
  std::string Local(const std::string& name) const { return folder_->Local(name); }

  std::optional<OwnTempFolder> folder_;
};

// The folder of the user's own, in the temp folder, that holds the probe page.
std::string ProbeFolder() { return "velkorftp-" + std::to_string(::geteuid()); }

// The names in a folder, sorted.
std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// One Login: the proxy's script, the settings, and what must follow.
struct LoginCase {
  const char* name;
  std::vector<ProxyStep> steps;
  const char* target = "srv/pub/a.txt";
  int result = 0;
  // The file Login leaves in the temp folder; a failed Login leaves none, nor any other file.
  std::optional<std::string> tempFile{};
  const char* tempName = "a.txt";
  std::int32_t proxyType = 0;
  const char* httpVersion = "HTTP/1.1";
};

std::string Status(const std::string& line) { return line + "\r\nContent-Length: 0\r\n\r\n"; }

TEST_F(ProxyWire, LoginReadsEachKindOfAnswer) {
  const std::string body = PatternBytes(300000, 7);
  // apache's form: one chunk per line, relative links; here with an extension and a trailer.
  const std::string row =
      "-rw-r--r--    1 1001     0               6 Dec 22 14:00 <a href=\"a.txt\">a.txt</a>\n";
  const std::vector<std::string> chunkedPage = {
      "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
      "1d;ext=1\r\n<base href=\"FTP://srv/pub/\">\n\r\n",
      ChunkedAnswer({row}).substr(47, ChunkedAnswer({row}).size() - 47 - 5),
      "0\r\nX-Trailer: t\r\n\r\n"};
  const LoginCase cases[] = {
      {"counted page and file, keep-alive",
       {{"GET FTP://srv/pub/ HTTP/1.1\r\nHost: srv\r\n\r\n", {CountedAnswer(kPubPage)}, kKeep},
        {"GET FTP://srv/pub/a.txt HTTP/1.1\r\nHost: srv\r\n\r\n", {CountedAnswer(body)}, kKeep}},
       "srv/pub/a.txt",
       0,
       body},
      {"chunked page with extensions and a trailer, chunked file, keep-alive",
       {{"GET FTP://srv/pub/ ", chunkedPage, kKeep, 5},
        {"GET FTP://srv/pub/a.txt ", {ChunkedAnswer({"ab", std::string(70000, 'c'), "d"})}, kKeep}},
       "srv/pub/a.txt",
       0,
       "ab" + std::string(70000, 'c') + "d"},
      {"the head split across receives",
       {{"GET ",
         {"HTTP/1.1 2", "00 OK\r\nContent-Le", "ngth: " + std::to_string(kPubPage.size()), "\r\n\r",
          "\n" + kPubPage},
         kKeep,
         20},
        {"GET ", {"HTTP/1.1 200 OK\r\n", "Content-Length: 4\r\n\r\nab", "cd"}, kKeep, 20}},
       "srv/pub/a.txt",
       0,
       std::string("abcd")},
      {"404 on the probe", {{"GET ", {Status("HTTP/1.1 404 Not Found")}}}, "srv/pub/a.txt", 404},
      {"404 read with HTTP/1.0",
       {{"GET FTP://srv/pub/ HTTP/1.0\r\n", {Status("HTTP/1.1 404 Not Found")}}},
       "srv/pub/a.txt",
       404,
       std::nullopt,
       "a.txt",
       0,
       "HTTP/1.0"},
      {"the status comes from the status line, whatever HTTPVersion's length",
       {{"GET FTP://srv/pub/ HTTP/1\r\n", {Status("HTTP/1.1 404 Not Found")}}},
       "srv/pub/a.txt",
       404,
       std::nullopt,
       "a.txt",
       0,
       "HTTP/1"},
      {"a status of letters is no status",
       {{"GET ", {Status("HTTP/1.1 4xx Client Error")}}},
       "srv/pub/a.txt",
       15},
      {"302 on the probe", {{"GET ", {Status("HTTP/1.1 302 Found")}}}, "srv/pub/a.txt", 302},
      {"a part of the file is not the file",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ",
         {"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-3/10\r\nContent-Length: "
          "4\r\n\r\nabcd"},
         kKeep}},
       "srv/pub/a.txt",
       206},
      {"no content is not the file either",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 204 No Content\r\n\r\n"}, kKeep}},
       "srv/pub/a.txt",
       204},
      {"a file the proxy transformed (203) is the file",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ",
         {"HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 3\r\n\r\nabc"},
         kKeep}},
       "srv/pub/a.txt",
       0,
       std::string("abc")},
      {"a redirect is not the file",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ",
         {"HTTP/1.1 302 Found\r\nLocation: ftp://elsewhere/\r\nContent-Length: 5\r\n\r\nmoved"},
         kKeep}},
       "srv/pub/a.txt",
       302},
      {"interim answers before the file are skipped, in their own receives or in one",
       {{"GET ", {"HTTP/1.1 100 Continue\r\n\r\n", CountedAnswer(kPubPage)}, kKeep, 10},
        {"GET ",
         {"HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 100 Continue\r\nX: y\r\n\r\n" +
          CountedAnswer("abc")},
         kKeep}},
       "srv/pub/a.txt",
       0,
       std::string("abc")},
      {"101 answers no GET",
       {{"GET ", {"HTTP/1.1 101 Switching Protocols\r\n\r\n" + CountedAnswer(kPubPage)}}},
       "srv/pub/a.txt",
       15},
      {"no HTTP/ in the head", {{"GET ", {"ICY 200 OK\r\n\r\n" + kPubPage}}}, "srv/pub/a.txt", 15},
      {"407 from the proxy",
       {{"GET ", {Status("HTTP/1.1 407 Proxy Authentication Required")}}},
       "srv/pub/a.txt",
       407},
      {"an unframed page with ProxyType 0",
       {{"GET ", {"HTTP/1.1 200 OK\r\n\r\n" + kPubPage}}},
       "srv/pub/a.txt",
       15},
      {"an unframed page and file with ProxyType 1, ended by the close",
       {{"GET ", {"HTTP/1.0 200 OK\r\n\r\n", kPubPage}, kClose, 10},
        {"GET ", {"HTTP/1.0 200 OK\r\n\r\n", "xyz"}}},
       "srv/pub/a.txt",
       0,
       std::string("xyz"),
       "a.txt",
       1},
      {"a counted body ends at its length, extra bytes left alone",
       {{"GET ", {CountedAnswer(kPubPage) + "GARBAGE"}, kKeep},
        {"GET ", {CountedAnswer("12345") + "678"}, kKeep}},
       "srv/pub/a.txt",
       0,
       std::string("12345")},
      {"a size in the page never cuts a counted body",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {CountedAnswer(std::string(5000, 'z'))}, kKeep}},
       "srv/pub/a.txt",
       0,
       std::string(5000, 'z')},
      {"an unframed file ends at the close, never at a size the page gives",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 200 OK\r\n\r\n" + std::string(1234, 'q') + "tail"}, kClose}},
       "srv/pub/a.txt",
       0,
       std::string(1234, 'q') + "tail"},
      {"an apache LIST line's link count is no size either",
       {{"GET ",
         {CountedAnswer("-rw-r--r--    1 1001     0            5000 Dec 22 14:00 "
                        "<a href=\"/pub/a.txt\">a.txt</a>\n")},
         kKeep},
        {"GET ", {"HTTP/1.0 200 OK\r\n\r\n" + std::string(5000, 'r')}, kClose}},
       "srv/pub/a.txt",
       0,
       std::string(5000, 'r')},
      {"two Content-Lengths that differ: where the file ends is unknown",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ",
         {"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 8\r\n\r\nabcdefgh"},
         kClose}},
       "srv/pub/a.txt",
       15},
      {"a Content-Length that is no number",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 200 OK\r\nContent-Length: 8x\r\n\r\nabcdefgh"}, kClose}},
       "srv/pub/a.txt",
       15},
      {"one Content-Length repeated alike",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\nabcd"}, kKeep}},
       "srv/pub/a.txt",
       0,
       std::string("abcd")},
      {"a chunk's data followed by a hex digit instead of CR LF",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ",
         {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc0\r\n\r\n"},
         kKeep}},
       "srv/pub/a.txt",
       12},
      {"the proxy closes before the counted end",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly this"}, kClose}},
       "srv/pub/a.txt",
       12},
      {"the proxy closes inside a chunked body",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep},
        {"GET ", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc"}, kClose}},
       "srv/pub/a.txt",
       12},
      {"the proxy closes without a word", {{"GET ", {}, kClose}}, "srv/pub/a.txt", 12},
      {"Content-Length 0 on a folder page: the root, no links",
       {{"GET FTP://srv HTTP/1.1\r\n", {CountedAnswer("")}, kKeep},
        {"GET FTP://srv HTTP/1.1\r\n", {CountedAnswer("")}, kKeep}},
       "srv",
       0,
       std::string(""),
       "DirInfo.txt"},
      {"a target missing from the page",
       {{"GET ", {CountedAnswer(kPubPage)}, kKeep}},
       "srv/pub/zz.txt",
       7},
  };
  for (const LoginCase& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Local(c.tempName));
    ScriptedHttpProxy proxy(c.steps);
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_ProxyType, c.proxyType);
    client.SetText(&IVKFTPProxy::put_HTTPVersion, c.httpVersion);
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
    EXPECT_EQ(client.Login(c.target), c.result);
    EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
    if (c.tempFile) {
      const std::string got = ReadFileBytes(Local(c.tempName));
      EXPECT_TRUE(got == *c.tempFile) << got.size() << " bytes: " << got.substr(0, 200);
    }
    if (c.result != 0) {
      EXPECT_EQ(FilesIn(folder_->path()), std::vector<std::string>{ProbeFolder()});
    }
    fs::remove(Local(c.tempName));
  }
}

TEST_F(ProxyWire, CredentialsGoIntoTheUrlAndTheProxyHeaders) {
  ScriptedHttpProxy proxy(
      {{"GET FTP://u%40x:p%40%2F%23@srv:2121/pub/ HTTP/1.1\r\nHost: srv:2121\r\n"
        "Proxy-Connection: Keep-Alive\r\n"
        "Proxy-Authorization: Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==\r\n\r\n",
        {CountedAnswer(kPubPage)},
        kKeep},
       {"GET FTP://u%40x:p%40%2F%23@srv:2121/pub/a.txt HTTP/1.1\r\nHost: srv:2121\r\n",
        {CountedAnswer("x")},
        kKeep}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetText(&IVKFTPProxy::put_ProxyUserID, "Aladdin");
  client.SetText(&IVKFTPProxy::put_ProxyPassword, "open sesame");
  EXPECT_EQ(client.Login("srv:2121/pub/a.txt", "u@x", "p@/#"), 0);
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
  // The probe page may repeat the URL with its password: it and its folder are the owner's
  // alone.
  struct stat st {};
  ASSERT_EQ(stat(Local(ProbeFolder()).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat(Local(ProbeFolder() + "/RoRir.tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(Local("a.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// Names a URL cannot carry raw go out encoded in every ProxyType, and still find their links,
// whether the page encodes them (squid: "caf%C3%A9.txt") or only escapes them for HTML
// (apache: "a&amp;b.txt"). The file keeps its name in the temp folder.
TEST_F(ProxyWire, NamesAreEncodedInTheUrlAndFoundOnThePage) {
  struct Case {
    const char* name;   // as the caller writes it
    const char* href;   // as the page links it
    const char* url;    // the target request's URL
    const char* local;  // the file Login leaves in the temp folder
  };
  const Case cases[] = {
      {"x y.txt", "x%20y.txt", "FTP://srv/my%20dir/x%20y.txt", "x y.txt"},
      {"a#b.txt", "a%23b.txt", "FTP://srv/my%20dir/a%23b.txt", "a#b.txt"},
      {"100%.txt", "100%25.txt", "FTP://srv/my%20dir/100%25.txt", "100%.txt"},
      {"caf\xC3\xA9.txt", "caf%C3%A9.txt", "FTP://srv/my%20dir/caf%C3%A9.txt", "caf\xC3\xA9.txt"},
      {"caf%C3%A9.txt", "caf%C3%A9.txt", "FTP://srv/my%20dir/caf%C3%A9.txt", "caf%C3%A9.txt"},
      {"a&b.txt", "a&amp;b.txt", "FTP://srv/my%20dir/a&b.txt", "a&b.txt"},
      {"caf\xC3\xA9.txt", "caf\xC3\xA9.txt", "FTP://srv/my%20dir/caf%C3%A9.txt", "caf\xC3\xA9.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(Local(c.local));
    const std::string page = std::string("<td><a href=\"") + c.href + "\">x</a></td>\n";
    ScriptedHttpProxy proxy(
        {{"GET FTP://srv/my%20dir/ HTTP/1.1\r\nHost: srv\r\n\r\n", {CountedAnswer(page)}, kKeep},
         {std::string("GET ") + c.url + " HTTP/1.1\r\nHost: srv\r\n\r\n",
          {CountedAnswer("body")},
          kKeep}});
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
    EXPECT_EQ(client.Login(std::string("srv/my dir/") + c.name), 0);
    EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
    EXPECT_EQ(ReadFileBytes(Local(c.local)), "body");
    std::string path;
    EXPECT_EQ(client.PresentDirectory(&path), 0);
    EXPECT_EQ(path, "/my dir");
  }
}

TEST_F(ProxyWire, TextsWithLineBreaksAreRefusedBeforeAnythingIsSent) {
  ScriptedHttpProxy proxy({});
  ProxyClient client("127.0.0.1", proxy.port());
  EXPECT_EQ(client.Login("srv/a.txt\r\nX-Evil: 1"), 1);
  EXPECT_EQ(client.Login("srv/a.txt", "u\r\nX: y", "p"), 1);
  EXPECT_EQ(client.Login("srv/a.txt", "u", "p\n"), 1);
  client.SetText(&IVKFTPProxy::put_ProxyPassword, "pw\r\nX: y");
  client.SetText(&IVKFTPProxy::put_ProxyUserID, "me");
  EXPECT_EQ(client.Login("srv/a.txt"), 1);
  EXPECT_EQ(client.Login(""), 1);
  client.SetText(&IVKFTPProxy::put_ProxyPassword, "");
  // A NUL would cut a text short wherever it became a C string: the proxy's FTP command, a
  // local path.
  EXPECT_EQ(client.Login(std::string("srv/a.txt\0.exe", 14)), 1);
  EXPECT_EQ(client.Login("srv/a.txt", "u", std::string("p\0q", 3)), 1);
  client.SetText(&IVKFTPProxy::put_LocalPath, std::string("/tmp/x\0y", 8));
  EXPECT_EQ(client.Login("srv/a.txt"), 1);
  client.SetText(&IVKFTPProxy::put_LocalPath, "");
  // Encoded, they reach the FTP server all the same: the proxy decodes the path, and squid the
  // user name and password twice, into its commands ("RETR a", then "DELE b").
  EXPECT_EQ(client.Login("srv/pub/a%0D%0ADELE%20b"), 1);
  EXPECT_EQ(client.Login("srv/pub/a%0a"), 1);
  EXPECT_EQ(client.Login("srv/a.txt", "u%0d%0aSITE x", "p"), 1);
  EXPECT_EQ(client.Login("srv/a.txt", "u", "p%00"), 1);
  client.SetNumber(&IVKFTPProxy::put_PacketSize, 100);
  EXPECT_EQ(client.Login("srv/a.txt"), 2);
  EXPECT_TRUE(proxy.Requests().empty());
  // None of these logged in.
  std::string path;
  EXPECT_EQ(client.PresentDirectory(&path), 13);
  EXPECT_EQ(client.DirectoryInfo("/pub", Local("l.txt")), 13);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("a")), 13);
  EXPECT_EQ(client.Logout(), 13);
}

// The local paths of DirectoryInfo and DownloadFile, and a ProxyPort outside 1-65535 (whose
// socket stayed open until Logout).
TEST_F(ProxyWire, NulInALocalPathAndAPortOutOfRange) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  ScriptedHttpProxy proxy({probe, {"GET FTP://srv/pub/a.txt ", {CountedAnswer("A")}, kKeep}});
  ProxyClient client("127.0.0.1", proxy.port());
  ASSERT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("a") + std::string("\0b", 2)), 1);
  EXPECT_EQ(client.DirectoryInfo("/pub", Local("l") + std::string("\0b", 2)), 1);
  EXPECT_EQ(client.DownloadFile(std::string("/pub/a\0.txt", 11), Local("b")), 1);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt%0D%0ADELE%20a.txt", Local("c")), 1);
  EXPECT_EQ(client.DirectoryInfo("/pub%0d%0a", Local("l")), 1);
  EXPECT_EQ(proxy.Requests().size(), 2u);  // the Login's two
  EXPECT_EQ(client.Logout(), 0);

  for (const std::int32_t port : {0, -1, 65536, 70000}) {
    SCOPED_TRACE(port);
    ProxyClient other("127.0.0.1", port);
    const int before = OpenDescriptorCount();
    EXPECT_EQ(other.Login("srv/pub/a.txt"), 4);
    EXPECT_EQ(OpenDescriptorCount(), before);
    EXPECT_EQ(other.Logout(), 0);
  }
}

// A call that fails mid-body removes the file it made, so that the same call can be made
// again; a file it did not make stays as it was.
TEST_F(ProxyWire, AFailedCallLeavesNoPartOfItsFile) {
  const ProxyStep pubProbe{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  const ProxyStep cut{"GET ", {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\npartial"}, kClose};
  // The page serves as the file too: what matters is that it arrives whole or not at all.
  const ProxyStep whole{"GET ", {CountedAnswer(kPubPage)}, kKeep};
  const ProxyStep folderLogin{"GET FTP://srv/pub/b/ ", {CountedAnswer(kPubPage)}, kKeep};
  struct Case {
    const char* name;
    std::function<int(ProxyClient&)> call;
    const char* file;  // the output, in the test's (and the component's temp) folder
  };
  const Case cases[] = {
      {"Login to a file, into the temp folder",
       [](ProxyClient& c) { return c.Login("srv/pub/a.txt"); }, "a.txt"},
      {"Login to a file, into LocalPath",
       [&](ProxyClient& c) {
         c.SetText(&IVKFTPProxy::put_LocalPath, Local("local.bin"));
         return c.Login("srv/pub/a.txt");
       },
       "local.bin"},
      {"Login to a folder, into LocalPath",
       [&](ProxyClient& c) {
         c.SetText(&IVKFTPProxy::put_LocalPath, Local("links.txt"));
         return c.Login("srv/pub/");
       },
       "links.txt"},
      {"DownloadFile",
       [&](ProxyClient& c) {
         c.Login("srv/pub/b/");
         return c.DownloadFile("/pub/a.txt", Local("dl.bin"));
       },
       "dl.bin"},
      {"DirectoryInfo",
       [&](ProxyClient& c) {
         c.Login("srv/pub/b/");
         return c.DirectoryInfo("/pub/b", Local("dir.txt"));
       },
       "dir.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool afterLogin = std::string(c.name).find("Login") == std::string::npos;
    for (const bool fails : {true, false}) {
      std::vector<ProxyStep> steps;
      if (afterLogin) steps = {folderLogin, folderLogin};  // the Login to srv/pub/b/ first
      steps.push_back(pubProbe);
      steps.push_back(fails ? cut : whole);
      ScriptedHttpProxy proxy(steps);
      ProxyClient client("127.0.0.1", proxy.port());
      client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
      EXPECT_EQ(c.call(client), fails ? 12 : 0);
      EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
      if (fails) {
        EXPECT_FALSE(fs::exists(Local(c.file)));
      } else {
        EXPECT_FALSE(ReadFileBytes(Local(c.file)).empty());
      }
      // Nothing else either: no private file left beside the name.
      std::vector<std::string> expected = {ProbeFolder()};
      if (!fails) expected.push_back(c.file);
      if (afterLogin) expected.push_back("DirInfo.txt");
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(FilesIn(folder_->path()), expected);
    }
    fs::remove(Local(c.file));
    fs::remove(Local("DirInfo.txt"));
  }
  // An output that exists is not the call's: refused with 5, and left as it was.
  WriteFileBytes(Local("mine.bin"), "mine");
  ScriptedHttpProxy proxy({folderLogin, folderLogin, pubProbe, whole});
  ProxyClient client("127.0.0.1", proxy.port());
  ASSERT_EQ(client.Login("srv/pub/b/"), 0);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("mine.bin")), 5);
  EXPECT_EQ(ReadFileBytes(Local("mine.bin")), "mine");
}

TEST_F(ProxyWire, SilentProxyEndsWithTimeOutInItsTime) {
  ScriptedHttpProxy proxy({{"GET ", {}, ProxyAfter::kStaySilent}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 2);
  const auto start = Clock::now();
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 16);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_GE(seconds, 1.9);
  EXPECT_LT(seconds, 4.0);
}

// TimeOut bounds the whole head, however it is dripped, and each receive of the body: a body
// that keeps moving may take longer than TimeOut in all.
TEST_F(ProxyWire, TheHeadComesWithinTimeOutTheBodyMayTakeLonger) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kPubPage.size()) +
                           "\r\nServer: dripping\r\n\r\n";
  {
    ProxyStep dripped{"GET ", {head + kPubPage}, kKeep};
    dripped.dripMs = 250;  // 60 bytes: 15 s in all, each byte well within TimeOut
    ScriptedHttpProxy proxy({dripped});
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
    const auto start = Clock::now();
    EXPECT_EQ(client.Login("srv/pub/a.txt"), 16);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  }
  ProxyStep slowBody{"GET ", {CountedAnswer(kPubPage)}, kKeep};
  ProxyStep file{"GET ", {"HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n", "12345678"}, kKeep};
  file.dripMs = 250;  // 2 s for the body, more than TimeOut
  file.dripFrom = 1;
  ScriptedHttpProxy proxy({slowBody, file});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 1);
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), "12345678");
}

// The probe and the target go out together, each on a connection of its own: the proxy holds
// the probe's answer until the target's request has come (a client that waited for the page
// first would fail the step). A target the probe rules out is read to its end and dropped,
// and its connection serves the next call.
TEST_F(ProxyWire, TheProbeAndTheTargetGoOutTogether) {
  ProxyStep probe{"GET FTP://srv/pub/ HTTP/1.1\r\n", {CountedAnswer(kPubPage)}, kKeep};
  probe.answerOnceRequests = 2;
  ScriptedHttpProxy proxy({
      probe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("A")}, kKeep},  // Login
      probe,
      {"GET FTP://srv/pub/zz.txt ", {Status("HTTP/1.1 404 Not Found")}, kKeep},  // 7
      probe,
      {"GET FTP://srv/pub/b ", {CountedAnswer(kPubPage)}, kKeep},  // 7
      probe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("again")}, kKeep},
  });
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(client.DownloadFile("/pub/zz.txt", Local("zz")), 7);  // not in the page
  EXPECT_EQ(client.DownloadFile("/pub/b", Local("b")), 7);        // a folder
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("again")), 0);
  EXPECT_EQ(ReadFileBytes(Local("again")), "again");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
  EXPECT_EQ(proxy.RequestConnections(), (std::vector<int>{0, 1, 0, 1, 0, 1, 0, 1}));
  EXPECT_FALSE(fs::exists(Local("zz")));
  EXPECT_FALSE(fs::exists(Local("b")));
}

// A connection the proxy keeps serves the next request; one it closes just as that request
// comes is replaced, and the request sent again; an error page is read to its end, so its
// connection serves on, as does that of a 304, which has no body whatever length it names.
TEST_F(ProxyWire, KeptConnectionsAreReusedOrReplaced) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  ProxyStep closing = probe;
  closing.after = ProxyAfter::kCloseOnNextRequest;
  const ProxyStep file{"GET FTP://srv/pub/a.txt ", {CountedAnswer("A")}, kKeep};
  const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot here.";
  ScriptedHttpProxy proxy({
      closing,
      file,  // Login
      probe,
      file,  // the probe's connection closed: anew
      {"GET FTP://srv/pub/ ", {notFound}, kKeep},
      file,  // 404 on the probe
      {"GET FTP://srv/pub/ ", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 100\r\n\r\n"}, kKeep},
      file,  // 304 on the probe
      probe,
      file,  // both connections serve on
  });
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
  ASSERT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("1")), 0);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("2")), 404);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("3")), 304);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("4")), 0);
  EXPECT_EQ(ReadFileBytes(Local("4")), "A");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
  EXPECT_EQ(proxy.RequestConnections(), (std::vector<int>{0, 1, 2, 1, 2, 1, 2, 1, 2, 1}));
}

// An answer with more after it (a second answer the proxy sent unasked), whether the extra
// bytes come with the answer or a moment later, retires its connection: the next request goes
// on a new one, so that those bytes are never read as its answer.
TEST_F(ProxyWire, BytesAfterAnAnswerRetireItsConnection) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  for (const bool later : {false, true}) {
    SCOPED_TRACE(later ? "a moment later" : "with the answer");
    ProxyStep file{
        "GET FTP://srv/pub/a.txt ", {CountedAnswer("first") + CountedAnswer("stray")}, kKeep};
    if (later) {
      file.reply = {CountedAnswer("first"), CountedAnswer("stray")};
      file.pauseMs = 20;
    }
    ScriptedHttpProxy proxy(
        {probe, file, probe, {"GET FTP://srv/pub/a.txt ", {CountedAnswer("second")}, kKeep}});
    ProxyClient client("127.0.0.1", proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
    ASSERT_EQ(client.Login("srv/pub/a.txt"), 0);
    EXPECT_EQ(ReadFileBytes(Local("a.txt")), "first");
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the stray answer is there
    EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("again.txt")), 0);
    EXPECT_EQ(ReadFileBytes(Local("again.txt")), "second");
    EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
    EXPECT_EQ(proxy.RequestConnections(), (std::vector<int>{0, 1, 0, 2}));
    fs::remove(Local("a.txt"));
    fs::remove(Local("again.txt"));
  }
}

TEST_F(ProxyWire, MethodsAfterLoginAndLogoutRestoresDefaults) {
  const std::string listing =
      "<html>\n<a href=\"/pub/a.txt\">a.txt</a>\n<a href=\"/pub/b/\" class=\"d\">b</a>\n</html>\n";
  const auto pubProbe = ProxyStep{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  const auto rootProbe =
      ProxyStep{"GET FTP://srv/ ", {CountedAnswer("<A HREF=\"/pub/\">pub</A>\n")}, kKeep};
  fs::path existing = Local("exists.txt");
  WriteFileBytes(existing, "old");
  // Every method asks for the probe and the target at once; the target's answer of a method
  // that finds the wrong kind is read and dropped. The proxy keeps both connections, and the
  // component sends every later request on them.
  ScriptedHttpProxy proxy({
      pubProbe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("AAA")}, kKeep},  // Login
      rootProbe,
      {"GET FTP://srv/pub ", {CountedAnswer(listing)}, kKeep},  // DirectoryInfo
      pubProbe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("AAA")}, kKeep},  // of a file: 7
      pubProbe,
      {"GET FTP://srv/pub/b ", {CountedAnswer(listing)}, kKeep},  // Download of b: 7
      pubProbe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("BBB")}, kKeep},  // to an existing file
      pubProbe,
      {"GET FTP://srv/pub/a.txt ", {CountedAnswer("CCC")}, kKeep},  // DownloadFile
  });
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, 5);
  client.SetNumber(&IVKFTPProxy::put_ProxyType, 2);
  ASSERT_EQ(client.ProxyType(), 2);
  client.SetNumber(&IVKFTPProxy::put_ProxyType, 0);
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 14);
  std::string path;
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");

  EXPECT_EQ(client.DirectoryInfo("/pub", Local("list.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("list.txt")), "/pub/a.txt\r\n/pub/b/\r\n");
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");
  EXPECT_EQ(client.DirectoryInfo("/pub/a.txt", Local("list2.txt")), 7);
  EXPECT_EQ(client.DownloadFile("/pub/b", Local("b")), 7);
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", existing), 5);
  EXPECT_EQ(ReadFileBytes(existing), "old");
  EXPECT_EQ(client.DownloadFile("/pub/a.txt", Local("c.txt")), 0);
  EXPECT_EQ(ReadFileBytes(Local("c.txt")), "CCC");
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
  std::vector<int> twoConnections;
  for (int i = 0; i < 6; ++i) twoConnections.insert(twoConnections.end(), {0, 1});
  EXPECT_EQ(proxy.RequestConnections(), twoConnections);

  EXPECT_EQ(client.Logout(), 0);
  EXPECT_EQ(client.TimeOut(), 0);
  EXPECT_EQ(client.ProxyType(), 0);
  // ProxyHost is empty again: nothing to connect to.
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 4);
  EXPECT_EQ(client.Logout(), 0);
}

TEST_F(ProxyWire, LoginLocalPathChoosesTheListingFile) {
  const std::string page = "<A HREF=\"/pub/a.txt\">a</A>\n";
  // A folder target: the probe and the target request ask for the same URL.
  const ProxyStep step{"GET FTP://srv/pub/ HTTP/1.1\r\n", {CountedAnswer(page)}, kKeep};
  ScriptedHttpProxy proxy({step, step, step, step, step});
  ProxyClient client("127.0.0.1", proxy.port());
  // Empty LocalPath: DirInfo.txt in the temp folder, replacing an earlier one.
  WriteFileBytes(Local("DirInfo.txt"), "earlier");
  EXPECT_EQ(client.Login("srv/pub/"), 0);
  EXPECT_EQ(ReadFileBytes(Local("DirInfo.txt")), "/pub/a.txt\r\n");
  EXPECT_EQ(client.Logout(), 0);
  // LocalPath set: that file; an existing one gives 5.
  for (const auto& [file, result] : {std::pair{"mine.txt", 0}, std::pair{"mine.txt", 5}}) {
    client.SetText(&IVKFTPProxy::put_ProxyHost, "127.0.0.1");
    client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
    client.SetText(&IVKFTPProxy::put_LocalPath, Local(file));
    EXPECT_EQ(client.Login("srv/pub/"), result);
    EXPECT_EQ(ReadFileBytes(Local(file)), "/pub/a.txt\r\n");
    EXPECT_EQ(client.Logout(), 0);
  }
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

TEST_F(ProxyWire, AFileLoginTwiceAndAFolderWithoutLinks) {
  const ProxyStep probe{"GET FTP://srv/pub/ ", {CountedAnswer(kPubPage)}, kKeep};
  const ProxyStep file{"GET FTP://srv/pub/a.txt ", {CountedAnswer("one")}, kKeep};
  ScriptedHttpProxy proxy({probe,
                           file,
                           probe,
                           file,
                           {"GET FTP://srv/empty/ ", {CountedAnswer("<html></html>")}, kKeep}});
  ProxyClient client("127.0.0.1", proxy.port());
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 0);
  EXPECT_EQ(ReadFileBytes(Local("a.txt")), "one");
  EXPECT_EQ(client.Logout(), 0);
  // The file Login leaves in the temp folder is never overwritten.
  client.SetText(&IVKFTPProxy::put_ProxyHost, "127.0.0.1");
  client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
  EXPECT_EQ(client.Login("srv/pub/a.txt"), 5);
  EXPECT_EQ(client.Logout(), 0);
  // A folder other than the root whose page has no links is not found, and leaves no path.
  client.SetText(&IVKFTPProxy::put_ProxyHost, "127.0.0.1");
  client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
  EXPECT_EQ(client.Login("srv/empty/"), 7);
  std::string path = "untouched";
  EXPECT_EQ(client.PresentDirectory(&path), 9);
  EXPECT_EQ(path, "");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

TEST_F(ProxyWire, ProxyTypeOneSkipsTheParentLinkAndDecodesSpaces) {
  const std::string page =
      "<A HREF=\"/pub/\">..</A> Up to higher level directory\n"
      "<A HREF=\"/pub/my%20dir/\">my dir</A>\n"
      "<A HREF=\"/pub/my%20dir/a%20b.txt\">a b.txt</A>\n";
  ScriptedHttpProxy proxy({{"GET FTP://srv/pub/ ", {"HTTP/1.0 200 OK\r\n\r\n" + page}},
                           {"GET FTP://srv/pub/my%20dir ", {"HTTP/1.0 200 OK\r\n\r\n" + page}}});
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetNumber(&IVKFTPProxy::put_ProxyType, 1);
  client.SetText(&IVKFTPProxy::put_LocalPath, Local("dir.txt"));
  EXPECT_EQ(client.Login("srv/pub/my dir"), 0);
  EXPECT_EQ(ReadFileBytes(Local("dir.txt")), "/pub/my dir/\r\n/pub/my dir/a b.txt\r\n");
  std::string path;
  EXPECT_EQ(client.PresentDirectory(&path), 0);
  EXPECT_EQ(path, "/pub/my dir");
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

// Peak resident memory from here on (the kernel's high-water mark, reset first).
class PeakMemory {
 public:
  PeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
    base_ = Read("VmRSS:");
  }
  long GrowthKiB() const { return Read("VmHWM:") - base_; }

 private:
  static long Read(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
    }
    return 0;
  }
  long base_ = 0;
};

TEST_F(ProxyWire, HugeLinesAndManyLinksKeepMemoryBounded) {
  // A probe page with a 10 MiB line, then a listing of 100,000 links.
  std::string probe = "<A HREF=\"/big/" + std::string(10 << 20, 'x') + "\">x</A>\n";
  probe += "<A HREF=\"/big/\">big</A>\n";
  std::string listing;
  std::string expected;
  for (int i = 0; i < 100000; ++i) {
    const std::string link = "/big/file" + std::to_string(i) + ".txt";
    listing += "<a href=\"" + link + "\">f</a>\n";
    expected += link + "\r\n";
  }
  const std::string probeAnswer = ChunkedAnswer({probe});
  const std::string listingAnswer = CountedAnswer(listing);
  ScriptedHttpProxy proxy({{"GET ", {probeAnswer}, kKeep}, {"GET ", {listingAnswer}, kKeep}},
                          std::chrono::seconds(30));
  ProxyClient client("127.0.0.1", proxy.port());
  client.SetText(&IVKFTPProxy::put_LocalPath, Local("big.txt"));
  PeakMemory peak;
  EXPECT_EQ(client.Login("srv/big"), 0);
  // The page is 10 MiB and the link list 2.4 MB: neither may be held whole.
  EXPECT_LT(peak.GrowthKiB(), 6 * 1024);
  EXPECT_TRUE(ReadFileBytes(Local("big.txt")) == expected);
  EXPECT_TRUE(proxy.Completed()) << proxy.Failure();
}

TEST_F(ProxyWire, LateBoundCallsReachTheComponent) {
  ProxyClient client("127.0.0.1", 1);
  ComPtr<IDispatch> dispatch;
  ASSERT_EQ(client->QueryInterface(IID_IDispatch, dispatch.put_void()), S_OK);
  const std::pair<const char16_t*, DISPID> names[] = {
      {u"login", 1},        {u"LOGOUT", 2},      {u"PresentDirectory", 3}, {u"DirectoryInfo", 4},
      {u"DownloadFile", 5}, {u"ProxyUserID", 7}, {u"ProxyHost", 8},        {u"ProxyPassword", 9},
      {u"ProxyPort", 10},   {u"PacketSize", 11}, {u"LocalPath", 12},       {u"HTTPVersion", 13},
      {u"TimeOut", 14},     {u"ProxyType", 15}};
  for (const auto& [name, id] : names) {
    char16_t* n = const_cast<char16_t*>(name);
    DISPID got = 0;
    EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &n, 1, 0, &got), S_OK);
    EXPECT_EQ(got, id);
  }
  // put TimeOut = 7, then get it back; Logout without Login gives 13 as the call's value.
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 7;
  DISPID putId = DISPID_PROPERTYPUT;
  DISPPARAMS put{&arg, &putId, 1, 1};
  EXPECT_EQ(
      dispatch->Invoke(14, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr),
      S_OK);
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(14, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(result.get()->lVal, 7);
  Variant rc;
  EXPECT_EQ(dispatch->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, rc.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(rc.get()->lVal, 13);
}

}  // namespace
}  // namespace velkor::test
