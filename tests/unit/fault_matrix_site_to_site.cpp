// DIRIRSiteToSite's rows of the fault matrix: each step of its login on both sites, of the
// transfer between them and of the logout, failing at either site.
#include <velkorftp/velkorftp.h>

#include "support/fault_matrix.h"
#include "support/fault_matrix_ftp.h"
#include "support/scripted_ftp_peer.h"
#include "support/site_to_site_client.h"
#include "unit/fault_matrix_rows.h"

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;

// Neither site answers past its script: a step left unanswered is the cell's silence only.
const PeerOptions kPeerOptions{.timeout = std::chrono::milliseconds(5000),
                               .idle = std::chrono::milliseconds(150),
                               .answerAfterScript = false};

enum class Call {
  kLogin,
  kTransmit,
  kTransmitAgain,  // a second TransmitFile, which first reads the completions of the first
  kLogout,
};
enum class Side { kFirst, kSecond };

std::vector<PeerStep> LoginOf(int n) {
  const std::string id = std::to_string(n);
  return {{"", "220 ready\r\n"},
          {"USER u" + id, "331 Please specify the password.\r\n"},
          {"PASS p" + id, "230 Login successful.\r\n"}};
}

// Each site's part of each call, in the order that site sees it.
std::vector<PeerStep> PartOf(Call call, Side side) {
  switch (call) {
    case Call::kLogin: return LoginOf(side == Side::kFirst ? 1 : 2);
    case Call::kTransmit:
      if (side == Side::kFirst) {
        return {{"TYPE I", "200 Switching to Binary mode.\r\n"},
                {"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
                {"SIZE a.txt", "213 5\r\n"},
                {"PASV", "227 Entering Passive Mode ({pasv}).\r\n", PeerAction::kPassive},
                {"RETR a.txt", "150 Opening BINARY mode data connection.\r\n",
                 PeerAction::kSendData, "hello"}};
      }
      return {{"TYPE I", "200 Switching to Binary mode.\r\n"},
              {"PORT 127,0,0,1,*", "200 PORT command successful.\r\n"},
              {"PORT 127,0,0,1,*", "200 PORT command successful.\r\n"},
              {"STOR b.txt", "150 Ok to send data.\r\n", PeerAction::kReceiveData}};
    case Call::kTransmitAgain: return {{"", "226 Transfer complete.\r\n"}};
    case Call::kLogout: return {{"QUIT", "221 Goodbye.\r\n", PeerAction::kClose}};
  }
  return {};
}

// The calls of a cell, the one under test last: a logout comes right after the login.
std::vector<Call> CallsUpTo(Call call) {
  switch (call) {
    case Call::kLogin: return {Call::kLogin};
    case Call::kTransmit: return {Call::kLogin, Call::kTransmit};
    case Call::kTransmitAgain: return {Call::kLogin, Call::kTransmit, Call::kTransmitAgain};
    case Call::kLogout: return {Call::kLogin, Call::kLogout};
  }
  return {};
}

// Everything the site sees up to `call`, with the step `index` of its part of `call` faulty
// (and the last it sees); index -1 leaves the part whole.
std::vector<PeerStep> SiteScript(Side side, Call call, int index, Fault fault,
                                 const MatrixSettings& ms) {
  std::vector<PeerStep> script;
  for (Call before : CallsUpTo(call)) {
    const std::vector<PeerStep> part = PartOf(before, side);
    if (before != call || index < 0) {
      script.insert(script.end(), part.begin(), part.end());
    } else {
      script.insert(script.end(), part.begin(), part.begin() + index);
      for (const PeerStep& s : FaultyReply(part[static_cast<std::size_t>(index)], fault, ms)) {
        script.push_back(s);
      }
    }
    if (before == call) break;
  }
  return script;
}

SiteLogin LoginTo(const ScriptedFtpPeer& peer, int n) {
  const std::string id = std::to_string(n);
  return {"127.0.0.1", peer.port(), "u" + id, "p" + id};
}

CellOutcome RunCell(Call call, Side side, int index, Fault fault, const MatrixSettings& ms) {
  CellOutcome out;
  const int firstIndex = side == Side::kFirst ? index : -1;
  const int secondIndex = side == Side::kSecond ? index : -1;
  {
    ScriptedFtpPeer first(SiteScript(Side::kFirst, call, firstIndex, fault, ms), {}, kPeerOptions);
    ScriptedFtpPeer second(SiteScript(Side::kSecond, call, secondIndex, fault, ms), {},
                           kPeerOptions);
    SiteToSiteClient client(std::chrono::seconds(ms.timeOutSeconds));
    if (!client.created()) {
      out.detail = "no DIRIRSiteToSite";
      return out;
    }
    if (call != Call::kLogin) {
      if (int rc = client.Login(LoginTo(first, 1), LoginTo(second, 2)); rc != 0) {
        out.detail = "the login before the call gave " + std::to_string(rc);
        return out;
      }
    }
    if (call == Call::kTransmitAgain) {
      if (int rc = client.TransmitFile("a.txt", "b.txt"); rc != 0) {
        out.detail = "the transfer before the call gave " + std::to_string(rc);
        return out;
      }
    }
    const auto start = Clock::now();
    switch (call) {
      case Call::kLogin: out.code = client.Login(LoginTo(first, 1), LoginTo(second, 2)); break;
      case Call::kTransmit:
      case Call::kTransmitAgain: out.code = client.TransmitFile("a.txt", "b.txt"); break;
      case Call::kLogout: out.code = client.Logout(); break;
    }
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);

    // The same component logs in again, to two sites that behave.
    ScriptedFtpPeer firstAgain(LoginOf(1), {}, kPeerOptions);
    ScriptedFtpPeer secondAgain(LoginOf(2), {}, kPeerOptions);
    client.component().SetWaitBound(std::chrono::seconds(10));
    out.usableAfter = client.Login(LoginTo(firstAgain, 1), LoginTo(secondAgain, 2)) == 0;
  }
  return out;
}

}  // namespace

