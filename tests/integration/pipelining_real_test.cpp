// Pipelining against a real server: every DIRIR method, once with commands sent together and
// once one at a time, in each kind of session (plain, "AUTH TLS", "AUTH SSL", implicit TLS,
// passive and active, IPv4 and IPv6), reaches vsftpd as the same commands in the same order
// (vsftpd's protocol log says what it received) with the same results; calls that fail give the
// same codes either way and the call after each works.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/dirir_session.h"
#include "support/real_servers.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor {
namespace {

using test::RealServer;
using test::ServerKind;
namespace fs = std::filesystem;

// The commands of the log lines after `from`: `... FTP command: Client "127.0.0.1", "NOOP"`, the
// port of PORT and EPRT (new for each listener) as "*".
std::vector<std::string> CommandsSince(const std::string& log, std::size_t from) {
  constexpr std::string_view kMarker = "FTP command: Client \"";
  // Static, so the patterns are compiled once. The captured part is kept and the port replaced:
  // "PORT 127,0,0,1,200,13" becomes "PORT 127,0,0,1,*", and "EPRT |2|::1|40123|" becomes "EPRT
  // |2|::1|,*|". Without this, two active runs would differ at each listener's port.
  static const std::regex kPorts[] = {std::regex(R"((PORT \d+,\d+,\d+,\d+),\d+,\d+)"),
                                      std::regex(R"((EPRT \|\d\|[^|]*\|)\d+)")};
  std::vector<std::string> commands;
  for (std::size_t at = log.find(kMarker, from); at != std::string::npos;
       at = log.find(kMarker, at + 1)) {
    // The separator between the address and the command is four characters, quote, comma, space,
    // quote, so adding 4 lands on the first letter of the command: the N of "NOOP" in the example
    // above.
    const std::size_t start = log.find("\", \"", at) + 4;
    const std::size_t end = log.find('\n', start);
    // Relies on the log line ending in a newline: the character just before it is the closing
    // quote, which the -1 drops.
    std::string command = log.substr(start, end - start - 1);  // without the closing quote
    for (const std::regex& port : kPorts) command = std::regex_replace(command, port, "$1,*");
    commands.push_back(command);
  }
  return commands;
}

// The log once vsftpd has stopped writing to it: its session processes log after the client
// has moved on (an earlier session's QUIT can land after the next one has started).
std::string SettledLog(const std::string& path) {
  std::string log = test::ReadFileBytes(path);
  // Two reads 100 ms apart with the same size count as settled. A log that keeps growing is given
  // up on after 30 rounds, about three seconds, and the latest text is returned.
  for (int i = 0; i < 30; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::string again = test::ReadFileBytes(path);
    if (again.size() == log.size()) break;
    log = std::move(again);
  }
  return log;
}

enum class Server { kShared, kImplicitTls, kIPv6 };

// The plain and AUTH sessions use the server shared with other tests. The implicit TLS and IPv6
// servers are started at their first use and kept in statics, so later runs in the process find
// the same server and its log goes on growing; hence the offset RunSequence takes before each
// login.
RealServer& ServerOf(Server which) {
  if (which == Server::kShared) return test::SharedServer(ServerKind::kVsftpd);
  static std::unique_ptr<RealServer> implicit, ipv6;
  // A reference, so the assignment below fills the static itself and the next call finds the
  // server running.
  std::unique_ptr<RealServer>& slot = which == Server::kImplicitTls ? implicit : ipv6;
  if (!slot) {
    test::ServerOptions options;
    if (which == Server::kImplicitTls) {
      options.implicitTls = true;
      options.requireTls = true;
    } else {
      options.address = "::1";
    }
    slot = RealServer::Start(ServerKind::kVsftpd, options);
  }
  return *slot;
}

// The content of a.bin and big.bin. The half-finished files are prefixes of it: half.bin has the
// first 30000 bytes, leaving 40001 to upload, and part.bin the first 20000, leaving 50001 to
// download.
const std::string kBig = test::PatternBytes(70001, 5);

// The remote tree every run starts from, under /pl.
void PlaceTree(RealServer& server) {
  const std::string root = server.root() + "/pl";
  // Whatever the previous run left under /pl goes first. Both runs of a comparison must start from
  // the same tree, or their codes, commands and final listings could differ for that reason alone.
  fs::remove_all(root);
  for (const char* folder : {"", "/sub", "/del", "/up"}) {
    fs::create_directories(root + folder);
    // Folders made by the test process are handed to the server's user, which has to create,
    // rename and delete inside them. A failed ASSERT leaves this function only; the caller carries
    // on with the test already marked as failed.
    ASSERT_TRUE(test::GiveToServerUser(server, root + folder));
  }
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/a.bin", kBig));
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/half.bin", kBig.substr(0, 30000)));
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/sub/c.txt", "sea"));
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/del/x.txt", "ex"));
  ASSERT_TRUE(test::PlaceOnServer(server, "pl/del/y.txt", "why"));
}

// One call of the sequence and what it had to work with.
struct Context {
  IVKFTP& ftp;
  std::string local;  // a folder of the run's own
  // Keeps the strings behind the BSTRs alive for the whole run. It has to be a deque: adding at
  // its end does not move the elements already there, so the first text of a call stays valid
  // while the second is made.
  std::deque<Bstr> texts;
  BSTR Text(const std::string& text) { return texts.emplace_back(test::Wide(text)).get(); }
  BSTR Local(const std::string& name) { return Text(local + "/" + name); }
};

// Calls an interface method with the result pointer appended as last argument, so a step lists
// only the arguments before it. Passing the method pointer as a template type lets one helper
// serve signatures of different lengths.
template <class Method, class... Args>
int One(Context& c, Method method, Args... args) {
  // The HRESULT is dropped and the code alone reported. A call that returns without writing its
  // result therefore shows as -1, which the checks count as a failure.
  int rc = -1;
  (c.ftp.*method)(args..., &rc);
  return rc;
}

// Gives a method that fills a VARIANT somewhere to put its text, which is discarded after the
// call: the runs compare codes and commands, not the returned text.
int WithText(const std::function<int(VARIANT*)>& call) {
  Variant out;
  return call(out.get());
}

using Step = std::function<int(Context&)>;

int Download(Context& c, const std::string& remote, const std::string& local) {
  return One(c, &IVKFTP::DownloadFile, c.Text(remote), c.Local(local));
}

// Every method, in an order that keeps each of them working; what the session knows of its
// folder changes on the way (raw commands, a folder removed or renamed while it is in it).
const std::vector<Step> kSucceeding{
    [](Context& c) { return Download(c, "/pl/a.bin", "a1.bin"); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a2.bin"); },
    [](Context& c) {
      // part.bin already holds 20000 of the 70001 bytes, so this is a real resume and not a
      // download from the start.
      return One(c, &IVKFTP::ResumeDownloadFile, c.Text("/pl/a.bin"), c.Local("part.bin"));
    },
    [](Context& c) { return One(c, &IVKFTP::UploadFile, c.Local("b.bin"), c.Text("/pl\\b.bin")); },
    [](Context& c) { return One(c, &IVKFTP::AppendFile, c.Local("b.bin"), c.Text("/pl\\b.bin")); },
    [](Context& c) {
      return One(c, &IVKFTP::ResumeUploadFile, c.Local("big.bin"), c.Text("/pl\\half.bin"));
    },
    [](Context& c) { return One(c, &IVKFTP::UploadUniqueFile, c.Local("b.bin"), c.Text("/pl")); },
    [](Context& c) { return One(c, &IVKFTP::MakeFile, c.Text("/pl/made.txt"), c.Text("made")); },
    [](Context& c) {
      std::int32_t size = 0;
      return One(c, &IVKFTP::GetFileSize, c.Text("/pl/a.bin"), &size);
    },
    [](Context& c) { return One(c, &IVKFTP::CreateRemoteDirectory, c.Text("/pl/new")); },
    [](Context& c) { return One(c, &IVKFTP::DeleteRemoteDirectory, c.Text("/pl/new")); },
    [](Context& c) {
      // One link in a chain: made.txt comes from the MakeFile step, becomes renamed.txt here, is
      // moved to sub/moved.txt next and then deleted. Dropping or reordering one of these steps
      // makes the following ones fail.
      return One(c, &IVKFTP::RenameFile, c.Text("/pl/made.txt"), c.Text("renamed.txt"));
    },
    [](Context& c) {
      return One(c, &IVKFTP::MoveFileFolder, c.Text("/pl/renamed.txt"),
                 c.Text("/pl/sub/moved.txt"));
    },
    [](Context& c) { return One(c, &IVKFTP::DeleteFile, c.Text("/pl/sub/moved.txt")); },
    [](Context& c) { return One(c, &IVKFTP::CurrentWorkingDir, c.Text("/pl")); },
    [](Context& c) { return One(c, &IVKFTP::UploadFile, c.Local("b.bin"), c.Text("")); },
    [](Context& c) { return One(c, &IVKFTP::ChangeToParentDirectory); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a3.bin"); },
    [](Context& c) {
      return WithText([&](VARIANT* out) { return One(c, &IVKFTP::OperatingSystemType, out); });
    },
    [](Context& c) {
      return WithText([&](VARIANT* out) { return One(c, &IVKFTP::ChangeToPresentDirectory, out); });
    },
    [](Context& c) {
      Bstr where;
      return One(c, &IVKFTP::PresentDirectory, where.put());
    },
    // Raw commands that move the session, each followed by a transfer.
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("CWD /pl/sub")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a4.bin"); },
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("cwd /pl")); },
    [](Context& c) { return One(c, &IVKFTP::UploadFile, c.Local("b.bin"), c.Text("")); },
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("XCWD /pl/sub")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a5.bin"); },
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("CDUP")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a6.bin"); },
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("XCUP")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a7.bin"); },
    // The folder the session is in removed (vsftpd's PWD then says ""), and one above it
    // renamed (PWD then names the new path).
    [](Context& c) { return One(c, &IVKFTP::CreateRemoteDirectory, c.Text("/pl/gone")); },
    [](Context& c) { return One(c, &IVKFTP::CurrentWorkingDir, c.Text("/pl/gone")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a8.bin"); },
    [](Context& c) { return One(c, &IVKFTP::DeleteRemoteDirectory, c.Text("/pl/gone")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a9.bin"); },
    [](Context& c) { return One(c, &IVKFTP::CreateRemoteDirectory, c.Text("/pl/r")); },
    [](Context& c) { return One(c, &IVKFTP::CreateRemoteDirectory, c.Text("/pl/r/in")); },
    [](Context& c) { return One(c, &IVKFTP::CurrentWorkingDir, c.Text("/pl/r/in")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a10.bin"); },
    [](Context& c) { return One(c, &IVKFTP::MoveFileFolder, c.Text("/pl/r"), c.Text("/pl/q")); },
    [](Context& c) { return Download(c, "/pl/a.bin", "a11.bin"); },
    [](Context& c) { return One(c, &IVKFTP::CurrentWorkingDir, c.Text("/")); },
    // Listings into files and strings.
    [](Context& c) {
      return WithText([&](VARIANT* out) {
        return One(c, &IVKFTP::DirectoryInfo, c.Text("/pl"), c.Local("info.txt"), out);
      });
    },
    [](Context& c) {
      return One(c, &IVKFTP::ListDirectoryContents, c.Text("/pl"), c.Local("names.txt"));
    },
    [](Context& c) {
      return WithText(
          [&](VARIANT* out) { return One(c, &IVKFTP::DirInfoToString, c.Text("/pl"), out); });
    },
    [](Context& c) { return One(c, &IVKFTP::ListFTPFiles, c.Text("/pl/sub"), c.Local("n2.txt")); },
    [](Context& c) {
      return WithText(
          [&](VARIANT* out) { return One(c, &IVKFTP::ListFTPFileToString, c.Text("/pl"), out); });
    },
    [](Context& c) {
      return One(c, &IVKFTP::MultipleDirectoryInfo, c.Text("/pl|/pl/sub"), c.Local("multi.txt"));
    },
    [](Context& c) {
      return One(c, &IVKFTP::MultipleFileList, c.Text("/pl|/pl/sub"), c.Local("multi2.txt"));
    },
    [](Context& c) {
      // PlaceTree put x.txt and y.txt in /pl/del for this step, so the pattern matches two files
      // and the call has more than one deletion to send.
      return One(c, &IVKFTP::DeleteMultipleFile, c.Text(""), c.Text("/pl/del"), c.Text("*.txt"));
    },
    [](Context& c) {
      // By now /pl holds a.bin, half.bin and the uploaded b.bin, so one call makes several
      // transfers. The local folder dl is created by RunSequence beforehand.
      return One(c, &IVKFTP::DownloadMultipleFile, c.Text(""), c.Local("dl"), c.Text("/pl"),
                 c.Text("*.bin"));
    },
    [](Context& c) {
      return One(c, &IVKFTP::UploadMultipleFile, c.Text(""), c.Text("/pl/up"), c.Local("ups"),
                 c.Text("*.txt"));
    },
    [](Context& c) {
      int style = 0;
      // This method reports success as 215, the FTP reply code for the system type. It is mapped
      // to 0 so that the test can expect 0 from the whole list; another value becomes -1.
      return One(c, &IVKFTP::DirectoryListingStyle, &style) == 215 ? 0 : -1;
    },
    [](Context& c) {
      return WithText([&](VARIANT* out) {
        return One(c, &IVKFTP::CheckPermision, c.Text("/pl/a.bin"), 1, 1, 1, out);
      });
    },
    [](Context& c) {
      return One(c, &IVKFTP::SetPermissions, c.Text("/pl/a.bin"), c.Text("rw-,r--,r--"), 1, 1, 1);
    },
    [](Context& c) { return One(c, &IVKFTP::UploadDirectory, c.Local("tree"), c.Text("/pl/t")); },
    [](Context& c) { return One(c, &IVKFTP::DownloadDirectory, c.Text("/pl/sub"), c.Local("dd")); },
};

// Calls that fail, each followed by one that must work.
const std::vector<Step> kFailing{
    [](Context& c) { return Download(c, "/pl/none.bin", "x1.bin"); },
    [](Context& c) { return Download(c, "/none/a.bin", "x2.bin"); },
    [](Context& c) { return Download(c, "/pl/a.bin", "no/such/x3.bin"); },
    [](Context& c) { return One(c, &IVKFTP::UploadFile, c.Local("b.bin"), c.Text("/none\\b")); },
    [](Context& c) {
      return WithText(
          [&](VARIANT* out) { return One(c, &IVKFTP::DirInfoToString, c.Text("/none"), out); });
    },
    [](Context& c) {
      return WithText([&](VARIANT* out) {
        // The remote path exists but is a file, unlike the step before, where the folder itself is
        // missing.
        return One(c, &IVKFTP::DirectoryInfo, c.Text("/pl/a.bin"), c.Local("i.txt"), out);
      });
    },
    [](Context& c) { return One(c, &IVKFTP::ExecuteCommand, c.Text("CWD /none")); },
    [](Context& c) { return One(c, &IVKFTP::DeleteFile, c.Text("/pl/none")); },
    [](Context& c) {
      return One(c, &IVKFTP::ResumeUploadFile, c.Local("b.bin"), c.Text("/none\\b"));
    },
    // A name too long to store (111): vsftpd ends the session over a line that long, so the
    // name must never reach it.
    [](Context& c) {
      // The download that follows this step would fail if the session had been ended, so it is
      // what shows that the name was held back.
      return One(c, &IVKFTP::ResumeUploadFile, c.Local("b.bin"),
                 c.Text("/pl\\" + std::string(5000, 'n')));
    },
};

struct SessionKind {
  // Becomes the last part of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  // 0 is plain, 1 "AUTH SSL", 2 "AUTH TLS" and 3 implicit TLS. The value 3 has to go with
  // Server::kImplicitTls, whose server expects TLS from the first byte.
  int secureFtp;
  // 1 is passive, 0 active.
  int mode;
  Server server;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SessionKind. Without it, failure messages would show the struct as raw bytes.
void PrintTo(const SessionKind& kind, std::ostream* out) { *out << kind.name; }

class Pipelining : public ::testing::TestWithParam<SessionKind> {};

struct RunResult {
  // One code per step, or two when RunSequence is told to download after each: the step's own
  // code, then the download's.
  std::vector<int> codes;
  std::vector<std::string> commands;
  std::vector<std::string> remote;
};

// Runs the steps in one fresh session and gathers what the client was told, what the server heard
// and what was left on its disk. Two calls that differ only in the pipelining value can then be
// compared field by field. It returns a value, so its checks are EXPECT: the ASSERT macros need a
// void function.
RunResult RunSequence(const SessionKind& kind, const std::vector<Step>& steps, int pipelining,
                      bool afterEach) {
  RunResult result;
  RealServer& server = ServerOf(kind.server);
  PlaceTree(server);
  const test::ScratchFolder scratch("velkor-pl");  // of this process: another may run this
  EXPECT_TRUE(scratch.made());
  const std::string& local = scratch.path();
  fs::create_directories(local + "/tree/deep");
  fs::create_directories(local + "/ups");
  fs::create_directories(local + "/dl");
  fs::create_directories(local + "/dd");
  test::WriteFileBytes(local + "/b.bin", "bee");
  test::WriteFileBytes(local + "/big.bin", kBig);
  test::WriteFileBytes(local + "/part.bin", kBig.substr(0, 20000));
  test::WriteFileBytes(local + "/ups/u.txt", "you");
  test::WriteFileBytes(local + "/tree/t.txt", "tee");
  test::WriteFileBytes(local + "/tree/deep/d.txt", "dee");
  const std::string logPath = server.folder() + "/vsftpd.log";
  // The log is shared by all runs on this server, so the end of the old part is noted before
  // login. Waiting for it to settle keeps a late QUIT of the previous session out of this run's
  // commands.
  const std::size_t before = SettledLog(logPath).size();

  ComPtr<IVKFTP> ftp;
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  ::setenv("SSL_CERT_FILE", test::GetTestPki().caFile.c_str(), 1);
  ftp->put_ClientPort(server.port());
  ftp->put_SecureFTP(kind.secureFtp);
  ftp->put_Mode(static_cast<short>(kind.mode));
  ftp->put_TimeOut(10);
  ftp->put_Pipelining(pipelining);
  Bstr host(test::Wide(server.host())), user(test::Wide(server.user()));
  Bstr pass(test::Wide(server.password()));
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  EXPECT_EQ(rc, 0) << server.LogTail();
  // Holds a reference to the interface and not a share in it, so ftp must outlive the context, as
  // it does here.
  Context context{*ftp, local, {}};
  for (const Step& step : steps) {
    result.codes.push_back(step(context));
    if (afterEach) result.codes.push_back(Download(context, "/pl/a.bin", "after.bin"));
  }
  // Logging out comes before the log is read, so that the closing commands are part of the
  // comparison too.
  ftp->Logout(&rc);
  EXPECT_EQ(rc, 0);
  result.commands = CommandsSince(SettledLog(logPath), before);
  // Has to be taken before the next run, whose PlaceTree wipes /pl.
  result.remote = test::TreeEntries(server.root() + "/pl");
  return result;
}

TEST_P(Pipelining, vsftpdHearsTheSameCommandsFromEveryMethodEitherWay) {
  const SessionKind& kind = GetParam();
  // The run that sends one command at a time is the reference; the other is measured against it.
  const RunResult off = RunSequence(kind, kSucceeding, 0, false);
  const RunResult on = RunSequence(kind, kSucceeding, 1, false);
  // Checked step by step because equal code lists alone would also pass if both runs failed in the
  // same way. The index names the entry in kSucceeding.
  for (std::size_t i = 0; i < off.codes.size(); ++i) {
    EXPECT_EQ(off.codes[i], 0) << "step " << i;
  }
  EXPECT_EQ(on.codes, off.codes);
  // Guards the next comparison: if the log were empty or its format no longer matched the marker,
  // two empty lists would count as equal.
  EXPECT_GT(on.commands.size(), 300u);
  EXPECT_EQ(on.commands, off.commands);
  EXPECT_EQ(on.remote, off.remote);
}

// Compares codes and the remaining remote tree, but not the commands.
TEST_P(Pipelining, vsftpdGivesTheSameCodesForFailedCallsAndTheNextCallWorks) {
  const SessionKind& kind = GetParam();
  const RunResult off = RunSequence(kind, kFailing, 0, true);
  const RunResult on = RunSequence(kind, kFailing, 1, true);
  EXPECT_EQ(on.codes, off.codes);
  // The codes come in pairs: even entries belong to the failing steps, odd ones to the downloads
  // after them. Entry 4 is thus step 2, and entry 5 the download that must work after it.
  for (std::size_t i = 0; i < off.codes.size(); i += 2) {
    EXPECT_NE(off.codes[i], 0) << "step " << i / 2 << " was to fail";
    EXPECT_EQ(off.codes[i + 1], 0) << "the call after step " << i / 2;
  }
  // A failed call must also leave the same files behind either way, not just return the same code.
  EXPECT_EQ(on.remote, off.remote);
}

// Seven kinds of session, each put through both tests, and each test runs its sequence twice. A
// new kind needs a server that accepts its secureFtp value, chosen in the last field.
INSTANTIATE_TEST_SUITE_P(Sessions, Pipelining,
                         ::testing::Values(SessionKind{"Plain", 0, 1, Server::kShared},
                                           SessionKind{"PlainActive", 0, 0, Server::kShared},
                                           SessionKind{"AuthTls", 2, 1, Server::kShared},
                                           SessionKind{"AuthSslActive", 1, 0, Server::kShared},
                                           SessionKind{"ImplicitTls", 3, 1, Server::kImplicitTls},
                                           SessionKind{"IPv6", 0, 1, Server::kIPv6},
                                           SessionKind{"IPv6Active", 0, 0, Server::kIPv6}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor
