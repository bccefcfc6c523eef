#include "proxy/proxy_request.h"

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstdint>

#include "proxy/hex_digit.h"

namespace velkor::detail {
namespace {

constexpr std::string_view kScheme = "FTP://";

bool HasSchemePrefix(std::string_view text) {
  if (text.size() < kScheme.size()) return false;
  for (std::size_t i = 0; i < kScheme.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(text[i])) != kScheme[i]) return false;
  }
  return true;
}

// A prefix in any case is kept as written ("ftp://srv/").
std::string WithScheme(std::string_view text) {
  if (HasSchemePrefix(text)) return std::string(text);
  return std::string(kScheme) + std::string(text);
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void AppendPercentEncoded(std::string& out, char c) {
  const auto byte = static_cast<unsigned char>(c);
  out += '%';
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 15];
}

// Bytes that RFC 3986 never lets stand raw in a path: controls, space, bytes of 0x80 and more,
// and the printable ones outside pchar and "/". "#" and "?" would end the path; the others are
// refused or read differently by proxies.
bool CannotStandInPath(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte >= 0x7F) return true;
  return std::string_view("\"#<>?[\\]^`{|}%").find(c) != std::string_view::npos;
}

// RFC 3986 unreserved: ALPHA / DIGIT / "-" / "." / "_" / "~".
bool IsUnreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string EncodeBase64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                                (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                                static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += kAlphabet[(group >> 6) & 63];
    out += kAlphabet[group & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (rest == 2) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += rest == 2 ? kAlphabet[(group >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

std::string EncodeUserinfo(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (IsUnreserved(c)) {
      out += c;
    } else {
      AppendPercentEncoded(out, c);
    }
  }
  return out;
}

std::string HostHeaderOf(std::string_view ftpHost) {
  const std::size_t at = ftpHost.rfind('@');
  return std::string(at == std::string_view::npos ? ftpHost : ftpHost.substr(at + 1));
}

ProxyRequest BuildProxyRequest(std::string_view url, std::string_view ftpHost,
                               const RequestTexts& texts) {
  ProxyRequest request;
  if (!texts.ftpUser.empty() && !texts.ftpPassword.empty()) {
    // Encoded, a "@", "/", "#" or ":" of a password stays its own and can never end the
    // userinfo early, so the URL's host is always the target's.
    request.url = std::string(kScheme) + EncodeUserinfo(texts.ftpUser) + ":" +
                  EncodeUserinfo(texts.ftpPassword) + "@" +
                  std::string(url.substr(std::min(url.size(), kScheme.size())));
  } else {
    request.url = std::string(url);
  }
  std::string& text = request.text;
  // The Host header names the FTP server as the URL does, port included: apache connects to the
  // port the header gives, and a fixed ":21" sent it (and the login) to another server.
  text = "GET " + request.url + " " + std::string(texts.httpVersion) +
         "\r\nHost: " + HostHeaderOf(ftpHost) + "\r\n";
  if (!texts.proxyUserId.empty() && !texts.proxyPassword.empty()) {
    const std::string credentials =
        std::string(texts.proxyUserId) + ":" + std::string(texts.proxyPassword);
    text += "Proxy-Connection: Keep-Alive\r\nProxy-Authorization: Basic " +
            EncodeBase64(credentials) + "\r\n";
  }
  text += "\r\n";
  return request;
}

std::string FtpHostOf(std::string_view url) {
  if (url.size() <= kScheme.size()) return {};
  const std::size_t q = url.find('/', kScheme.size() + 1);
  if (q == std::string_view::npos) return std::string(url.substr(kScheme.size()));
  return std::string(url.substr(kScheme.size(), q - kScheme.size()));
}

std::string FolderPathOf(std::string_view url) {
  if (url.size() <= kScheme.size()) return "/";
  const std::size_t q = url.find('/', kScheme.size() + 1);
  if (q == std::string_view::npos) return "/";
  std::string_view path = url.substr(q);
  return std::string(path.substr(0, path.rfind('/') + 1));
}

std::string EncodePath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char c = path[i];
    if (c == '%' && i + 2 < path.size() && HexDigitValue(path[i + 1]) >= 0 &&
        HexDigitValue(path[i + 2]) >= 0) {
      out += c;  // "%20", "%C3%A9": encoded by the caller already, kept as written
    } else if (CannotStandInPath(c)) {
      AppendPercentEncoded(out, c);
    } else {
      out += c;
    }
  }
  return out;
}

std::string EscapeSpaces(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == ' ') {
      out += "%20";
    } else {
      out += c;
    }
  }
  return out;
}

