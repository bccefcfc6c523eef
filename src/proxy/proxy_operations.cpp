#include "proxy/proxy_operations.h"

#include <algorithm>
#include <chrono>

#include "common/progress_reporter.h"
#include "proxy/page_links.h"
#include "proxy/proxy_files.h"
#include "proxy/proxy_outputs.h"
#include "proxy/proxy_request.h"
#include "proxy/proxy_result_codes.h"

namespace velkor::detail {
namespace {

// The two proxy dialects. ProxyType 1 turns "%20" in listed links back into spaces and starts
// the link search of a line at "Up to higher level directory"; 0 wants every page framed (by
// chunks or a Content-Length). Other values read pages like 1 and links like 0. URL paths are
// encoded alike, and a body that only the close frames ends there, in every dialect.
struct Dialect {
  bool pageOfEscapedSpaces;
  bool pagesFramed;
};
Dialect DialectOf(std::int32_t proxyType) { return {proxyType == 1, proxyType == 0}; }

constexpr std::string_view kLineEnd = "\r\n";
// How much longer than the probe an unwanted target's answer may take to be read and dropped.
constexpr Millis kTargetGrace{200};

}  // namespace

Millis ProxyOperations::WaitBound() const {
  // "No limit" would let a silent proxy hang the host for ever.
  if (settings.TimeOut <= 0) return Millis(60000);
  return Millis(static_cast<long long>(settings.TimeOut) * 1000);
}

bool ProxyOperations::TextsUnsafe(std::string_view localPath) const {
  for (const std::string* text : {&target, &ftpUser, &ftpPassword, &settings.ProxyUserID,
                                  &settings.ProxyPassword, &settings.HTTPVersion}) {
    if (HasLineBreakOrNul(*text)) return true;
  }
  // What the proxy decodes into its FTP commands (the Base64 proxy login it never decodes so).
  for (const std::string* text : {&target, &ftpUser, &ftpPassword}) {
    if (HasEncodedLineBreakOrNul(*text)) return true;
  }
  return localPath.find('\0') != std::string_view::npos;
}

int ProxyOperations::Send(ProxyConnection& connection, std::string request) {
  return connection.Send(settings.ProxyHost, settings.ProxyPort, std::move(request), WaitBound());
}

int ProxyOperations::ReceiveTarget(int fd, bool framingRequired, ProgressReporter* progress) {
  AnswerReader reader;
  reader.framingRequired = framingRequired;
  reader.bound = WaitBound();
  reader.progress = progress;
  return target_.ReceiveAnswer(fd, reader);
}

int ProxyOperations::ProbeTarget(Wanted wanted) {
  ProbeUrl probe = DeriveProbeUrl(target);
  fileNamePart_ = std::move(probe.fileNamePart);
  probeUrl_ = std::move(probe.url);
  currentPath_ = std::move(probe.currentPath);
  const RequestTexts texts{ftpUser, ftpPassword, settings.ProxyUserID, settings.ProxyPassword,
                           settings.HTTPVersion};
  const std::string probeRequest = BuildProxyRequest(probeUrl_, probe.ftpHost, texts).text;
  // The target's request does not depend on the probe's answer: it goes out at once, so that
  // the proxy fetches both at the same time.
  TargetUrl url = DeriveTargetUrl(target);
  ftpHost_ = std::move(url.ftpHost);
  ProxyRequest request = BuildProxyRequest(url.url, ftpHost_, texts);
  target = std::move(request.url);

  // A failed send of the probe shows up as a failed receive.
  if (const int rc = Send(probe_, probeRequest);
      rc == proxy_code::kNoSocket || rc == proxy_code::kConnectFailed) {
    return rc;
  }
  targetSent_ = Send(target_, std::move(request.text));
  const auto probeStart = std::chrono::steady_clock::now();
  const int rc = ReceiveProbe();
  const bool read = (rc == proxy_code::kTargetIsFile && wanted != Wanted::kFolder) ||
                    (rc == proxy_code::kTargetIsFolder && wanted != Wanted::kFile);
  if (!read) {
    // The proxy began on the target as it began on the probe: once the probe has its answer
    // the target's follows soon, and is read to its end (a 404, a small page) unless it takes
    // much longer. A probe that got no answer at all says the proxy will not give one either.
    const bool answered = rc == proxy_code::kTargetMissing || rc == proxy_code::kTargetIsFile ||
                          rc == proxy_code::kTargetIsFolder || proxy_code::IsFailingStatus(rc);
    const auto probeTook =
        std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now() - probeStart);
    target_.Abandon(answered ? std::min(WaitBound(), probeTook + kTargetGrace) : Millis(0));
  }
  return rc;
}

