// Every DIRIR method against the model server, once with Pipelining 0 and once with 1: a call
// that succeeds sends the same lines in the same order; a fault at any line the call sends
// (refused, or the connection closed) gives the same codes, outputs, remote and local files in
// both, and the next call works alike. Nothing whose reply decides what follows (the login,
// AUTH, REST, a command that changes files) is sent ahead of the reply before it, and with
// Pipelining 0 nothing at all.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/dirir_session.h"
#include "support/event_listener.h"
#include "support/model_ftp_server.h"
#include "support/scripted_dirir.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::ModelFault;
using test::ModelFtpServer;
using test::ModelLine;

const std::string kBig = [] {
  std::string bytes;
  for (int i = 0; i < 3000; ++i) bytes += static_cast<char>('a' + i % 26);
  return bytes;
}();

const std::vector<std::string> kRemoteTree{
    "/home/",
    "/pub/a.txt=alpha",
    "/pub/b.txt=bravo",
    "/pub/big.bin=" + kBig,
    "/pub/half.bin=" + kBig.substr(0, 1000),
    "/pub/empty/",
    "/pub/sub/c.txt=charlie",
    "/other/",
};
const std::vector<std::string> kLocalTree{
    "up.txt=uniform",  "big.bin=" + kBig,      "part.bin=" + kBig.substr(0, 700),
    "tree/t1.txt=one", "tree/deep/t2.txt=two", "dl/",
};

// What one call had to work with, and what it gave back besides its codes.
struct Context {
  IVKFTP& ftp;
  const test::LocalFolder& local;
  std::vector<std::string>& outputs;
  std::deque<Bstr> texts;  // the BSTR arguments, alive until the call is over
  BSTR Text(const std::string& text) { return texts.emplace_back(test::Utf16(text)).get(); }
  BSTR Local(const std::string& relative) { return Text(local.Path(relative)); }
  void Output(const Variant& value) {
    outputs.push_back(value->vt == VT_BSTR ? test::Narrow(value->bstrVal) : "(not a string)");
  }
};

struct CallCase {
  const char* name;
  // With Pipelining 1 in a plain session that knows its folder, passive or active alike, the
  // most lines that waited for the reply to the line before them: the round trips the call
  // still makes. Fewer when a line sent once a reply is in, while the replies after it are
  // still on their way, reaches the server before it has answered them. 0: not counted (the
  // call has nothing to send ahead, or waits on the host).
  int waits;
  std::function<std::vector<int>(Context&)> run;
};

// One method and its result code.
template <class Method, class... Args>
int One(Context& c, Method method, Args... args) {
  int rc = -1;
  (c.ftp.*method)(args..., &rc);
  return rc;
}

std::vector<int> ExecuteThenTransfer(Context& c, const std::string& command) {
  return {One(c, &IVKFTP::ExecuteCommand, c.Text(command)),
          One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("after.txt")),
          One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text(""))};
}

std::vector<int> WithOutput(Context& c, const std::function<int(VARIANT*)>& call) {
  Variant out;
  const int rc = call(out.get());
  c.Output(out);
  return {rc};
}

