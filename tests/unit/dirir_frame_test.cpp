// DIRIR as a host sees it: created through the public API, checks in their order, outputs.
#include <gtest/gtest.h>
#include <velkorftp/velkorftp.h>

#include <string>
#include <vector>

#include "support/scripted_ftp_peer.h"

namespace velkor {
namespace {

using test::PeerAction;
using test::PeerStep;
using test::ScriptedFtpPeer;

// Given to each peer that LoggedIn starts. The 150 ms stay far below the two seconds LoggedIn sets
// as the client's timeout.
const test::PeerOptions kQuiet{.idle = std::chrono::milliseconds(150), .answerAfterScript = false};

// The creation is checked with EXPECT_EQ because an ASSERT macro returns without a value and
// cannot stand in a function that returns one. A failed creation is therefore recorded and the
// caller still gets the pointer.
ComPtr<IVKFTP> NewClient() {
  ComPtr<IVKFTP> ftp;
  EXPECT_EQ(CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()), S_OK);
  return ftp;
}

// Widens char by char and decodes nothing, so it is right for ASCII only. That also makes one
// character one byte, which the path length test counts on.
std::u16string Text(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(DirirProperties, StartWithTheDefaultsAndIgnoreWritesToTheTexts) {
  ComPtr<IVKFTP> ftp = NewClient();
  // Each variable starts at a value other than its expected default, so a getter that writes
  // nothing is noticed. The firewall type starts at -1 because its default is 0.
  short mode = 0, type = 0, fwType = -1;
  int32_t packet = 0, port = 0, timeout = 0, pipelining = 0;
  ftp->get_Pipelining(&pipelining);
  ftp->get_Mode(&mode);
  ftp->get_Type(&type);
  ftp->get_FirewallType(&fwType);
  ftp->get_PacketSize(&packet);
  ftp->get_ClientPort(&port);
  ftp->get_TimeOut(&timeout);
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(type, 1);
  EXPECT_EQ(fwType, 0);
  EXPECT_EQ(packet, 8192);
  EXPECT_EQ(port, 21);
  EXPECT_EQ(timeout, 60);
  EXPECT_EQ(pipelining, 1);
  Bstr written(u"written");
  ftp->put_ErrorInformation(written.get());
  ftp->put_FTPServerResponse(written.get());
  // The first two texts were written just above and the other three never were; all five must read
  // back empty.
  for (auto get : {&IVKFTP::get_ErrorInformation, &IVKFTP::get_FTPServerResponse,
                   &IVKFTP::get_ResponseTime, &IVKFTP::get_AccountNameID,
                   &IVKFTP::get_FirewallHostIP}) {
    Bstr value;
    ((*ftp).*get)(value.put());
    EXPECT_EQ(value.Length(), 0u);
  }
  // A negative port comes back as it was put, so the setter neither rejects nor clamps it.
  ftp->put_FirewallPort(-1);
  short fwPort = 0;
  ftp->get_FirewallPort(&fwPort);
  EXPECT_EQ(fwPort, -1);
}

TEST(DirirLateBinding, NamesAndCallsGoThroughTheTable) {
  ComPtr<IVKFTP> ftp = NewClient();
  // Written in lower case on purpose: the lookup must find PacketSize whatever the case. The id it
  // gives is then used for the property read below.
  char16_t name[] = u"packetsize";
  char16_t* names[] = {name};
  DISPID id = 0;
  ASSERT_EQ(ftp->GetIDsOfNames(IID_NULL, names, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 46);
  Variant result;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  ASSERT_EQ(ftp->Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, result.get(), nullptr, nullptr),
            S_OK);
  EXPECT_EQ(result->vt, VT_I4);
  EXPECT_EQ(result->lVal, 8192);
  // A method's result code is the call's value: Logout before any login is 0.
  Variant rc;
  ASSERT_EQ(ftp->Invoke(2, IID_NULL, 0, DISPATCH_METHOD, &none, rc.get(), nullptr, nullptr), S_OK);
  EXPECT_EQ(rc->vt, VT_I4);
  EXPECT_EQ(rc->lVal, 0);
}

TEST(DirirFrame, NotLoggedInIs114BeforeAnyArgumentCheck) {
  ComPtr<IVKFTP> ftp = NewClient();
  Bstr empty(u"");
  int rc = -1;
  // With a session the same empty argument gives 100, as EmptyArgumentIs100AfterTheProbe shows, so
  // 114 here proves that the login check comes first.
  ftp->CreateRemoteDirectory(empty.get(), &rc);
  EXPECT_EQ(rc, 114);
  ftp->UploadFile(empty.get(), empty.get(), &rc);
  EXPECT_EQ(rc, 114);
  ftp->ExecuteCommand(empty.get(), &rc);
  EXPECT_EQ(rc, 114);
  // Starts at 7 to show that the failed call still writes its output: 0, not what the caller had
  // there.
  int32_t size = 7;
  ftp->GetFileSize(empty.get(), &size, &rc);
  EXPECT_EQ(rc, 114);
  EXPECT_EQ(size, 0);
  // A failed query turns the empty variant into a BSTR of length 0, so a caller can read it as
  // text without checking the result first.
  Variant system;
  ftp->OperatingSystemType(system.get(), &rc);
  EXPECT_EQ(rc, 114);
  EXPECT_EQ(system->vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(system->bstrVal), 0u);
  Bstr dir(u"untouched");
  ftp->PresentDirectory(dir.put(), &rc);
  EXPECT_EQ(rc, 114);
  EXPECT_EQ(dir.get(), nullptr);
  // Login checks its arguments without connecting.
  Bstr host(u"127.0.0.1"), user(u"u");
  ftp->Login(host.get(), user.get(), empty.get(), &rc);
  EXPECT_EQ(rc, 100);
  Bstr split(u"u\r\nDELE x");
  // The user name holds a line break, which would put "DELE x" on the control connection as a
  // command of its own. The password is not empty here, so the break is the only reason for the
  // 100.
  ftp->Login(host.get(), split.get(), user.get(), &rc);
  EXPECT_EQ(rc, 100);
}

// A DIRIR logged in to a scripted peer that then answers `steps`.
struct LoggedIn {
  // Puts the greeting and the USER and PASS replies in front of the test's own steps, then logs
  // in. The greeting's expected command is empty because the server speaks first. A failed login
  // is recorded but does not stop the test.
  explicit LoggedIn(std::vector<PeerStep> steps)
      : peer(
            [&] {
              std::vector<PeerStep> s{{"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"},
                                      {"PASS p", "230 in\r\n"}};
              s.insert(s.end(), steps.begin(), steps.end());
              return s;
            }(),
            {}, kQuiet),
        ftp(NewClient()) {
    // ClientPort is the server port that Login connects to, so it has to be set before the call.
    ftp->put_ClientPort(peer.port());
    // Replaces the default of 60, so that a missing reply fails a test quickly.
    ftp->put_TimeOut(2);
    Bstr host(u"127.0.0.1"), user(u"u"), pass(u"p");
    int rc = -1;
    ftp->Login(host.get(), user.get(), pass.get(), &rc);
    EXPECT_EQ(rc, 0);
  }
  // Drops USER and PASS, the two lines the login sent; the greeting step adds none. It needs a
  // login that got as far as sending both.
  std::vector<std::string> After() {  // what the peer received after the login
    std::vector<std::string> lines = peer.Received();
    return std::vector<std::string>(lines.begin() + 2, lines.end());
  }
  std::string Response() {
    Bstr r;
    ftp->get_FTPServerResponse(r.put());
    std::u16string_view v = r.View();
    return std::string(v.begin(), v.end());
  }
  // Declared before the client because members are built in this order: Login needs the peer's
  // port. Destruction runs the other way, so the client goes while its peer still exists.
  ScriptedFtpPeer peer;
  ComPtr<IVKFTP> ftp;
};

// The probe a call sends on a live session before its own commands, so a script holds one for each
// such call. Logout goes without it.
const PeerStep kNoop{"NOOP", "200 OK\r\n"};

TEST(DirirFrame, EmptyArgumentIs100AfterTheProbe) {
  LoggedIn s({kNoop});
  Bstr empty(u"");
  int rc = -1;
  s.ftp->CreateRemoteDirectory(empty.get(), &rc);
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(s.After(), std::vector<std::string>{"NOOP"});
}

TEST(DirirFrame, PathLengthLimitIs260Bytes) {
  // 260 bytes pass to the folder check; 261 stop at 111 with nothing sent.
  std::string longPath = "/" + std::string(254, 'a') + "/b.txt";  // 261 bytes
  ASSERT_EQ(longPath.size(), 261u);
  // The first NOOP belongs to the path that is too long and the second to the one that fits. That
  // one goes on to the folder check: PWD, a refused CWD, then CWD back to "/".
  LoggedIn s({kNoop, kNoop, {"PWD", "257 \"/\"\r\n"}, {"CWD /" + std::string(253, 'a'), "550 no\r\n"},
              {"CWD /", "250 ok\r\n"}});
  Bstr tooLong(Text(longPath)), local(u"/tmp/x");
  int rc = -1;
  s.ftp->DownloadFile(tooLong.get(), local.get(), &rc);
  EXPECT_EQ(rc, 111);
  // 1 + 253 + 6 = 260 bytes, exactly the limit. The 112 comes from the refused folder, which shows
  // that the length was accepted.
  Bstr fits(Text("/" + std::string(253, 'a') + "/b.txt"));
  s.ftp->DownloadFile(fits.get(), local.get(), &rc);
  EXPECT_EQ(rc, 112);
}

TEST(DirirFrame, MissingRemoteFolderIs112AndTheWorkingFolderIsRestored) {
  LoggedIn s({kNoop, {"PWD", "257 \"/home/u\" is cwd\r\n"}, {"CWD /nope", "550 no\r\n"},
              {"CWD /home/u", "250 back\r\n"}});
  // The backslash counts as a separator: the folder tried is /nope, not a file name with a
  // backslash in the root.
  Bstr local(u"/tmp/a.txt"), remote(u"/nope\\a.txt");
  int rc = -1;
  s.ftp->UploadFile(local.get(), remote.get(), &rc);
  EXPECT_EQ(rc, 112);
  EXPECT_EQ(s.After(), (std::vector<std::string>{"NOOP", "PWD", "CWD /nope", "CWD /home/u"}));
  // Only the last exchange is kept, here the return to the old folder: the command, an empty line,
  // the reply, an empty line.
  EXPECT_EQ(s.Response(), "CWD /home/u\r\n\r\n250 back\r\n\r\n");
}

TEST(DirirMethods, ExecuteCommandJudgesTheReplyCode) {
  LoggedIn s({kNoop, {"SITE A", "250 fine\r\n"}, kNoop, {"SITE B", "550 no\r\n"}, kNoop});
  int rc = -1;
  Bstr a(u"SITE A"), b(u"SITE B"), split(u"SITE C\r\nDELE x");
  s.ftp->ExecuteCommand(a.get(), &rc);
  EXPECT_EQ(rc, 0);
  s.ftp->ExecuteCommand(b.get(), &rc);
  EXPECT_EQ(rc, 144);
  // The probe goes out before the argument is checked, hence the last NOOP in the script; neither
  // half of the split command follows it.
  s.ftp->ExecuteCommand(split.get(), &rc);
  EXPECT_EQ(rc, 100);
  EXPECT_EQ(s.After(), (std::vector<std::string>{"NOOP", "SITE A", "NOOP", "SITE B", "NOOP"}));
}

// A reply line must start with a three-digit code: "5x0 refused" is not code 5, and an empty
// line not code 0 (both would have passed as success). Nothing readable is the failed exchange.
TEST(DirirMethods, ExecuteCommandTakesNoReplyWithoutACode) {
  for (const char* line : {"5x0 refused\r\n", "\r\n"}) {
    SCOPED_TRACE(::testing::PrintToString(line));
    LoggedIn s({kNoop, {"SITE A", line}});
    int rc = -1;
    Bstr a(u"SITE A");
    s.ftp->ExecuteCommand(a.get(), &rc);
    EXPECT_EQ(rc, 145);
    s.ftp->ExecuteCommand(a.get(), &rc);
    EXPECT_EQ(rc, 114);  // the session is taken as gone
  }
}

// FTP verbs are case-insensitive, and so is the masking of the password.
TEST(DirirMethods, PasswordNeverReachesTheTranscript) {
  for (const char16_t* command : {u"pass secret", u"Pass secret", u"PASS secret"}) {
    // The command arrives in three spellings, so the script does not name it. The 230 matters: a
    // result of 0 shows the command was answered, so the password is not absent merely because the
    // call stopped early.
    LoggedIn s({kNoop, {"*", "230 fine\r\n"}});
    int rc = -1;
    Bstr c(command);
    s.ftp->ExecuteCommand(c.get(), &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(s.Response().find("secret"), std::string::npos) << s.Response();
  }
}

// Late bound, an output the method did not write keeps what the caller had in it.
TEST(DirirLateBinding, OutputsTheMethodLeftAloneAreKept) {
  // No login, so each call below fails with 114. Called directly, PresentDirectory then leaves
  // null in its output; through Invoke the caller's value has to survive.
  ComPtr<IVKFTP> ftp = NewClient();
  Bstr kept(u"kept");
  Variant keptVariant;
  keptVariant->vt = VT_BSTR;
  keptVariant->bstrVal = SysAllocString(u"kept too");
  int32_t style = 7;
  Variant styleVariant;
  styleVariant->vt = VT_I4;
  styleVariant->lVal = 8;
  char16_t name[] = u"PresentDirectory";
  char16_t styleName[] = u"DirectoryListingStyle";
  struct Output {
    char16_t* method;
    VARIANT arg;
  };
  // One for each way a caller can pass an output: a pointer to the BSTR or integer itself, or to a
  // variant that holds one. They only point at the variables above, so copying them into Output
  // copies no text.
  VARIANT byrefBstr{}, byrefVariant{}, byrefInt{}, byrefIntVariant{};
  byrefBstr.vt = VT_BYREF | VT_BSTR;
  // The slot gets a new string after put(), so the starting text does not depend on what put() did
  // with the old one.
  byrefBstr.pbstrVal = kept.put();
  *byrefBstr.pbstrVal = SysAllocString(u"kept");
  byrefVariant.vt = VT_BYREF | VT_VARIANT;
  byrefVariant.pvarVal = keptVariant.get();
  byrefInt.vt = VT_BYREF | VT_I4;
  byrefInt.plVal = &style;
  byrefIntVariant.vt = VT_BYREF | VT_VARIANT;
  byrefIntVariant.pvarVal = styleVariant.get();
  for (Output out : {Output{name, byrefBstr}, Output{name, byrefVariant},
                     Output{styleName, byrefInt}, Output{styleName, byrefIntVariant}}) {
    DISPID id = 0;
    ASSERT_EQ(ftp->GetIDsOfNames(IID_NULL, &out.method, 1, 0, &id), S_OK);
    // Only the output is passed as an argument; the result code comes back as the call's value in
    // rc.
    DISPPARAMS params{&out.arg, nullptr, 1, 0};
    Variant rc;
    ASSERT_EQ(ftp->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, rc.get(), nullptr, nullptr),
              S_OK);
    EXPECT_EQ(rc->lVal, 114);  // not logged in: nothing written
  }
  EXPECT_EQ(kept.View(), u"kept");
  ASSERT_EQ(keptVariant->vt, VT_BSTR);
  EXPECT_EQ(std::u16string(keptVariant->bstrVal), u"kept too");
  EXPECT_EQ(style, 7);
  ASSERT_EQ(styleVariant->vt, VT_I4);
  EXPECT_EQ(styleVariant->lVal, 8);
}

TEST(DirirMethods, QueriesFillTheirOutputs) {
  LoggedIn s({kNoop, {"SYST", "215 UNIX Type: L8\r\n"}, kNoop, {"PWD", "257 \"/pub\"\r\n"}, kNoop,
              {"PWD", "257 nothing quoted\r\n"}, kNoop, {"TYPE I", "200 ok\r\n"},
              {"SIZE big", "213 1234\r\n"}, kNoop, {"TYPE I", "200 ok\r\n"},
              {"SIZE none", "550 no\r\n"}});
  int rc = -1;
  Variant system;
  s.ftp->OperatingSystemType(system.get(), &rc);
  EXPECT_EQ(rc, 0);
  // Everything after the three digits is returned, including the leading space and the line end.
  EXPECT_EQ(std::u16string(system->bstrVal), u" UNIX Type: L8\r\n");
  Bstr dir;
  s.ftp->PresentDirectory(dir.put(), &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(dir.View(), u"/pub");
  // This method asks with PWD too. A 257 reply without a quoted path gives 138, and the output
  // becomes a BSTR variant holding null.
  Variant dir2;
  s.ftp->ChangeToPresentDirectory(dir2.get(), &rc);
  EXPECT_EQ(rc, 138);
  EXPECT_EQ(dir2->vt, VT_BSTR);
  EXPECT_EQ(dir2->bstrVal, nullptr);
  int32_t size = -1;
  Bstr big(u"big"), none(u"none");
  s.ftp->GetFileSize(big.get(), &size, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(size, 1234);
  // size still holds 1234 from the call before, so the 0 shows that a refused SIZE resets it.
  s.ftp->GetFileSize(none.get(), &size, &rc);
  EXPECT_EQ(rc, 139);
  EXPECT_EQ(size, 0);
}

TEST(DirirFrame, SessionClosedByTheServerGives114FromThenOn) {
  // The server closes on the probe itself, so the call reports 114 and its MKD is never sent.
  LoggedIn s({{"NOOP", "", PeerAction::kClose}});
  Bstr dir(u"/d");
  int rc = -1;
  s.ftp->CreateRemoteDirectory(dir.get(), &rc);
  EXPECT_EQ(rc, 114);
  s.ftp->CreateRemoteDirectory(dir.get(), &rc);
  EXPECT_EQ(rc, 114);
  EXPECT_EQ(s.After(), std::vector<std::string>{"NOOP"});  // the second call sends nothing
}

TEST(DirirMethods, TimedCallsWriteResponseTime) {
  LoggedIn s({kNoop, {"MKD /d", "257 \"/d\"\r\n"}, {"QUIT", "221 bye\r\n"}});
  Bstr dir(u"/d");
  int rc = -1;
  s.ftp->CreateRemoteDirectory(dir.get(), &rc);
  EXPECT_EQ(rc, 0);
  s.ftp->Logout(&rc);
  EXPECT_EQ(rc, 0);
  Bstr time;
  // Read after Logout: the value stays available once the session is over.
  s.ftp->get_ResponseTime(time.put());
  // Whole seconds of the wall clock: a call of a few milliseconds that crosses into the next
  // second counts one.
  const std::string text(time.View().begin(), time.View().end());  // digits and colons
  EXPECT_TRUE(text == "0:0:0:0" || text == "0:0:0:1") << text;
}

}  // namespace
}  // namespace velkor