int ProxyOperations::ReceiveProbe() {
  const Dialect dialect = DialectOf(settings.ProxyType);
  // Only the component reads the probe page: it lives in a folder of the user's own, where no
  // other user can hold its name or read the password a page may repeat.
  const PrivateFolder folder;
  if (!folder.usable()) {
    probe_.Abandon(WaitBound());
    return proxy_code::kFileNotOpened;
  }
  OutputFile probeFile(folder.path() + kProbeFileName, OutputKind::kReplaceBeside);
  if (probeFile.code() != 0) {
    probe_.Abandon(WaitBound());
    return probeFile.code();
  }
  AnswerReader reader;
  reader.framingRequired = dialect.pagesFramed;
  reader.bound = WaitBound();
  int rc = probe_.ReceiveAnswer(probeFile.fd(), reader);
  if (rc != proxy_code::kSuccess) return rc;
  if (rc = probeFile.Commit(WaitBound()); rc != proxy_code::kSuccess) return rc;
  return CollectProbeLinks(probeFile.fd());
}

int ProxyOperations::CollectProbeLinks(int fd) {
  const Dialect dialect = DialectOf(settings.ProxyType);
  const LinkRules rules{.endAtQuoteAngle = true,
                        .afterUpToHigherLevel = dialect.pageOfEscapedSpaces};
  // Relative links ("a.txt") are compared as paths from the probed folder ("/pub/a.txt").
  const std::string folder = FolderPathOf(probeUrl_);
  TargetClassifier classifier(currentPath_);
  PageLines lines(fd);
  std::string_view line;
  while (lines.Next(&line)) {
    std::optional<std::string_view> link = FindLink(line, rules);
    if (!link) continue;
    classifier.AddLink(DecodeLink(ResolveLink(*link, folder)));
  }
  if (lines.failed()) return proxy_code::kFileNotOpened;
  Classification c = classifier.Finish(fileNamePart_, lastDirectory_);
  currentPath_ = std::move(c.currentPath);
  lastDirectory_ = std::move(c.lastDirectory);
  return c.result;
}

int ProxyOperations::ResendTarget() {
  if (targetSent_ != proxy_code::kSuccess) target_.Close();
  return targetSent_;
}

int ProxyOperations::ReceiveListing(const std::string& path, bool mustBeNew,
                                    std::string_view reportAs) {
  // A listing page can repeat the FTP URL with its password ("<h2>Directory: <a href=
  // "ftp://user:password@host/pub/">"): the links file is its owner's alone, wherever it lies.
  // The file that is replaced ("DirInfo.txt" in the shared temp folder) gets the links whole
  // or not at all: they are written beside it and renamed into place.
  OutputFile out(path, mustBeNew ? OutputKind::kNewPrivate : OutputKind::kReplaceBeside);
  if (out.code() != 0) {
    target_.Abandon(WaitBound());
    return out.code();
  }
  ProgressReporter progress(events, reportAs, -1);
  int rc = ReceiveTarget(out.fd(), DialectOf(settings.ProxyType).pagesFramed, &progress);
  if (rc == proxy_code::kSuccess) rc = RewriteAsLinks(out.fd());
  return rc == proxy_code::kSuccess ? out.Commit(WaitBound()) : rc;
}

int ProxyOperations::RewriteAsLinks(int fd) {
  const bool spaces = DialectOf(settings.ProxyType).pageOfEscapedSpaces;
  const LinkRules rules{.endAtQuoteAngle = false, .afterUpToHigherLevel = spaces};
  // The links are written over the page they come from, each behind the line it was read from.
  PageLines lines(fd);
  TrailingWriter out(fd);
  std::string_view line;
  while (lines.Next(&line)) {
    std::optional<std::string_view> link = FindLink(line, rules);
    if (!link) continue;
    const bool written = spaces ? out.Write(DecodeSpaces(*link)) : out.Write(*link);
    if (!written || !out.Write(kLineEnd)) return proxy_code::kFileNotOpened;
  }
  if (lines.failed() || !out.Finish()) return proxy_code::kFileNotOpened;
  return proxy_code::kSuccess;
}

int ProxyOperations::ReceiveFile(const std::string& path, bool inSharedFolder,
                                 std::string_view reportAs) {
  // In the shared temp folder the bytes arrive beside the name, which is taken only once they
  // are whole; a host's own path is made at once and removed again when the call fails.
  OutputFile out(path, inSharedFolder ? OutputKind::kNewBeside : OutputKind::kNew);
  if (out.code() != 0) {
    target_.Abandon(WaitBound());
    return out.code();
  }
  // A size the folder's page gives is never used to end the file: pages round it ("1k") or
  // give another number ("1" of an apache LIST line's link count).
  ProgressReporter progress(events, reportAs, -1);
  const int rc = ReceiveTarget(out.fd(), false, &progress);
  return rc == proxy_code::kSuccess ? out.Commit(WaitBound()) : rc;
}

}  // namespace velkor::detail