const std::vector<CallCase> kCalls{
    {"DownloadFile", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("got.txt"))};
     }},
    {"DownloadFileTwice", 4,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("one.txt")),
               One(c, &IVKFTP::DownloadFile, c.Text("/pub/sub/c.txt"), c.Local("two.txt"))};
     }},
    {"DownloadMissingFile", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadFile, c.Text("/pub/none.txt"), c.Local("none.txt"))};
     }},
    {"DownloadFromMissingFolder", 1,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadFile, c.Text("/none/a.txt"), c.Local("none.txt"))};
     }},
    {"DownloadIntoMissingLocalFolder", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("no/such.txt"))};
     }},
    {"ResumeDownloadFile", 3,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::ResumeDownloadFile, c.Text("/pub/big.bin"), c.Local("part.bin"))};
     }},
    // A listening host is given the size SIZE reports: SIZE comes first.
    {"ResumeDownloadFileHeard", 3,
     [](Context& c) -> std::vector<int> {
       test::EventListener heard(&c.ftp);
       return {One(c, &IVKFTP::ResumeDownloadFile, c.Text("/pub/big.bin"), c.Local("part.bin"))};
     }},
    {"UploadFile", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text("/pub\\up.txt"))};
     }},
    {"UploadFileHere", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text(""))};
     }},
    {"UploadToMissingFolder", 1,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text("/none\\up.txt"))};
     }},
    {"AppendFile", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::AppendFile, c.Local("up.txt"), c.Text("/pub\\a.txt"))};
     }},
    {"ResumeUploadFile", 4,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::ResumeUploadFile, c.Local("big.bin"), c.Text("/pub\\half.bin"))};
     }},
    {"UploadUniqueFile", 3,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadUniqueFile, c.Local("up.txt"), c.Text("/pub"))};
     }},
    {"MakeFile", 2,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::MakeFile, c.Text("/pub/made.txt"), c.Text("made"))};
     }},
    {"GetFileSize", 1,
     [](Context& c) -> std::vector<int> {
       std::int32_t size = -1;
       const int rc = One(c, &IVKFTP::GetFileSize, c.Text("/pub/big.bin"), &size);
       c.outputs.push_back(std::to_string(size));
       return {rc};
     }},
    {"CreateRemoteDirectory", 0,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::CreateRemoteDirectory, c.Text("/pub/new"))};
     }},
    {"DeleteRemoteDirectory", 0,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DeleteRemoteDirectory, c.Text("/pub/empty"))};
     }},
    {"RenameFile", 0,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::RenameFile, c.Text("/pub/a.txt"), c.Text("renamed.txt"))};
     }},
    {"MoveFileFolder", 0,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::MoveFileFolder, c.Text("/pub/sub"), c.Text("/other/sub"))};
     }},
    {"DeleteFile", 0,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DeleteFile, c.Text("/pub/b.txt"))};
     }},
    {"CurrentWorkingDirThenUpload", 3,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::CurrentWorkingDir, c.Text("/pub")),
               One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text(""))};
     }},
    {"ChangeToParentDirectoryThenUpload", 3,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::ChangeToParentDirectory),
               One(c, &IVKFTP::UploadFile, c.Local("up.txt"), c.Text(""))};
     }},
    {"OperatingSystemType", 1,
     [](Context& c) {
       return WithOutput(c,
                         [&](VARIANT* out) { return One(c, &IVKFTP::OperatingSystemType, out); });
     }},
    {"ChangeToPresentDirectory", 1,
     [](Context& c) {
       return WithOutput(
           c, [&](VARIANT* out) { return One(c, &IVKFTP::ChangeToPresentDirectory, out); });
     }},
    {"PresentDirectory", 1,
     [](Context& c) -> std::vector<int> {
       Bstr where;
       const int rc = One(c, &IVKFTP::PresentDirectory, where.put());
       c.outputs.push_back(test::Narrow(where.get()));
       return {rc};
     }},
    // A raw command may move the session anywhere; the transfers after it must not go by the
    // folder the session knew.
    {"ExecuteCwdThenTransfers", 7, [](Context& c) { return ExecuteThenTransfer(c, "CWD /pub"); }},
    {"ExecuteLowerCaseCwdThenTransfers", 7,
     [](Context& c) { return ExecuteThenTransfer(c, "cwd /pub/sub"); }},
    {"ExecuteXcwdThenTransfers", 7,
     [](Context& c) { return ExecuteThenTransfer(c, "XCWD /other"); }},
    {"ExecuteCdupThenTransfers", 7, [](Context& c) { return ExecuteThenTransfer(c, "CDUP"); }},
    {"ExecuteXcupThenTransfers", 7, [](Context& c) { return ExecuteThenTransfer(c, "XCUP"); }},
    {"ExecuteRefusedThenTransfers", 7, [](Context& c) { return ExecuteThenTransfer(c, "HELP"); }},
    {"DirectoryInfo", 8,
     [](Context& c) {
       return WithOutput(c, [&](VARIANT* out) {
         return One(c, &IVKFTP::DirectoryInfo, c.Text("/pub"), c.Local("info.txt"), out);
       });
     }},
    // The listing's CWD into the folder fails after the folder check passed.
    {"DirectoryInfoOfAFile", 1,
     [](Context& c) {
       return WithOutput(c, [&](VARIANT* out) {
         return One(c, &IVKFTP::DirectoryInfo, c.Text("/pub/a.txt"), c.Local("info.txt"), out);
       });
     }},
    {"DirectoryInfoOfMissingFolder", 1,
     [](Context& c) {
       return WithOutput(c, [&](VARIANT* out) {
         return One(c, &IVKFTP::DirectoryInfo, c.Text("/none"), c.Local("info.txt"), out);
       });
     }},
    {"ListDirectoryContents", 4,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::ListDirectoryContents, c.Text("/pub"), c.Local("names.txt"))};
     }},
    {"DirInfoToString", 4,
     [](Context& c) {
       return WithOutput(
           c, [&](VARIANT* out) { return One(c, &IVKFTP::DirInfoToString, c.Text("/pub"), out); });
     }},
    {"ListFTPFiles", 4,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::ListFTPFiles, c.Text("/pub/sub"), c.Local("names.txt"))};
     }},
    {"ListFTPFileToString", 4,
     [](Context& c) {
       return WithOutput(c, [&](VARIANT* out) {
         return One(c, &IVKFTP::ListFTPFileToString, c.Text("/pub"), out);
       });
     }},
    {"MultipleDirectoryInfo", 12,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::MultipleDirectoryInfo, c.Text("/pub|/none|/other"),
                   c.Local("multi.txt"))};
     }},
    {"MultipleFileList", 11,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::MultipleFileList, c.Text("/pub|/pub/sub"), c.Local("multi.txt"))};
     }},
    {"DeleteMultipleFile", 12,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DeleteMultipleFile, c.Text("a.txt|none.txt|b.txt"), c.Text("/pub"),
                   c.Text(""))};
     }},
    {"DeleteMultipleFileByPattern", 6,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DeleteMultipleFile, c.Text(""), c.Text("/pub"), c.Text("*.txt"))};
     }},
    {"DownloadMultipleFile", 17,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadMultipleFile, c.Text("a.txt|b.txt"), c.Local("dl"),
                   c.Text("/pub"), c.Text(""))};
     }},
    {"DownloadMultipleFileByPattern", 8,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadMultipleFile, c.Text(""), c.Local("dl"), c.Text("/pub"),
                   c.Text("*.bin"))};
     }},
    // "/" names the folder the session is in: PWD instead of the folder check.
    {"CurrentWorkingDirThenDownloadMultipleFileHere", 9,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::CurrentWorkingDir, c.Text("/pub")),
               One(c, &IVKFTP::DownloadMultipleFile, c.Text(""), c.Local("dl"), c.Text("/"),
                   c.Text("*.txt"))};
     }},
    {"UploadMultipleFile", 5,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadMultipleFile,
                   c.Text(c.local.Path("up.txt") + "|" + c.local.Path("big.bin")), c.Text("/pub"),
                   c.Text(""), c.Text(""))};
     }},
    {"UploadMultipleFileByPattern", 7,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadMultipleFile, c.Text(""), c.Text("/other"),
                   c.Text(c.local.Path()), c.Text("*.txt"))};
     }},
    {"DirectoryListingStyle", 1,
     [](Context& c) -> std::vector<int> {
       int style = -1;
       const int rc = One(c, &IVKFTP::DirectoryListingStyle, &style);
       c.outputs.push_back(std::to_string(style));
       return {rc};
     }},
    {"CheckPermision", 4,
     [](Context& c) {
       return WithOutput(c, [&](VARIANT* out) {
         return One(c, &IVKFTP::CheckPermision, c.Text("/pub/a.txt"), 1, 1, 1, out);
       });
     }},
    {"SetPermissions", 0,
     [](Context& c) -> std::vector<int> {
       return {
           One(c, &IVKFTP::SetPermissions, c.Text("/pub/a.txt"), c.Text("rw-,r--,r--"), 1, 1, 1)};
     }},
    {"UploadDirectory", 8,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::UploadDirectory, c.Local("tree"), c.Text("/other/up"))};
     }},
    {"DownloadDirectory", 23,
     [](Context& c) -> std::vector<int> {
       return {One(c, &IVKFTP::DownloadDirectory, c.Text("/pub"), c.Local("dl"))};
     }},
    {"TerminateDirectoryTx", 0,
     [](Context& c) -> std::vector<int> { return {One(c, &IVKFTP::TerminateDirectoryTx)}; }},
    // The host cancels at the first report: ABOR after the transfer's reply, then the next call.
    {"CancelledDownloadThenDownload", 0,
     [](Context& c) -> std::vector<int> {
       test::EventListener heard(&c.ftp);
       heard.onReport = [](int number, const test::EventListener::Progress&) {
         return number == 1;
       };
       return {One(c, &IVKFTP::DownloadFile, c.Text("/pub/big.bin"), c.Local("cut.bin")),
               One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("got.txt"))};
     }},
    {"CancelledListingThenListing", 0,
     [](Context& c) -> std::vector<int> {
       test::EventListener heard(&c.ftp);
       heard.onReport = [](int number, const test::EventListener::Progress&) {
         return number == 1;
       };
       Variant first, second;
       const int cut = One(c, &IVKFTP::DirInfoToString, c.Text("/pub"), first.get());
       heard.onReport = nullptr;
       const int whole = One(c, &IVKFTP::DirInfoToString, c.Text("/pub"), second.get());
       c.Output(second);
       return {cut, whole};
     }},
};

