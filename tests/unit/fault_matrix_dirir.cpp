// DIRIR's rows of the fault matrix: each step of its logins (plain, "AUTH TLS" and implicit TLS)
// and of the data-channel sequence under the component's frame (NOOP, the folder check, TYPE,
// PASV or PORT, REST, the transfer command, the data connection and its handshake, the data, the
// final reply).
#include <velkorftp/velkorftp.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>

#include "support/fault_matrix.h"
#include "support/fault_matrix_ftp.h"
#include "support/scripted_ftp_peer.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "support/test_pki.h"
#include "unit/fault_matrix_rows.h"

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;

// The peer a cell breaks and the well-behaved peer of its second login both start from these
// options. RunCell changes a copy, for IPv6.
const PeerOptions kPeerOptions{.timeout = std::chrono::milliseconds(5000),
                               .idle = std::chrono::milliseconds(150),
                               .answerAfterScript = false};

const std::string kPayload = "hello, matrix\r\n";
// The first six bytes, "hello,": a proper prefix of the payload, so a file cut off here can't pass
// for the whole one.
const std::string kHalf = kPayload.substr(0, 6);
// 1 MiB without a single line break; the uses that need a line end add "\r\n" themselves.
const std::string kHuge = std::string(std::size_t{1} << 20, 'x');

// How the fault shows at the step.
enum class At {
  kReply,          // the reply to the step's command (or the unprompted greeting / final reply)
  kHandshake,      // the control connection's TLS handshake after "234"
  kImplicitTls,    // the control connection's TLS handshake as it is taken (SecureFTP 3)
  kDataHandshake,  // the data connection's TLS handshake
  kDownloadData,   // the data connection of a download
  kUploadData,     // the data connection of an upload
  kAccept,         // active mode: the server's connection to us
};

// The step's normal form, and what it becomes with the fault; the script ends with it.
std::vector<PeerStep> Faulty(const PeerStep& normal, At at, Fault fault, const MatrixSettings& ms) {
  // RunCell appends what is returned here and nothing after it, so any later step the peer needs
  // must be part of the result. A pair of place and fault without a case of its own comes back as
  // the normal step; the rows leave such faults out of their expected codes.
  switch (at) {
    case At::kReply: return FaultyReply(normal, fault, ms);
    case At::kHandshake:
    case At::kImplicitTls: {
      // After "234", or at once.
      std::vector<PeerStep> steps;
      // The command keeps its good reply but loses its kStartTls action, so the client goes on to
      // its handshake and meets the fault there. For implicit TLS the normal step is the handshake
      // itself, so the fault replaces it.
      if (at == At::kHandshake) steps.push_back({normal.expect, normal.reply});
      switch (fault) {
        case Fault::kSilent: steps.push_back({"", "", PeerAction::kStaySilent}); break;
        case Fault::kClose: steps.push_back({"", "", PeerAction::kClose}); break;
        case Fault::kReset: steps.push_back({"", "", PeerAction::kReset}); break;
        case Fault::kGarbage: steps.push_back({"", "plain text where TLS belongs\r\n"}); break;
        case Fault::kHugeLine: steps.push_back({"", kHuge + "\r\n"}); break;
        // A genuine handshake, only dripped. The rows expect 101 for it as for the other faults,
        // so steady progress must not keep a handshake alive, unlike the slow download below,
        // which has to succeed.
        case Fault::kSlow: {
          PeerStep slow{"", "", PeerAction::kStartTls};
          slow.dripMs = 100;
          steps.push_back(slow);
          break;
        }
      }
      return steps;
    }
    case At::kDataHandshake: {
      const PeerStep started{normal.expect, normal.reply};
      switch (fault) {
        case Fault::kSilent: return {{normal.expect, normal.reply, PeerAction::kHoldData}};
        case Fault::kClose: return {{normal.expect, normal.reply, PeerAction::kAcceptDataOnly}};
        case Fault::kReset: return {{normal.expect, normal.reply, PeerAction::kResetData}};
        case Fault::kGarbage:
          // The 150 is sound and the data connection opens, but plain bytes arrive where the
          // client waits for the server's part of the handshake.
          return {{normal.expect, normal.reply, PeerAction::kSendData, "not TLS at all\r\n"}};
        case Fault::kHugeLine:
          return {{normal.expect, normal.reply, PeerAction::kSendData, kHuge + "\r\n"}};
        // The 150 goes out as a step of its own with no drip set, so that the delay belongs to the
        // data connection and its handshake rather than to the reply on the control connection.
        case Fault::kSlow: {
          PeerStep slow{"", "", PeerAction::kSendData, kPayload, true};
          slow.dripMs = 100;
          return {started, slow};
        }
      }
      break;
    }
    case At::kDownloadData:
      switch (fault) {
        case Fault::kSilent:
          // dataTls is carried over from the normal step, so the same cases serve the plain and
          // the TLS downloads.
          return {{normal.expect, normal.reply, PeerAction::kHoldData, "", normal.dataTls}};
        case Fault::kClose:
          // In FTP's stream mode the end of the data connection is also the end of the file, so
          // half a file looks complete there. What gives it away is the final reply that never
          // comes, hence 108, the code the rows also expect for a faulty final reply.
          return {{normal.expect, normal.reply, PeerAction::kSendData, kHalf, normal.dataTls},
                  {"", "", PeerAction::kClose}};
        case Fault::kReset:
          return {{normal.expect, normal.reply, PeerAction::kResetData, kHalf, normal.dataTls}};
        case Fault::kSlow: {
          // The data keeps moving, a byte well within TimeOut of the last, but the whole of it
          // takes longer than TimeOut: it must arrive whole.
          PeerStep slow = normal;
          // With a TimeOut of 2 seconds and the 15 bytes of kPayload this is 3000 / 15 = 200 ms a
          // byte, about 3 seconds in all. Rounding down loses less than 15 ms over the whole
          // payload, far less than the extra second.
          slow.dripMs = (ms.timeOutSeconds * 1000 + 1000) / static_cast<int>(kPayload.size());
          // The final reply has to be added here, because the scenario's own kFinal lies after the
          // faulty step and is not played. Without it the download could not end with 0.
          return {slow, {"", "226 Transfer complete.\r\n"}};
        }
        default: break;
      }
      break;
    // The payload is small enough to fit in the socket buffers, so the client may have sent it all
    // before the fault shows. The rows therefore accept both 115 and 108 for an upload.
    case At::kUploadData:
      switch (fault) {
        case Fault::kSilent: return {{normal.expect, normal.reply, PeerAction::kHoldData}};
        case Fault::kClose:
          return {{normal.expect, normal.reply, PeerAction::kAcceptDataOnly},
                  {"", "", PeerAction::kClose}};
        case Fault::kReset: return {{normal.expect, normal.reply, PeerAction::kResetData}};
        default: break;
      }
      break;
    case At::kAccept:
      // The transfer command gets its good reply but the action that would open the data
      // connection is dropped, so the client waits for a connection that does not come. The fault
      // is not looked at; the rows list kSilent alone.
      return {{normal.expect, normal.reply}, {"", "", PeerAction::kStaySilent}};
  }
  return {normal};
}