std::vector<MatrixRow> SiteToSiteMatrixRows() {
  struct Step {
    Call call;
    Side side;
    int index;  // into that site's part of the call
    const char* name;
    int code;            // for every fault
    int closedCode = 0;  // when the site closes, if that differs
    // The faults that end with another code than `code`, and that code.
    std::set<Fault> others = {};
    int otherCode = 0;
  };
  // 145: no reply could be read within the bound, the connection failed or the reply grew past
  // any real server's; 170: the connection ended before a reply (the reader's value 2, which no
  // mapping lists); 174/175: a site without its greeting; the other steps end with their own
  // code whatever became of the reply.
  const std::vector<Step> steps = {
      {Call::kLogin, Side::kFirst, 0, "Login: first site's greeting", 174},
      {Call::kLogin, Side::kSecond, 0, "Login: second site's greeting", 175},
      {Call::kLogin, Side::kFirst, 1, "Login: first site's USER", 145, 170},
      {Call::kLogin, Side::kFirst, 2, "Login: first site's PASS", 145, 170},
      {Call::kLogin, Side::kSecond, 1, "Login: second site's USER", 145, 170},
      {Call::kLogin, Side::kSecond, 2, "Login: second site's PASS", 145, 170},
      {Call::kTransmit, Side::kFirst, 0, "TransmitFile: first site's TYPE I", 171},
      {Call::kTransmit, Side::kSecond, 0, "TransmitFile: second site's TYPE I", 171},
      {Call::kTransmit, Side::kFirst, 1, "TransmitFile: PASV", 106},
      {Call::kTransmit, Side::kSecond, 1, "TransmitFile: PORT", 172},
      {Call::kTransmit, Side::kFirst, 2, "TransmitFile: SIZE", 118},
      {Call::kTransmit, Side::kFirst, 3, "TransmitFile: the second PASV", 106},
      {Call::kTransmit, Side::kSecond, 2, "TransmitFile: the PORT sent with STOR", 172},
      {Call::kTransmit, Side::kSecond, 3, "TransmitFile: STOR", 145, 170},
      {Call::kTransmit, Side::kFirst, 4, "TransmitFile: the reply to RETR", 108},
      // 176: a completion still on its way (nothing sent, the connection kept); 177 / 178: the
      // site's connection ended or failed while its completion was owed, so the copy failed
      // there.
      {Call::kTransmitAgain,
       Side::kFirst,
       0,
       "TransmitFile again: first site's completion",
       176,
       177,
       {Fault::kReset, Fault::kHugeLine},
       177},
      {Call::kTransmitAgain,
       Side::kSecond,
       0,
       "TransmitFile again: second site's completion",
       176,
       178,
       {Fault::kReset, Fault::kHugeLine},
       178},
      {Call::kLogout, Side::kFirst, 0, "Logout: first site's QUIT", 136},
      {Call::kLogout, Side::kSecond, 0, "Logout: second site's QUIT", 136},
  };
  std::vector<MatrixRow> rows;
  for (const Step& step : steps) {
    MatrixRow row;
    row.component = "DIRIRSiteToSite";
    row.step = step.name;
    for (Fault f : kAllFaults) row.expected[f] = {step.code};
    if (step.closedCode != 0) row.expected[Fault::kClose] = {step.closedCode};
    for (Fault f : step.others) row.expected[f] = {step.otherCode};
    row.run = [call = step.call, side = step.side, index = step.index](
                  Fault fault, const MatrixSettings& ms) {
      return RunCell(call, side, index, fault, ms);
    };
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velkor::test