// How the session is opened.
struct SessionKind {
  const char* name;
  std::string address;
  int secureFtp = 0;
  int mode = 1;
  int firewallType = 0;
};

const SessionKind kPlainPassive{"PlainPassive", "127.0.0.2"};
const SessionKind kPlainActive{"PlainActive", "127.0.0.3", 0, 0};
const SessionKind kIPv6Passive{"IPv6Passive", "::1"};
const SessionKind kIPv6Active{"IPv6Active", "::1", 0, 0};
const SessionKind kAuthTls{"AuthTls", "127.0.0.1", 2};
const SessionKind kAuthSsl{"AuthSsl", "127.0.0.1", 1, 0};
const SessionKind kImplicitTls{"ImplicitTls", "127.0.0.1", 3};
const SessionKind kFirewall{"FirewallSiteHost", "127.0.0.2", 0, 1, 1};
const SessionKind kFirewallUserAtHost{"FirewallUserAtHost", "127.0.0.3", 0, 0, 8};

// One model server per kind of session, for the whole test program.
ModelFtpServer& ServerFor(const SessionKind& kind) {
  static std::map<std::string, std::unique_ptr<ModelFtpServer>> servers;
  std::unique_ptr<ModelFtpServer>& slot = servers[kind.name];
  if (!slot) {
    test::ModelOptions options{.address = kind.address, .home = "/home"};
    if (kind.secureFtp != 0) {
      const test::TestPki& pki = test::GetTestPki();
      setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
      options.certFile = pki.certFile;
      options.keyFile = pki.keyFile;
      options.implicitTls = kind.secureFtp == 3;
    }
    slot = std::make_unique<ModelFtpServer>(options);
  }
  return *slot;
}

