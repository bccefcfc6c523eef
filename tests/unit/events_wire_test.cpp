// DIRIR's progress and cancel events on the wire, against the scripted peer: the reports of each
// kind of transfer (first and last, totals, the resumed part), what a cancel sends and leaves
// behind, one ItemDone per item of the many-item methods, and sinks that leave or fail.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "automation/module_lifetime.h"
#include "support/event_listener.h"
#include "support/scripted_dirir.h"
#include "support/test_files.h"

namespace velkor {
namespace {

using test::EventListener;
using test::LocalFolder;
using test::PeerAction;
using test::PeerStep;
using test::ScriptedDirir;
using test::Utf16;
using namespace test::steps;

constexpr int kCancelled = 180;
// Printable, so that a failed comparison shows something readable.
std::string Letters(std::size_t size) {
  std::string text(size, 'a');
  for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return text;
}
const std::string kData = Letters(3000);

// The data connection of a transfer a test may cancel: the client may cut it off at any time.
PeerStep Cuttable(PeerStep step) {
  step.clientMayCut = true;
  return step;
}
PeerStep Retr(const std::string& path, const std::string& reply, const std::string& data) {
  return Cuttable({"RETR " + path, reply, PeerAction::kSendData, data});
}
const std::string k150WithSize =
    "150 Opening BINARY mode data connection for /pub/f.bin (3000 bytes).\r\n";
const PeerStep kAbor225{"ABOR", "225 No transfer to ABOR.\r\n"};

std::string ReadFileBytes(const std::string& path) { return test::ReadFileBytes(path); }

// What one call of a test does with the component; `local` is the case's folder.
using Call = std::function<int(IVKFTP&, const LocalFolder& local)>;

int Two(HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), IVKFTP& ftp, const std::string& a,
        const std::string& b) {
  Bstr first(Utf16(a)), second(Utf16(b));
  int rc = -1;
  (ftp.*method)(first.get(), second.get(), &rc);
  return rc;
}
int DirInfoToString(IVKFTP& ftp, const std::string& folder, std::string* text = nullptr) {
  Bstr remote(Utf16(folder));
  Variant out;
  int rc = -1;
  ftp.DirInfoToString(remote.get(), out.get(), &rc);
  if (text != nullptr) {
    text->clear();
    if (out->vt == VT_BSTR && out->bstrVal != nullptr) {
      for (std::size_t i = 0; i < SysStringLen(out->bstrVal); ++i) *text += char(out->bstrVal[i]);
    }
  }
  return rc;
}

// Answers for EventListener::onReport.
auto CancelAtReport(int wanted) {
  return [wanted](int number, const EventListener::Progress&) { return number == wanted; };
}
auto CancelAtFirstOf(std::string path) {
  return [path](int, const EventListener::Progress& p) { return p.path == path; };
}

std::vector<std::string> Expected(const std::vector<PeerStep>& steps) {
  std::vector<std::string> lines;
  for (const PeerStep& s : steps) {
    if (!s.expect.empty()) lines.push_back(s.expect);
  }
  return lines;
}

struct ProgressCase {
  const char* name;
  std::vector<std::string> localBefore;  // "name=content" in the case's folder
  std::vector<PeerStep> steps;           // after the login
  Call call;
  std::string path;  // what every report names
  int64_t first, last, total;
  std::string received = "";  // what the peer took in on its data connections
  std::string listenedOnly = "";  // the one command only a listener adds
};

void PrintTo(const ProgressCase& c, std::ostream* out) { *out << c.name; }

class EventsProgressWire : public ::testing::TestWithParam<ProgressCase> {};

// Each kind of transfer reports once when its data start and once at their end, with its total
// (-1 when nobody says it) and the resumed part done from the start.
TEST_P(EventsProgressWire, ReportsFirstAndLastWithTheirTotals) {
  const ProgressCase& c = GetParam();
  LocalFolder local;
  local.Make(c.localBefore);
  ScriptedDirir client(c.steps);
  EventListener heard(&client.ftp());
  ASSERT_EQ(heard.connectResult(), S_OK);
  EXPECT_EQ(c.call(client.ftp(), local), 0);
  EXPECT_EQ(client.After(), Expected(c.steps));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  EXPECT_EQ(heard.TransferProblem(c.path, c.first, c.last, c.total), "");
  EXPECT_TRUE(heard.items.empty());  // single transfers have no items
  EXPECT_EQ(client.peer().ReceivedData(), c.received);
}

// The same call with nobody listening sends the same commands, but for the one a listener adds,
// and moves the same bytes.
TEST_P(EventsProgressWire, WithoutAListenerTheWireIsTheSame) {
  const ProgressCase& c = GetParam();
  std::vector<PeerStep> unheard = c.steps;
  std::erase_if(unheard, [&](const PeerStep& s) {
    return !c.listenedOnly.empty() && s.expect == c.listenedOnly;
  });
  ASSERT_EQ(unheard.size() + (c.listenedOnly.empty() ? 0 : 1), c.steps.size());
  LocalFolder local;
  local.Make(c.localBefore);
  ScriptedDirir client(unheard);
  EXPECT_EQ(c.call(client.ftp(), local), 0);
  EXPECT_EQ(client.After(), Expected(unheard));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  EXPECT_EQ(client.peer().ReceivedData(), c.received);
}

// A function: the shared steps are other files' constants, made after this file's.
std::vector<PeerStep> DownloadSteps() {
  return Join({{kNoop},
               FolderCheck("/pub"),
               {kTypeI, kPasv, Retr("/pub/f.bin", k150WithSize, kData), k226}});
}

INSTANTIATE_TEST_SUITE_P(
    Transfers, EventsProgressWire,
    ::testing::ValuesIn(std::vector<ProgressCase>{
        {"Download",
         {},
         DownloadSteps(),
         [](IVKFTP& f, const LocalFolder& l) {
           return Two(&IVKFTP::DownloadFile, f, "/pub/f.bin", l.Path("f.bin"));
         },
         "/pub/f.bin",
         0,
         3000,
         3000},
        // pure-ftpd announces "150 2.9 kbytes to download": no count in bytes, no total.
        {"DownloadWithoutAnnouncedSize",
         {},
         Join({{kNoop},
               FolderCheck("/pub"),
               {kTypeI, kPasv, Retr("/pub/f.bin", "150 2.9 kbytes to download\r\n", kData), k226}}),
         [](IVKFTP& f, const LocalFolder& l) {
           return Two(&IVKFTP::DownloadFile, f, "/pub/f.bin", l.Path("f.bin"));
         },
         "/pub/f.bin",
         0,
         3000,
         -1},
        // After REST servers announce the whole size (vsftpd) or the rest's (proftpd): the total
        // comes from SIZE, which only a listened resume sends.
        {"ResumedDownload",
         {"f.bin=" + kData.substr(0, 1000)},
         Join({{kNoop},
               FolderCheck("/pub"),
               {{"SIZE /pub/f.bin", "213 3000\r\n"},
                kTypeI,
                kPasv,
                {"REST 1000", "350 Restart position accepted (1000).\r\n"},
                Retr("/pub/f.bin", "150 Opening (2000 bytes).\r\n", kData.substr(1000)),
                k226}}),
         [](IVKFTP& f, const LocalFolder& l) {
           const int rc = Two(&IVKFTP::ResumeDownloadFile, f, "/pub/f.bin", l.Path("f.bin"));
           return ReadFileBytes(l.Path("f.bin")) == kData ? rc : -2;
         },
         "/pub/f.bin",
         1000,
         3000,
         3000,
         "",
         "SIZE /pub/f.bin"},
        {"Upload",
         {"up.bin=" + kData},
         Join({{kNoop}, FolderCheck("/pub"), Receive("STOR /pub/up.bin")}),
         [](IVKFTP& f, const LocalFolder& l) {
           return Two(&IVKFTP::UploadFile, f, l.Path("up.bin"), "/pub\\up.bin");
         },
         "/pub/up.bin",
         0,
         3000,
         3000,
         kData},
        {"Append",
         {"up.bin=" + kData},
         Join({{kNoop}, FolderCheck("/pub"), Receive("APPE /pub/up.bin")}),
         [](IVKFTP& f, const LocalFolder& l) {
           return Two(&IVKFTP::AppendFile, f, l.Path("up.bin"), "/pub\\up.bin");
         },
         "/pub/up.bin",
         0,
         3000,
         3000,
         kData},
        {"ResumedUpload",
         {"up.bin=" + kData},
         Join({{kNoop},
               FolderCheck("/pub"),
               {{"SIZE /pub/up.bin", "213 1000\r\n"},
                kTypeI,
                kPasv,
                {"REST 1000", "350 Restart position accepted (1000).\r\n"},
                {"STOR /pub/up.bin", "150 Ok to send data.\r\n", PeerAction::kReceiveData},
                k226}}),
         [](IVKFTP& f, const LocalFolder& l) {
           return Two(&IVKFTP::ResumeUploadFile, f, l.Path("up.bin"), "/pub\\up.bin");
         },
         "/pub/up.bin",
         1000,
         3000,
         3000,
         kData.substr(1000)},
        {"TextAsFile",
         {},
         Join({{kNoop}, Receive("STOR /pub/t.txt")}),
         [](IVKFTP& f, const LocalFolder&) {
           return Two(&IVKFTP::MakeFile, f, "/pub/t.txt", "hello");
         },
         "/pub/t.txt",
         0,
         5,
         5,
         "hello"},
        {"Listing",
         {},
         Join({{kNoop}, FolderCheck("/pub"), Listing("LIST", "/pub", kData)}),
         [](IVKFTP& f, const LocalFolder&) {
           std::string text;
           const int rc = DirInfoToString(f, "/pub", &text);
           return text == kData ? rc : -2;
         },
         "/pub",
         0,
         3000,
         -1},
    }),
    [](const auto& info) { return std::string(info.param.name); });

// Without a listener a resumed download asks for no size: the wire is as it always was.
TEST(EventsWire, NoListenerAddsNothingToTheWire) {
  LocalFolder local;
  local.Make({"f.bin=" + kData.substr(0, 1000)});
  const auto steps = Join({{kNoop},
                           FolderCheck("/pub"),
                           {kTypeI,
                            kPasv,
                            {"REST 1000", "350 Restart position accepted (1000).\r\n"},
                            Retr("/pub/f.bin", k150WithSize, kData.substr(1000)),
                            k226}});
  ScriptedDirir client(steps);
  {
    EventListener gone(&client.ftp());  // connected, then left before the call
    ASSERT_EQ(gone.Disconnect(), S_OK);
  }
  EXPECT_EQ(Two(&IVKFTP::ResumeDownloadFile, client.ftp(), "/pub/f.bin", local.Path("f.bin")), 0);
  EXPECT_EQ(client.After(), Expected(steps));
  EXPECT_EQ(ReadFileBytes(local.Path("f.bin")), kData);
}

// A cancel at the first report (nothing read yet) or at the last (everything read): the data
// connection is cut, the transfer's final reply and then ABOR's are read, and the session goes on
// in step: the partial file is resumed to the whole file in the same session.
TEST(EventsWire, CancelledDownloadSendsAborKeepsThePartAndResumes) {
  const struct {
    const char* name;
    std::function<bool(int, const EventListener::Progress&)> cancel;
    std::size_t kept;  // bytes in the local file after the cancel
  } cases[] = {
      {"first report", CancelAtReport(1), 0},
      {"last report",
       [](int, const EventListener::Progress& p) { return p.done == 3000; },  // all read
       3000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFolder local;
    const std::string kept = std::to_string(c.kept);
    const auto resume = Join({{kNoop},
                              FolderCheck("/pub"),
                              {{"SIZE /pub/f.bin", "213 3000\r\n"},
                               kTypeI,
                               kPasv,
                               {"REST " + kept, "350 Restart position accepted.\r\n"},
                               Retr("/pub/f.bin", "150 Opening.\r\n", kData.substr(c.kept)),
                               k226}});
    const auto steps = Join({DownloadSteps(), {kAbor225}, resume});
    ScriptedDirir client(steps);
    EventListener heard(&client.ftp());
    heard.onReport = c.cancel;
    EXPECT_EQ(Two(&IVKFTP::DownloadFile, client.ftp(), "/pub/f.bin", local.Path("f.bin")),
              kCancelled);
    EXPECT_EQ(ReadFileBytes(local.Path("f.bin")), kData.substr(0, c.kept));

    heard.onReport = nullptr;
    heard.progress.clear();
    EXPECT_EQ(Two(&IVKFTP::ResumeDownloadFile, client.ftp(), "/pub/f.bin", local.Path("f.bin")), 0);
    EXPECT_EQ(ReadFileBytes(local.Path("f.bin")), kData);
    EXPECT_EQ(heard.TransferProblem("/pub/f.bin", c.kept, 3000, 3000), "");
    EXPECT_EQ(client.After(), Expected(steps));
    EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  }
}

// A cancel at the first report, before the server took the data connection in: it answered
// RETR with 150 and waits for the connection, so it owes no final reply. ABOR goes out after a
// short grace, its answer (with the transfer's 426 ahead of it, as some servers send) is read,
// and the next call finds the session logged in and in step.
TEST(EventsWire, CancelBeforeTheServerTookTheDataConnection) {
  const struct {
    const char* name;
    std::string aborAnswer;
  } cases[] = {
      {"ABOR answered alone", "225 ABOR command successful; data channel closed.\r\n"},
      {"the transfer's 426, then ABOR's answer",
       "426 Transfer aborted via ABOR.\r\n226 ABOR command successful.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFolder local;
    const auto steps =
        Join({{kNoop},
              FolderCheck("/pub"),
              {kTypeI,
               kPasv,
               {"RETR /pub/f.bin", "150 File status okay. About to open data connection.\r\n"},
               {"ABOR", c.aborAnswer}},
              {kNoop, {"MKD /x", "257 \"/x\" created\r\n"}}});
    ScriptedDirir client(steps);
    client->put_TimeOut(5);  // a cancel that waited it out would leave the session unusable
    EventListener heard(&client.ftp());
    heard.onReport = CancelAtReport(1);
    EXPECT_EQ(Two(&IVKFTP::DownloadFile, client.ftp(), "/pub/f.bin", local.Path("f.bin")),
              kCancelled);
    Bstr folder(u"/x");
    int rc = -1;
    client->CreateRemoteDirectory(folder.get(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(client.After(), Expected(steps));
    EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
  }
}

// Uploads and listings stop the same way: an upload's server sees the data connection reset and
// says so (426); a listing still goes back to the folder it started from.
TEST(EventsWire, CancelledUploadAndListing) {
  LocalFolder local;
  local.Make({"up.bin=" + kData});
  const auto steps =
      Join({{kNoop},
            FolderCheck("/pub"),
            {kTypeI,
             kPasv,
             {"STOR /pub/up.bin", "150 Ok to send data.\r\n", PeerAction::kAcceptDataOnly},
             {"", "426 Failure reading network stream.\r\n"},
             {"ABOR", "226 ABOR successful.\r\n"}},
            {kNoop},
            FolderCheck("/pub"),
            {kTypeI,
             kPasv,
             {"PWD", "257 \"/\" is the current directory\r\n"},
             {"CWD /pub", "250 Directory successfully changed.\r\n"},
             Cuttable({"LIST", "150 Here comes the directory listing.\r\n", PeerAction::kSendData,
                       kData}),
             {"", "226 Directory send OK.\r\n"},
             kAbor225,
             {"CWD /", "250 Directory successfully changed.\r\n"}},
            {kNoop, {"MKD /x", "257 \"/x\" created\r\n"}}});
  ScriptedDirir client(steps);
  EventListener heard(&client.ftp());
  heard.onReport = CancelAtReport(1);
  EXPECT_EQ(Two(&IVKFTP::UploadFile, client.ftp(), local.Path("up.bin"), "/pub\\up.bin"),
            kCancelled);
  heard.onReport = CancelAtFirstOf("/pub");
  std::string text = "unset";
  EXPECT_EQ(DirInfoToString(client.ftp(), "/pub", &text), kCancelled);
  EXPECT_EQ(text, "");
  // The session is still logged in and in step.
  Bstr folder(u"/x");
  int rc = -1;
  client->CreateRemoteDirectory(folder.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(client.After(), Expected(steps));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

// A text upload is sent in one go; a host that takes its time over the first report is told the
// sent text in a report of its own, and a cancel there stops the upload (not the last report).
TEST(EventsWire, CancelAtTheReportAfterATextIsSent) {
  const auto steps =
      Join({{kNoop},
            {kTypeI,
             kPasv,
             {"STOR /pub/t.txt", "150 Ok to send data.\r\n", PeerAction::kAcceptDataOnly},
             {"", "426 Failure reading network stream.\r\n"},
             {"ABOR", "226 ABOR successful.\r\n"}}});
  ScriptedDirir client(steps);
  EventListener heard(&client.ftp());
  heard.onReport = [](int number, const EventListener::Progress&) {
    if (number == 1) std::this_thread::sleep_for(std::chrono::milliseconds(150));
    return number == 2;
  };
  EXPECT_EQ(Two(&IVKFTP::MakeFile, client.ftp(), "/pub/t.txt", "hello"), kCancelled);
  ASSERT_EQ(heard.progress.size(), 2u);
  EXPECT_EQ(heard.progress.back().done, 5);
  EXPECT_EQ(client.After(), Expected(steps));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

// CheckPermision reads the folder's listing: cancelled there, the call is cancelled (not "name
// not listed") and gives no text; the session goes on.
TEST(EventsWire, CancelledPermissionListing) {
  const auto steps =
      Join({{kNoop},
            FolderCheck("/pub"),
            {kTypeI,
             kPasv,
             {"PWD", "257 \"/\" is the current directory\r\n"},
             {"CWD /pub", "250 Directory successfully changed.\r\n"},
             Cuttable({"LIST", "150 Here comes the directory listing.\r\n", PeerAction::kSendData,
                       "-rw-r--r--    1 0        0            3000 Dec 24 07:46 f.bin\r\n"}),
             {"", "226 Directory send OK.\r\n"},
             kAbor225,
             {"CWD /", "250 Directory successfully changed.\r\n"}},
            {kNoop, {"MKD /x", "257 \"/x\" created\r\n"}}});
  ScriptedDirir client(steps);
  EventListener heard(&client.ftp());
  heard.onReport = CancelAtFirstOf("/pub");
  Bstr path(u"/pub/f.bin");
  Variant text;
  int rc = -1;
  client->CheckPermision(path.get(), 1, 1, 1, text.get(), &rc);
  EXPECT_EQ(rc, kCancelled);
  EXPECT_EQ(text->vt, VT_BSTR);
  EXPECT_EQ(text->bstrVal, nullptr);  // no permissions text
  Bstr folder(u"/x");
  client->CreateRemoteDirectory(folder.get(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(client.After(), Expected(steps));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

// A many-item call: one ItemDone per item with its own code; a cancel stops the call after the
// current item, and ErrorInformation lists what was not done (the folder part as well).
TEST(EventsWire, ItemsAreToldAndACancelStopsAfterTheCurrentOne) {
  {
    const auto steps = Join({{kNoop},
                             {{"DELE /a", "250 Deleted.\r\n"},
                              {"DELE /b", "550 Delete operation failed.\r\n"},
                              {"DELE /c", "250 Deleted.\r\n"}}});
    ScriptedDirir client(steps);
    EventListener heard(&client.ftp());
    Bstr list(u"/a|/b|/c"), none(u"");
    int rc = -1;
    client->DeleteMultipleFile(list.get(), none.get(), none.get(), &rc);
    EXPECT_EQ(rc, 148);
    EXPECT_EQ(heard.items, (std::vector<EventListener::Item>{{"/a", 0}, {"/b", 166}, {"/c", 0}}));
  }
  {
    LocalFolder local;
    local.Make({"x.txt=ex"});
    const auto steps = Join({{kNoop},
                             FolderCheck("/pub"),
                             {{"DELE /pub/x.txt", "250 Deleted.\r\n"}},
                             Receive("STOR /pub/x.txt")});
    ScriptedDirir client(steps);
    EventListener heard(&client.ftp());
    Bstr none(u""), folder(u"/pub"), localFolder(Utf16(local.Path())), pattern(u"*.txt");
    int rc = -1;
    client->UploadMultipleFile(none.get(), folder.get(), localFolder.get(), pattern.get(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(heard.items, (std::vector<EventListener::Item>{{local.Path("x.txt"), 0}}));
  }
  {
    LocalFolder local;
    const auto steps =
        Join({{kNoop},
              Send("RETR /a", "alpha"),
              {kTypeI, kPasv, Retr("/b", "150 Opening.\r\n", "bee"), k226, kAbor225}});
    ScriptedDirir client(steps);
    EventListener heard(&client.ftp());
    heard.onReport = CancelAtFirstOf("/b");
    Bstr list(u"/a|/b|/c"), localFolder(Utf16(local.Path())), folder(u"/pub"), none(u"");
    int rc = -1;
    client->DownloadMultipleFile(list.get(), localFolder.get(), folder.get(), none.get(), &rc);
    EXPECT_EQ(rc, kCancelled);
    EXPECT_EQ(heard.items, (std::vector<EventListener::Item>{{"/a", 0}, {"/b", kCancelled}}));
    EXPECT_EQ(client.ErrorInformation(), "/b|/c|/pub|");
    EXPECT_EQ(local.Entries(), (std::vector<std::string>{"a=alpha", "b="}));
    EXPECT_EQ(client.After(), Expected(steps));
  }
}

// A listener that leaves at its first report, or whose handler throws, stops nothing.
TEST(EventsWire, LeavingOrFailingListenersStopNothing) {
  const struct {
    const char* name;
    std::function<bool(EventListener&)> answer;
    std::size_t reports;  // 0: the whole transfer, first to last
  } cases[] = {
      {"leaves",
       [](EventListener& self) {
         EXPECT_EQ(self.Disconnect(), S_OK);
         return false;
       },
       1},
      // Thrown before it could answer "cancel": the report is as good as unheard.
      {"throws", [](EventListener&) -> bool { throw std::runtime_error("a host's own fault"); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LocalFolder local;
    ScriptedDirir client(DownloadSteps());
    EventListener heard(&client.ftp());
    heard.onReport = [&](int, const EventListener::Progress&) { return c.answer(heard); };
    EXPECT_EQ(Two(&IVKFTP::DownloadFile, client.ftp(), "/pub/f.bin", local.Path("f.bin")), 0);
    if (c.reports == 0) {
      EXPECT_EQ(heard.TransferProblem("/pub/f.bin", 0, 3000, 3000), "");
    } else {
      EXPECT_EQ(heard.progress.size(), c.reports);
    }
    EXPECT_EQ(ReadFileBytes(local.Path("f.bin")), kData);
    EXPECT_EQ(client.After(), Expected(DownloadSteps()));
  }
}

// A host may let go of the component inside an event: disconnect and drop its last reference.
// The call runs to its end on the object, and the object goes once the call returns.
TEST(EventsWire, AHostThatReleasesTheComponentInsideAnEventEndsItAfterTheCall) {
  LocalFolder local;
  ScriptedDirir client(DownloadSteps());
  ComPtr<IVKFTP> ftp = client.Take();
  IVKFTP* const component = ftp.get();
  const long alive = detail::LiveObjectCount();
  EventListener heard(component);
  long aliveInside = 0;
  heard.onReport = [&](int number, const EventListener::Progress&) {
    if (number == 1) {
      EXPECT_EQ(heard.Disconnect(), S_OK);
      ftp = nullptr;
      aliveInside = detail::LiveObjectCount();
    }
    return false;
  };
  EXPECT_EQ(Two(&IVKFTP::DownloadFile, *component, "/pub/f.bin", local.Path("f.bin")), 0);
  EXPECT_EQ(aliveInside, alive);  // still there while the call ran
  EXPECT_EQ(detail::LiveObjectCount(), alive - 1);
  EXPECT_EQ(ReadFileBytes(local.Path("f.bin")), kData);
  EXPECT_EQ(client.After(), Expected(DownloadSteps()));
  EXPECT_TRUE(client.peer().Completed()) << client.peer().Failure();
}

}  // namespace
}  // namespace velkor
