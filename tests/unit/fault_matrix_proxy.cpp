// DIRIRProxy's rows of the fault matrix: each of a Login's two requests (the probe for the folder
// that holds the target, then the target itself) failing as the proxy takes the connection,
// while the request is on its way, in the answer's head and in its body; and the folder page of
// a Login to a folder, whose links go to LocalPath.
#include <velkorftp/velkorftp.h>

#include <cstdlib>
#include <optional>

#include "support/fault_matrix.h"
#include "support/proxy_client.h"
#include "support/scripted_http_proxy.h"
#include "support/temp_folder.h"
#include "support/test_files.h"
#include "unit/fault_matrix_rows.h"

namespace velkor::test {
namespace {

using Clock = std::chrono::steady_clock;

const std::string kTarget = "srv/pub/a.txt";
const std::string kFolder = "srv/pub/";
const std::string kPayload = "hello, matrix\r\n";
// The folder's page: the target's link, and its size after the link.
const std::string kPage = "<HTML>\r\n<A HREF=\"/pub/a.txt\">a.txt</A>  " +
                          std::to_string(kPayload.size()) + " bytes\r\n</HTML>\r\n";
// The links file a Login to the folder leaves at LocalPath.
const std::string kLinks = "/pub/a.txt\r\n";
const std::string kHuge = std::string(std::size_t{1} << 20, 'x');
// Sent with every request of a "send" cell, so that a proxy that takes none of it leaves the
// request stuck in the socket buffers.
const std::string kHugeProxyPassword = std::string(std::size_t{8} << 20, 'p');

enum class Request {
  kProbe,    // the probe for the folder that holds the target
  kTarget,   // the target file
  kListing,  // the target folder's page, of a Login to a folder (LocalPath gets its links)
};

enum class At {
  kConnect,  // the proxy takes the connection and fails before reading anything
  kSend,     // the same, with a request far larger than the socket buffers
  kHead,     // the proxy reads the request; the answer's head fails
  kBody,     // the head is sound; the body fails
};

std::string Head(std::size_t length) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
}

const std::string& BodyOf(Request request) {
  return request == Request::kTarget ? kPayload : kPage;
}

ProxyStep Normal(Request request) {
  const std::string expect =
      request == Request::kTarget ? "GET FTP://srv/pub/a.txt " : "GET FTP://srv/pub/ ";
  return {expect, {CountedAnswer(BodyOf(request))}};
}

// Bytes that leave one per this many milliseconds take a second longer than TimeOut in all,
// each of them far within TimeOut of the one before.
int DripFor(std::size_t bytes, const MatrixSettings& ms) {
  return static_cast<int>((ms.timeOutSeconds * 1000 + 1000) / static_cast<long>(bytes));
}

ProxyStep Faulty(Request request, At at, Fault fault, const MatrixSettings& ms) {
  ProxyStep step = Normal(request);
  const std::string& body = BodyOf(request);
  const std::string head = Head(body.size());
  const std::string half = body.substr(0, body.size() / 2);
  step.reply.clear();
  switch (at) {
    case At::kConnect:
    case At::kSend:
      step.readRequest = false;
      step.after = fault == Fault::kSilent  ? ProxyAfter::kStaySilent
                   : fault == Fault::kReset ? ProxyAfter::kReset
                                            : ProxyAfter::kClose;
      break;
    case At::kHead:
      switch (fault) {
        case Fault::kSilent:
          step.after = ProxyAfter::kStaySilent;
          break;
        case Fault::kClose:
          break;
        case Fault::kReset:
          step.after = ProxyAfter::kReset;
          break;
        case Fault::kGarbage:
          step.reply = {"\x16\x03 not HTTP \xff\r\n\r\n"};
          break;
        case Fault::kHugeLine:
          step.reply = {"HTTP/1.1 200 " + kHuge};
          break;
        case Fault::kSlow:
          // Every receive gets a byte well within TimeOut, but the head as a whole takes longer
          // than a cell may: it must end at TimeOut, not with the last of its bytes.
          step.reply = {head + body};
          step.dripMs =
              static_cast<int>(SlowAnswerLasts(ms, 1).count() / static_cast<long>(head.size()));
          break;
      }
      break;
    case At::kBody:
      switch (fault) {
        case Fault::kSilent:
          step.reply = {head + half};
          step.after = ProxyAfter::kKeepOpen;
          break;
        case Fault::kClose:
          step.reply = {head + half};
          break;
        case Fault::kReset:
          step.reply = {head + half};
          step.after = ProxyAfter::kReset;
          break;
        case Fault::kGarbage:
          step.reply = {
              "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
              "zz not a chunk size\r\n"};
          break;
        case Fault::kHugeLine:
          // A page line of 1 MiB before the links; a file of one 1 MiB line.
          step.reply = {request == Request::kTarget ? CountedAnswer(kHuge)
                                                    : CountedAnswer(kHuge + "\r\n" + kPage)};
          break;
        case Fault::kSlow:
          step.reply = {head, body};
          step.dripFrom = 1;
          step.dripMs = DripFor(body.size(), ms);
          break;
      }
      break;
  }
  return step;
}

void Point(ProxyClient& client, const ScriptedHttpProxy& proxy, int timeOut,
           const std::string& localPath) {
  client.SetText(&IVKFTPProxy::put_ProxyHost, "127.0.0.1");
  client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
  client.SetNumber(&IVKFTPProxy::put_TimeOut, timeOut);
  client.SetText(&IVKFTPProxy::put_LocalPath, localPath);
}

CellOutcome RunCell(Request request, At at, Fault fault, const MatrixSettings& ms) {
  CellOutcome out;
  ScratchFolder folder("velkor-matrix-proxy");  // the cell's own, for its local files
  const std::string local = folder.Local("a.txt");
  const bool toFolder = request == Request::kListing;
  std::vector<ProxyStep> script;
  if (request != Request::kProbe) script.push_back(Normal(Request::kProbe));
  script.push_back(Faulty(request, at, fault, ms));
  // A probe that survives its fault (a slow answer, a long line) goes on to the target.
  if (request == Request::kProbe) script.push_back(Normal(Request::kTarget));
  {
    ScriptedHttpProxy proxy(script, std::chrono::seconds(5));
    ProxyClient client("127.0.0.1", proxy.port());
    if (!client.created()) {
      out.detail = "no DIRIRProxy";
      return out;
    }
    Point(client, proxy, ms.timeOutSeconds, local);
    if (at == At::kSend) {
      client.SetText(&IVKFTPProxy::put_ProxyUserID, "u");
      client.SetText(&IVKFTPProxy::put_ProxyPassword, kHugeProxyPassword);
    }
    const auto start = Clock::now();
    out.code = client.Login(toFolder ? kFolder : kTarget);
    out.took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    if (out.code == 0) {
      const bool hugeFile =
          request == Request::kTarget && at == At::kBody && fault == Fault::kHugeLine;
      out.honestFile = ReadWholeFile(local) == (toFolder ? kLinks : hugeFile ? kHuge : kPayload);
    }

    // The same component logs in again, through a proxy that behaves. Logout restores the
    // settings' defaults, so they are set again.
    if (int rc = client.Logout(); rc != 0) out.detail = "Logout gave " + std::to_string(rc);
    ScriptedHttpProxy again({Normal(Request::kProbe), Normal(Request::kTarget)});
    const std::string second = folder.Local("again.txt");
    Point(client, again, 10, second);
    out.usableAfter = client.Login(kTarget) == 0 && ReadWholeFile(second) == kPayload;
  }
  return out;
}

std::map<Fault, std::set<int>> Only(std::initializer_list<std::pair<Fault, std::set<int>>> cells) {
  return std::map<Fault, std::set<int>>(cells.begin(), cells.end());
}

}  // namespace