// What a run left: the call's codes and outputs, the next call's, the files, the lines.
struct Outcome {
  std::vector<int> codes;
  std::vector<std::string> outputs;
  std::string transcript;  // FTPServerResponse after the call
  int next = -1;
  std::string nextListing, nextTranscript;
  std::vector<std::string> remote, local;
  std::vector<ModelLine> login, lines, nextLines;  // the login's, the call's, the next call's
};

// `text` with the data ports, new for each listener, as "*": of PORT and EPRT, and of the
// passive replies.
std::string WithoutPorts(const std::string& text) {
  static const std::regex kPorts[] = {
      std::regex(R"(((?:PORT |\()\d+,\d+,\d+,\d+),\d+,\d+)"),
      std::regex(R"((EPRT \|\d\|[^|]*\|)\d+)"),
      std::regex(R"((\(\|\|\|)\d+)"),
  };
  std::string out = text;
  for (const std::regex& port : kPorts) out = std::regex_replace(out, port, "$1,*");
  return out;
}

std::vector<std::string> Texts(const std::vector<ModelLine>& lines, std::size_t count = SIZE_MAX) {
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < lines.size() && i < count; ++i) {
    texts.push_back(WithoutPorts(lines[i].text));
  }
  return texts;
}

std::string Transcript(IVKFTP& ftp) {
  Bstr text;
  ftp.get_FTPServerResponse(text.put());
  return WithoutPorts(test::Narrow(text.get()));
}