// ---- the sequences -----------------------------------------------------------------------

const std::vector<PeerStep> kPlainLogin{
    {"", "220 ready\r\n"}, {"USER u", "331 pw\r\n"}, {"PASS p", "230 in\r\n"}};
// TLS starts before the greeting and without a command, so the first step expects nothing and says
// nothing. Everything after it, the greeting included, is encrypted.
const std::vector<PeerStep> kImplicitLogin{{"", "", PeerAction::kStartTls},
                                           {"", "220 ready\r\n"},
                                           {"USER u", "331 pw\r\n"},
                                           {"PASS p", "230 in\r\n"},
                                           {"PBSZ 0", "200 PBSZ=0\r\n"},
                                           {"PROT P", "200 private\r\n"}};
const std::vector<PeerStep> kSecureLogin{{"", "220 ready\r\n"},
                                         {"AUTH TLS", "234 go ahead\r\n", PeerAction::kStartTls},
                                         {"USER u", "331 pw\r\n"},
                                         {"PASS p", "230 in\r\n"},
                                         {"PBSZ 0", "200 PBSZ=0\r\n"},
                                         {"PROT P", "200 private\r\n"}};
// The frame of a method on /pub: the connection probe and the folder check.
const std::vector<PeerStep> kFrame{{"NOOP", "200 OK\r\n"},
                                   {"PWD", "257 \"/home\"\r\n"},
                                   {"CWD /pub", "250 ok\r\n"},
                                   {"CWD /home", "250 back\r\n"}};
const PeerStep kType{"TYPE I", "200 binary\r\n"};
const PeerStep kQuit{"QUIT", "221 bye\r\n"};
// Nothing is expected before it: the server sends it unprompted once the data is through.
const PeerStep kFinal{"", "226 Transfer complete.\r\n"};

// The braces hold the place of the data port, which is not known when these constants are built.
const PeerStep kEpsv{"EPSV", "229 Entering Extended Passive Mode (|||{port}|)\r\n",
                     PeerAction::kPassive};