std::vector<MatrixRow> ProxyMatrixRows() {
  struct Step {
    Request request;
    At at;
    const char* name;
    std::map<Fault, std::set<int>> expected;
    int waits = 1;
  };
  // 12: the answer could not be received (reset, or closed before it was whole); 16: a wait
  // took longer than TimeOut; 15: no usable head; 11: the target request could not be sent.
  const auto headFaults = Only({{Fault::kSilent, {16}},
                                {Fault::kClose, {12}},
                                {Fault::kReset, {12}},
                                {Fault::kGarbage, {15}},
                                {Fault::kHugeLine, {15}},
                                {Fault::kSlow, {16}}});
  const auto bodyFaults = Only({{Fault::kSilent, {16}},
                                {Fault::kClose, {12}},
                                {Fault::kReset, {12}},
                                {Fault::kGarbage, {12}},
                                {Fault::kHugeLine, {0}},
                                {Fault::kSlow, {0}}});
  const std::vector<Step> steps = {
      // A reset right as the proxy takes the connection may reach the client before its connect
      // has seen the connection up: then that connect failed (4).
      {Request::kProbe, At::kConnect, "probe: connect",
       Only({{Fault::kSilent, {16}}, {Fault::kClose, {12}}, {Fault::kReset, {4, 12}}})},
      // The probe's send is not judged: a send that fails shows as the receive after it.
      {Request::kProbe, At::kSend, "probe: send",
       Only({{Fault::kSilent, {16}}, {Fault::kClose, {12}}, {Fault::kReset, {4, 12}}}), 2},
      {Request::kProbe, At::kHead, "probe: head", headFaults},
      {Request::kProbe, At::kBody, "probe: body", bodyFaults},
      // Whether the proxy's close or reset arrives before the small request is sent is a race.
      {Request::kTarget, At::kConnect, "target: connect",
       Only({{Fault::kSilent, {16}}, {Fault::kClose, {11, 12}}, {Fault::kReset, {4, 11, 12}}})},
      {Request::kTarget, At::kSend, "target: send",
       Only({{Fault::kSilent, {11}}, {Fault::kClose, {11}}, {Fault::kReset, {4, 11}}})},
      {Request::kTarget, At::kHead, "target: head", headFaults},
      {Request::kTarget, At::kBody, "target: body", bodyFaults},
      {Request::kListing, At::kHead, "folder listing: head", headFaults},
      {Request::kListing, At::kBody, "folder listing: body", bodyFaults},
  };
  std::vector<MatrixRow> rows;
  for (const Step& step : steps) {
    MatrixRow row;
    row.component = "DIRIRProxy";
    row.step = std::string("Login, ") + step.name;
    row.expected = step.expected;
    row.waits = step.waits;
    // Every probe replaces the one probe file in the temp folder, under its lock.
    row.serial = true;
    row.run = [request = step.request, at = step.at](Fault fault, const MatrixSettings& ms) {
      return RunCell(request, at, fault, ms);
    };
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace velkor::test