// A login and, with `warm`, a first download that tells the session where it is; then the call
// with `fault` at its line `at`, then a listing as the next call.
Outcome RunCall(const SessionKind& kind, const CallCase& call, int pipelining, bool warm,
                int at = 0, ModelFault fault = ModelFault::kNone) {
  ModelFtpServer& server = ServerFor(kind);
  server.SetTree(kRemoteTree);
  test::LocalFolder local;
  local.Make(kLocalTree);
  ComPtr<IVKFTP> ftp;
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ftp->put_TimeOut(2);
  ftp->put_SecureFTP(kind.secureFtp);
  ftp->put_Mode(static_cast<short>(kind.mode));
  ftp->put_Pipelining(pipelining);
  Bstr host(test::Utf16(kind.address));
  if (kind.firewallType != 0) {
    ftp->put_FirewallType(static_cast<short>(kind.firewallType));
    ftp->put_FirewallHostIP(host.get());
    ftp->put_FirewallPort(static_cast<short>(server.port()));
    Bstr fwUser(u"fw"), fwPass(u"fwpass");
    ftp->put_FirewallUserID(fwUser.get());
    ftp->put_FirewallPassword(fwPass.get());
    host = Bstr(u"target.example");
  } else {
    ftp->put_ClientPort(server.port());
  }
  Outcome out;
  server.StartCall();
  Bstr user(u"u"), pass(u"p");
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  EXPECT_EQ(rc, 0) << kind.name << ": " << server.Failure();
  out.login = server.Lines();
  std::vector<std::string> outputs;
  Context context{*ftp, local, outputs, {}};
  if (warm) {
    EXPECT_EQ(
        One(context, &IVKFTP::DownloadFile, context.Text("/pub/a.txt"), context.Local("warm.txt")),
        0);
  }
  server.StartCall(at, fault);
  out.codes = call.run(context);
  out.outputs = outputs;
  out.lines = server.Lines();
  out.transcript = Transcript(*ftp);
  server.StartCall();
  Variant listing;
  out.next = One(context, &IVKFTP::DirInfoToString, context.Text("/pub"), listing.get());
  context.Output(listing);
  out.nextListing = outputs.back();
  out.nextTranscript = Transcript(*ftp);
  out.nextLines = server.Lines();
  out.remote = server.Tree();
  out.local = local.Entries();
  return out;
}