PeerStep Pasv(bool secure) {
  // The trailing space is part of the command text expected in a TLS session; the plain one is
  // expected without it. Keep the two apart when editing.
  return {secure ? "PASV " : "PASV", "227 Entering Passive Mode ({pasv}).\r\n",
          PeerAction::kPassive};
}
PeerStep Retr(bool secure, const std::string& data = kPayload) {
  return {"RETR /pub/f", "150 here\r\n", PeerAction::kSendData, data, secure};
}

// The order of the parts is kept, and the rows rely on it: they find a step by adding up the
// lengths of the parts before it.
std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts) {
  std::vector<PeerStep> all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The one call a cell times and judges. For all but kLogin, RunCell logs in first, outside the
// measured time.
enum class Call { kLogin, kDownload, kResume, kUpload, kLogout };

struct Scenario {
  std::string name;
  // As the rows use it: 0 is a plain session, 2 is "AUTH TLS" and 3 is implicit TLS. It must agree
  // with the login at the head of steps.
  int secureFtp = 0;
  // 1 goes with the scripts that have PASV or EPSV, 0 with those that have PORT or EPRT.
  int mode = 1;
  Call call = Call::kDownload;
  std::vector<PeerStep> steps;  // the whole successful exchange, the login first
  bool ipv6 = false;            // the server on ::1: EPSV and EPRT instead of PASV and PORT
};

struct Step {
  // Steps before this one are played as they stand, this one is replaced by its faulty form and
  // the rest are dropped. Several entries may share an index and differ in where the fault shows,
  // such as "RETR" and "download data".
  std::size_t index;  // into the scenario's steps
  std::string name;
  At at;
  // The return codes accepted for each fault. More than one means that timing decides which of
  // them the client sees.
  std::map<Fault, std::set<int>> expected;
};

// Widens char by char without decoding, which is right for ASCII text only.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The result starts at -1, so a call that leaves it untouched is not taken for a success, which is
// 0.
int Login(IVKFTP& ftp, const char16_t* address = u"127.0.0.1") {
  Bstr host(address), user(u"u"), pass(u"p");
  int rc = -1;
  ftp.Login(host.get(), user.get(), pass.get(), &rc);
  return rc;
}

CellOutcome RunCell(const Scenario& sc, const Step& step, Fault fault, const MatrixSettings& ms) {
  CellOutcome out;
  std::vector<PeerStep> script(sc.steps.begin(), sc.steps.begin() + step.index);
  for (PeerStep& s : Faulty(sc.steps[step.index], step.at, fault, ms)) script.push_back(s);
  const TestPki& pki = GetTestPki();
  ScratchFolder folder("velkor-matrix");  // the cell's own, for its local files
  const std::string local = folder.Local("f");
  const bool loginIsTheCall = sc.call == Call::kLogin;
  {
    PeerOptions options = kPeerOptions;
    options.ipv6 = sc.ipv6;
    const char16_t* address = sc.ipv6 ? u"::1" : u"127.0.0.1";
    // Declared before the component, so it is destroyed after it on every way out of the block.
    ScriptedFtpPeer peer(script, {pki.certFile, pki.keyFile}, options);
    ComPtr<IVKFTP> ftp;
    if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK) {
      out.detail = "no DIRIR";
      return out;
    }
    // ClientPort takes the port the server listens on. The settings are made before any login,
    // because the login already depends on them.
    ftp->put_ClientPort(peer.port());
    ftp->put_TimeOut(ms.timeOutSeconds);
    ftp->put_SecureFTP(sc.secureFtp);
    ftp->put_Mode(static_cast<short>(sc.mode));
    if (!loginIsTheCall) {
      // This login runs through sound steps only, as the rows of these calls put their fault after
      // the login. If it fails, the cell says so in detail and the call under test is not made.
      if (int rc = Login(*ftp, address); rc != 0) {
        out.detail = "the login before the call gave " + std::to_string(rc);
        return out;
      }
    }
    std::string complete;
    if (sc.call == Call::kResume) {
      // Three bytes are already there, which is why the script expects "REST 3". The peer then
      // sends the whole payload, so the finished file is "abc" plus 15 bytes. The temporary stream
      // closes the file at the end of the statement, before the component opens it.
      std::ofstream(local, std::ios::binary) << "abc";
      complete = "abc" + kPayload;
    } else if (sc.call == Call::kUpload) {
      std::ofstream(local, std::ios::binary) << kPayload;
    } else {
      complete = kPayload;
    }
    // The upload's remote path has a backslash before the name while the script expects "STOR
    // /pub/f", so the component has to turn it into a slash.
    Bstr remote(u"/pub/f"), remoteUpload(u"/pub\\f"), localPath(Wide(local).c_str());
    const auto start = Clock::now();
    switch (sc.call) {
      case Call::kLogin: out.code = Login(*ftp, address); break;
      case Call::kDownload: ftp->DownloadFile(remote.get(), localPath.get(), &out.code); break;
      case Call::kResume: ftp->ResumeDownloadFile(remote.get(), localPath.get(), &out.code); break;
      case Call::kUpload: ftp->UploadFile(localPath.get(), remoteUpload.get(), &out.code); break;
      case Call::kLogout: ftp->Logout(&out.code); break;
    }
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // A return code of 0 claims a whole file, so the content is compared. After an error the local
    // file is not judged.
    if (out.code == 0 && (sc.call == Call::kDownload || sc.call == Call::kResume)) {
      out.honestFile = ReadWholeFile(local) == complete;
    }

    // The same component logs in again, to a server that behaves.
    ScriptedFtpPeer again(kPlainLogin, {}, kPeerOptions);
    // The second server has its own port, listens on IPv4 and knows only the plain login, so the
    // port and SecureFTP are set anew and Login uses its default address. There is no Logout in
    // between: the component must recover from whatever state the fault left.
    ftp->put_ClientPort(again.port());
    ftp->put_SecureFTP(0);
    ftp->put_TimeOut(10);  // what is judged here is that it works, not how fast
    out.usableAfter = Login(*ftp) == 0;
  }
  return out;
}

