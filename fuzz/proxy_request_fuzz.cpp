// The proxy's request side: Base64, URLs from target texts, and the request bytes, over any
// texts. Base64 must decode back to its input; a request built from texts without line breaks
// has exactly its own lines.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/proxy_request.h"

using namespace velkor::detail;

namespace {

std::string DecodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    const int v = value(c);
    if (v < 0) std::abort();  // outside the alphabet
    bits = (bits << 6) | static_cast<std::uint32_t>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

std::size_t CountCrLf(std::string_view text) {
  std::size_t n = 0;
  for (auto at = text.find("\r\n"); at != std::string_view::npos; at = text.find("\r\n", at + 2))
    ++n;
  return n;
}

// Splits the input at NUL bytes into the texts a request is made of.
std::string_view Take(std::string_view& input) {
  const std::size_t nul = input.find('\0');
  std::string_view part = input.substr(0, nul);
  input = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
  return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string encoded = EncodeBase64(input);
  if (encoded.size() != (size + 2) / 3 * 4 || DecodeBase64(encoded) != input) std::abort();

  const std::string_view target = Take(input);
  RequestTexts texts{Take(input), Take(input), Take(input), Take(input), Take(input)};
  {
    const ProbeUrl probe = DeriveProbeUrl(target);
    const TargetUrl full = DeriveTargetUrl(target);
    // The encoded paths hold no byte that could end the path or the request line.
    for (const std::string* url : {&probe.url, &full.url}) {
      const std::size_t path = url->find('/', std::min<std::size_t>(7, url->size()));
      if (path != std::string::npos && url->find_first_of(" #?\r\n", path) != std::string::npos) {
        std::abort();
      }
    }
    (void)TargetFromPath(target, probe.ftpHost);
    (void)FolderPathOf(full.url);
    const ProxyRequest request = BuildProxyRequest(full.url, full.ftpHost, texts);
    const bool clean = !HasLineBreak(target) && !HasLineBreak(texts.ftpUser) &&
                       !HasLineBreak(texts.ftpPassword) && !HasLineBreak(texts.proxyUserId) &&
                       !HasLineBreak(texts.proxyPassword) && !HasLineBreak(texts.httpVersion);
    const bool withAuth = !texts.proxyUserId.empty() && !texts.proxyPassword.empty();
    // Request line, Host, (Proxy-Connection, Proxy-Authorization), blank line.
    if (clean && CountCrLf(request.text) != (withAuth ? 5u : 3u)) std::abort();
    // The credentials never change the URL's host: its authority, read as RFC 3986 reads it
    // (up to the first "/", "?" or "#", the host after the last "@"), is the target's.
    if (!texts.ftpUser.empty() && !texts.ftpPassword.empty() &&
        full.ftpHost.find_first_of("@/?#") == std::string::npos) {
      const std::string_view url(request.url);
      const std::string_view rest = url.substr(std::min<std::size_t>(6, url.size()));
      const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
      if (authority.substr(authority.rfind('@') + 1) != full.ftpHost) std::abort();
    }
  }
  return 0;
}