// Lines whose reply decides what is sent next, or that change files: never sent ahead.
const std::set<std::string> kNeverAhead{"USER", "PASS", "ACCT", "AUTH", "PBSZ", "PROT",
                                        "SITE", "OPEN", "REST", "STOR", "APPE", "STOU",
                                        "DELE", "MKD",  "RMD",  "RNFR", "RNTO", "QUIT"};

std::string SentAheadProblem(const Outcome& run, int pipelining) {
  std::vector<ModelLine> lines = run.login;
  lines.insert(lines.end(), run.lines.begin(), run.lines.end());
  for (const ModelLine& line : lines) {
    if (!line.ahead) continue;
    const std::string verb = line.text.substr(0, line.text.find(' '));
    if (pipelining != 1 || kNeverAhead.count(verb) != 0) return line.text + " was sent ahead";
  }
  return "";
}

int Waits(const Outcome& run) {
  return static_cast<int>(std::count_if(run.lines.begin(), run.lines.end(),
                                        [](const ModelLine& l) { return !l.ahead; }));
}

bool Succeeded(const Outcome& run) {
  return std::all_of(run.codes.begin(), run.codes.end(), [](int code) { return code == 0; });
}

// `sameFolder`: the server is in the same folder after the call either way.
void ExpectSameOutcome(const Outcome& off, const Outcome& on, bool sameFolder = true) {
  EXPECT_EQ(on.codes, off.codes);
  EXPECT_EQ(on.outputs, off.outputs);
  EXPECT_EQ(on.next, off.next);
  EXPECT_EQ(on.nextListing, off.nextListing);
  EXPECT_EQ(on.remote, off.remote);
  EXPECT_EQ(on.local, off.local);
  if (!sameFolder) return;
  // A next call that succeeds sends the same lines; one that sends nothing (the session is
  // gone) leaves the transcript of the call before it.
  if (off.next == 0) {
    EXPECT_EQ(Texts(on.nextLines), Texts(off.nextLines));
    EXPECT_EQ(on.nextTranscript, off.nextTranscript);
  }
  // The exchange the call ended with, and after a failed step the dropped ones after it.
  if (Succeeded(off)) {
    EXPECT_EQ(on.transcript, off.transcript);
  } else {
    EXPECT_EQ(on.transcript.substr(0, off.transcript.size()), off.transcript);
  }
}

struct EquivalenceCase {
  SessionKind kind;
  bool warm;
};

std::string KindName(const ::testing::TestParamInfo<EquivalenceCase>& info) {
  return std::string(info.param.kind.name) + (info.param.warm ? "Known" : "First");
}

// Every method, as it is: the same outcome, and for a call that succeeds the same lines.
class PipeliningEquivalence : public ::testing::TestWithParam<EquivalenceCase> {};