std::string EncodeUrlPath(std::string_view url) {
  const std::size_t hostEnd =
      url.size() <= kScheme.size() ? std::string_view::npos : url.find('/', kScheme.size() + 1);
  if (hostEnd == std::string_view::npos) return std::string(url);
  return std::string(url.substr(0, hostEnd)) + EncodePath(url.substr(hostEnd));
}

ProbeUrl DeriveProbeUrl(std::string_view target) {
  ProbeUrl probe;
  const std::size_t lastSlash = target.rfind('/');
  if (lastSlash == std::string_view::npos) {
    probe.url = std::string(target);
  } else if (lastSlash + 1 == kScheme.size() && HasSchemePrefix(target)) {
    // "FTP://srv": the host's root folder, as "FTP://srv/" would be.
    probe.url = std::string(target);
  } else {
    probe.fileNamePart = std::string(target.substr(lastSlash + 1));
    probe.url = std::string(target.substr(0, lastSlash + 1));
  }
  probe.url = EncodeUrlPath(WithScheme(probe.url));
  probe.ftpHost = FtpHostOf(probe.url);

  // The current path comes from the target as given, so it keeps its spaces. The host is
  // looked for after the scheme, which can hold its name too ("ftp://ftp/pub/").
  const std::size_t hostAt =
      target.find(probe.ftpHost, HasSchemePrefix(target) ? kScheme.size() : 0);
  const std::size_t start =
      hostAt == std::string_view::npos ? target.size() : hostAt + probe.ftpHost.size();
  if (!probe.fileNamePart.empty()) {
    probe.currentPath = std::string(target.substr(start));
  } else {
    const std::size_t end = lastSlash == std::string_view::npos ? target.size() : lastSlash;
    if (end > start) probe.currentPath = std::string(target.substr(start, end - start));
    if (probe.currentPath.empty()) probe.currentPath = "/";
  }
  return probe;
}

TargetUrl DeriveTargetUrl(std::string_view target) {
  TargetUrl result;
  result.url = EncodeUrlPath(WithScheme(target));
  result.ftpHost = FtpHostOf(result.url);
  return result;
}

std::string TargetFromPath(std::string_view path, std::string_view ftpHost) {
  const std::string hostFolder = std::string(ftpHost) + "/";
  // A path from the root is on the host of the session, even when a folder of it is named like
  // the host ("/mirror/srv/a.txt"): taken as a target it would name no host at all.
  if (!path.empty() && path.front() == '/') return std::string(ftpHost) + std::string(path);
  if (path.find(hostFolder) != std::string_view::npos) return std::string(path);
  if (path.find('/') == std::string_view::npos) return hostFolder + std::string(path);
  return std::string(path);
}

bool HasLineBreak(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

bool HasLineBreakOrNul(std::string_view text) {
  return HasLineBreak(text) || text.find('\0') != std::string_view::npos;
}

bool HasEncodedLineBreakOrNul(std::string_view text) {
  for (std::size_t at = text.find('%'); at != std::string_view::npos; at = text.find('%', at + 1)) {
    if (at + 2 >= text.size() || text[at + 1] != '0') continue;
    const char second = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at + 2])));
    if (second == '0' || second == 'A' || second == 'D') return true;
  }
  return false;
}

}  // namespace velkor::detail