// A fault that is not named gets no entry at all, as opposed to an entry with an empty set of
// codes.
std::map<Fault, std::set<int>> Only(std::initializer_list<std::pair<Fault, std::set<int>>> cells) {
  return std::map<Fault, std::set<int>>(cells.begin(), cells.end());
}

}  // namespace

std::vector<MatrixRow> DirirMatrixRows() {
  // Offsets into the joined scripts: 3 steps of plain login, 6 of "AUTH TLS" login, 4 of frame. In
  // the plain download, RETR is login + frame + 2 = 9. A step added to a login or to the frame
  // moves these along, but the literal numbers in the rows must be changed by hand.
  const std::size_t login = kPlainLogin.size();
  const std::size_t secureLogin = kSecureLogin.size();
  const std::size_t frame = kFrame.size();
  struct Group {
    Scenario scenario;
    std::vector<Step> steps;
  };
  // Each scenario is a complete successful exchange, and each entry under it breaks one step. The
  // same step is expected to give the same code whatever the session, such as 171 for TYPE and 106
  // for PASV or EPSV, so a change to one row usually concerns its siblings.
  const std::vector<Group> groups = {
      {{"plain login", 0, 1, Call::kLogin, kPlainLogin},
       {{0, "greeting", At::kReply, Always({101})},
        {1, "USER", At::kReply, Always({145})},
        {2, "PASS", At::kReply, Always({145})}}},
      {{"AUTH TLS login", 2, 1, Call::kLogin, kSecureLogin},
       // A reset right as the server takes the connection may reach the client before its
       // connect has seen the connection up: then the connect failed (101).
       {{0, "greeting", At::kReply,
         Only({{Fault::kSilent, {145}},
               {Fault::kClose, {145}},
               {Fault::kReset, {101, 145}},
               {Fault::kGarbage, {145}},
               {Fault::kHugeLine, {145}},
               {Fault::kSlow, {145}}})},
        {1, "AUTH TLS", At::kReply, Always({101})},
        {1, "control handshake", At::kHandshake, Always({101})},
        {2, "USER", At::kReply, Always({145})},
        {3, "PASS", At::kReply, Always({145})},
        {4, "PBSZ", At::kReply, Always({145})},
        {5, "PROT", At::kReply, Always({145})}}},
      {{"implicit TLS login", 3, 1, Call::kLogin, kImplicitLogin},
       {{0, "handshake", At::kImplicitTls, Always({101})},
        {1, "greeting", At::kReply, Always({145})},
        {2, "USER", At::kReply, Always({145})},
        {3, "PASS", At::kReply, Always({145})},
        {4, "PBSZ", At::kReply, Always({145})},
        {5, "PROT", At::kReply, Always({145})}}},
      // 136: QUIT was not answered with 221; the session stays until the next Login.
      {{"logout", 0, 1, Call::kLogout, Join({kPlainLogin, {kQuit}})},
       {{login, "QUIT", At::kReply, Always({136})}}},
      {{"AUTH TLS logout", 2, 1, Call::kLogout, Join({kSecureLogin, {kQuit}})},
       {{secureLogin, "QUIT", At::kReply, Always({136})}}},
      {{"download", 0, 1, Call::kDownload,
        Join({kPlainLogin, kFrame, {kType, Pasv(false), Retr(false), kFinal}})},
       {{login + 0, "NOOP probe", At::kReply, Always({114})},
        {login + 1, "PWD of the folder check", At::kReply, Always({145})},
        {login + 2, "CWD to the folder", At::kReply, Always({145})},
        {login + 3, "CWD back", At::kReply, Always({145})},
        {login + frame + 0, "TYPE", At::kReply, Always({171})},
        {login + frame + 1, "PASV", At::kReply, Always({106})},
        {login + frame + 2, "RETR", At::kReply, Always({145})},
        {login + frame + 2, "download data", At::kDownloadData,
         Only({{Fault::kSilent, {115}},
               {Fault::kClose, {108}},
               {Fault::kReset, {115}},
               {Fault::kSlow, {0}}})},
        {login + frame + 3, "final reply", At::kReply, Always({108})}}},
      {{"IPv6 download", 0, 1, Call::kDownload,
        Join({kPlainLogin,
              kFrame,
              {kType, kEpsv, Retr(false), kFinal}}),
        true},
       {{login + frame + 1, "EPSV", At::kReply, Always({106})},
        {login + frame + 2, "download data", At::kDownloadData,
         Only({{Fault::kSilent, {115}},
               {Fault::kClose, {108}},
               {Fault::kReset, {115}},
               {Fault::kSlow, {0}}})}}},
      {{"IPv6 active download", 0, 0, Call::kDownload,
        Join({kPlainLogin,
              kFrame,
              {kType, {"EPRT |2|::1|*", "200 EPRT ok\r\n"}, Retr(false), kFinal}}),
        true},
       {{login + frame + 1, "EPRT", At::kReply, Always({172})},
        {login + frame + 2, "server connects back", At::kAccept, Only({{Fault::kSilent, {157}}})}}},
      {{"resumed download", 0, 1, Call::kResume,
        Join({kPlainLogin,
              kFrame,
              {kType, Pasv(false), {"REST 3", "350 Restarting at 3.\r\n"}, Retr(false), kFinal}})},
       {{login + frame + 2, "REST", At::kReply, Always({145})}}},
      {{"active download", 0, 0, Call::kDownload,
        Join({kPlainLogin, kFrame, {kType, {"PORT *", "200 PORT ok\r\n"}, Retr(false), kFinal}})},
       {{login + frame + 1, "PORT", At::kReply, Always({172})},
        {login + frame + 2, "server connects back", At::kAccept, Only({{Fault::kSilent, {157}}})}}},
      {{"upload", 0, 1, Call::kUpload,
        Join({kPlainLogin,
              kFrame,
              {kType, Pasv(false), {"STOR /pub/f", "150 go\r\n", PeerAction::kReceiveData},
               kFinal}})},
       {{login + frame + 2, "STOR", At::kReply, Always({145})},
        {login + frame + 2, "upload data", At::kUploadData,
         Only({{Fault::kSilent, {108, 115}},
               {Fault::kClose, {108, 115}},
               {Fault::kReset, {108, 115}}})},
        {login + frame + 3, "final reply", At::kReply, Always({108})}}},
      {{"AUTH TLS download", 2, 1, Call::kDownload,
        Join({kSecureLogin, kFrame, {kType, Pasv(true), Retr(true), kFinal}})},
       {{secureLogin + frame + 0, "TYPE", At::kReply, Always({171})},
        {secureLogin + frame + 1, "PASV", At::kReply, Always({106})},
        {secureLogin + frame + 2, "RETR", At::kReply, Always({145})},
        {secureLogin + frame + 2, "data handshake", At::kDataHandshake, Always({110})},
        {secureLogin + frame + 2, "download data", At::kDownloadData,
         Only({{Fault::kSilent, {115}}, {Fault::kClose, {108}}, {Fault::kReset, {115}}})},
        {secureLogin + frame + 3, "final reply", At::kReply, Always({108})}}},
  };

  std::vector<MatrixRow> rows;
  for (const Group& group : groups) {
    for (const Step& step : group.steps) {
      MatrixRow row;
      row.component = "DIRIR";
      row.step = group.scenario.name + ": " + step.name;
      row.expected = step.expected;
      // Captures copies, not references: groups and its steps are gone once this function returns,
      // and the rows are run after that.
      row.run = [scenario = group.scenario, step](Fault fault, const MatrixSettings& ms) {
        return RunCell(scenario, step, fault, ms);
      };
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace velkor::test