TEST_P(PipeliningEquivalence, EveryMethodSendsTheSameLinesAndGivesTheSameOutcome) {
  const EquivalenceCase& c = GetParam();
  for (const CallCase& call : kCalls) {
    SCOPED_TRACE(call.name);
    const Outcome off = RunCall(c.kind, call, 0, c.warm);
    const Outcome on = RunCall(c.kind, call, 1, c.warm);
    ExpectSameOutcome(off, on);
    if (Succeeded(off)) {
      EXPECT_EQ(Texts(on.lines), Texts(off.lines));
    }
    EXPECT_EQ(SentAheadProblem(off, 0), "");
    EXPECT_EQ(SentAheadProblem(on, 1), "");
    const std::string_view kind = c.kind.name;
    if (call.waits != 0 && (kind == kPlainPassive.name || kind == kPlainActive.name) && c.warm) {
      EXPECT_LE(Waits(on), call.waits);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, PipeliningEquivalence,
    ::testing::Values(EquivalenceCase{kPlainPassive, true}, EquivalenceCase{kPlainPassive, false},
                      EquivalenceCase{kPlainActive, true}, EquivalenceCase{kIPv6Passive, true},
                      EquivalenceCase{kIPv6Active, true}, EquivalenceCase{kAuthTls, true},
                      EquivalenceCase{kAuthSsl, true}, EquivalenceCase{kImplicitTls, true},
                      EquivalenceCase{kFirewall, true},
                      EquivalenceCase{kFirewallUserAtHost, false}),
    KindName);

// A fault at each line the call sends with Pipelining 0, refused or the connection closed there:
// the same outcome either way, and the same lines up to the fault.
struct FaultCase {
  SessionKind kind;
  ModelFault fault;
};

class PipeliningFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(PipeliningFaults, AtEveryLineGiveTheSameOutcome) {
  const FaultCase& c = GetParam();
  for (const CallCase& call : kCalls) {
    const std::size_t lines = RunCall(c.kind, call, 0, true).lines.size();
    for (int at = 1; at <= static_cast<int>(lines); ++at) {
      SCOPED_TRACE(std::string(call.name) + ", fault at line " + std::to_string(at));
      const Outcome off = RunCall(c.kind, call, 0, true, at, c.fault);
      const Outcome on = RunCall(c.kind, call, 1, true, at, c.fault);
      // A refused PWD is the one step after which the two differ: the CWD back that went out
      // with it has taken the session back to its folder, and the call goes on from the
      // refusal as without pipelining, whose CWD back to no folder leaves it where it checked.
      const bool pwdRefused = c.fault == ModelFault::kRefuse && off.lines[at - 1].text == "PWD";
      ExpectSameOutcome(off, on, !pwdRefused);
      EXPECT_EQ(Texts(on.lines, at), Texts(off.lines, at));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, PipeliningFaults,
                         ::testing::Values(FaultCase{kPlainPassive, ModelFault::kRefuse},
                                           FaultCase{kPlainPassive, ModelFault::kClose},
                                           FaultCase{kPlainActive, ModelFault::kRefuse},
                                           FaultCase{kPlainActive, ModelFault::kClose},
                                           FaultCase{kIPv6Passive, ModelFault::kRefuse},
                                           FaultCase{kAuthTls, ModelFault::kRefuse}),
                         [](const auto& info) {
                           return std::string(info.param.kind.name) +
                                  (info.param.fault == ModelFault::kRefuse ? "Refused" : "Closed");
                         });

// A login to another server starts knowing no folder: the folder of the first server ("/home")
// is not sent ahead to the second, whose login folder is another ("/srv").
TEST(PipeliningLogin, ToAnotherServerForgetsTheFolder) {
  ModelFtpServer first({.address = "127.0.0.2", .home = "/home"});
  ModelFtpServer second({.address = "127.0.0.3", .home = "/srv"});
  first.SetTree(kRemoteTree);
  second.SetTree({"/srv/", "/pub/a.txt=alpha"});
  std::vector<std::string> lines[2];
  for (int pipelining : {0, 1}) {
    SCOPED_TRACE(pipelining);
    test::LocalFolder local;
    ComPtr<IVKFTP> ftp;
    ASSERT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
    ftp->put_TimeOut(2);
    ftp->put_Pipelining(pipelining);
    std::vector<std::string> outputs;
    Context c{*ftp, local, outputs, {}};
    for (ModelFtpServer* server : {&first, &second}) {
      ftp->put_ClientPort(server->port());
      server->StartCall();
      int rc = -1;
      ftp->Login(c.Text(server->options().address), c.Text("u"), c.Text("p"), &rc);
      ASSERT_EQ(rc, 0);
      EXPECT_EQ(One(c, &IVKFTP::DownloadFile, c.Text("/pub/a.txt"), c.Local("a.txt")), 0);
    }
    lines[pipelining] = Texts(second.Lines());
  }
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(std::count(lines[1].begin(), lines[1].end(), "CWD /home"), 0);
}

}  // namespace
}  // namespace velkor
