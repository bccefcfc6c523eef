// The site-to-site reply scanner and the PORT and EPRT arguments, over any bytes a server sends.
// Input: 4 bytes of the first site's address, 1 byte that sets how the bytes are cut into
// receives, then the server's bytes. The bytes are read as the site connection reads them: the
// scan runs over everything received since the reply began, after every receive.
#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/data_channel.h"
#include "platform/socket_address.h"
#include "sitetosite/site_reply.h"

using namespace velkor::detail;

namespace {

constexpr std::size_t kHeader = 5;

struct Reply {
  std::size_t end;  // offset in the whole input just past the reply's last LF
  std::string lastLine;
  int code;
  bool operator==(const Reply&) const = default;
};

void Check(bool ok) {
  if (!ok) std::abort();
}

// The checks on one complete scan of `received` (the bytes since the reply began).
void CheckScan(std::string_view received, const SiteReplyScan& scan) {
  Check(scan.consumed >= 1 && scan.consumed <= received.size());
  Check(received[scan.consumed - 1] == '\n');
  // The last line is a view of the received bytes, ending at that LF (or at a CR before it).
  const char* lineEnd = scan.lastLine.data() + scan.lastLine.size();
  Check(scan.lastLine.data() >= received.data() && lineEnd <= received.data() + scan.consumed);
  const std::size_t gap = received.data() + scan.consumed - lineEnd;
  Check(gap == 1 || (gap == 2 && received[scan.consumed - 2] == '\r'));
  Check(scan.lastLine.find('\n') == std::string_view::npos);
  const std::size_t lineStart = scan.lastLine.data() - received.data();
  Check(lineStart == 0 || received[lineStart - 1] == '\n');
  // A last line is a short one, or a code line "ddd text" whose code is not 0.
  Check(scan.code == SiteReplyCode(scan.lastLine));
  Check(scan.code >= -99 && scan.code <= 999);
  if (scan.lastLine.size() >= 3) Check(scan.lastLine.size() >= 4 && scan.lastLine[3] == ' ' &&
                                       scan.code != 0);
  // Nothing before the last line ends the reply: the reply is the first one to end.
  Check(!ScanSiteReply(received.substr(0, lineStart)).complete);
}

// Every reply in `bytes`, received `step` bytes at a time (the whole at once when step is 0),
// each taken from the front as the connection does; the bytes after the last reply stay.
std::vector<Reply> Replies(std::string_view bytes, std::size_t step) {
  std::vector<Reply> replies;
  std::string received;
  std::size_t taken = 0;  // input offset where `received` begins
  std::size_t next = 0;   // input bytes handed over so far
  while (next < bytes.size()) {
    const std::size_t piece = step == 0 ? bytes.size() : step;
    const std::size_t count = std::min(piece, bytes.size() - next);
    received.append(bytes.substr(next, count));
    next += count;
    for (;;) {
      const SiteReplyScan scan = ScanSiteReply(received);
      if (!scan.complete) break;
      CheckScan(received, scan);
      replies.push_back({taken + scan.consumed, std::string(scan.lastLine), scan.code});
      received.erase(0, scan.consumed);
      taken += scan.consumed;
    }
  }
  return replies;
}

void CheckPortArgument(std::string_view line, const sockaddr_in& peer) {
  const std::optional<std::string> argument = SitePortArgument(line, peer);
  const std::optional<PassiveEndpoint> announced = ParsePassiveReply(line);
  const bool usable = announced && announced->port >= 1 && announced->port <= 0xFFFF;
  Check(argument.has_value() == usable);
  if (!argument) return;
  // Six numbers 0-255: the peer's address (never the announced one) and the announced port.
  unsigned part[6];
  char tail = 0;
  Check(std::sscanf(argument->c_str(), "%u,%u,%u,%u,%u,%u%c", &part[0], &part[1], &part[2],
                    &part[3], &part[4], &part[5], &tail) == 6);
  for (char c : *argument) Check((c >= '0' && c <= '9') || c == ',');
  for (unsigned p : part) Check(p <= 255);
  const std::uint32_t address = ntohl(peer.sin_addr.s_addr);
  for (int i = 0; i < 4; ++i) Check(part[i] == ((address >> (24 - 8 * i)) & 0xFF));
  Check(static_cast<int>(part[4] * 256 + part[5]) == announced->port);
}

// Over IPv6 (EPSV / EPRT): present exactly when the 229 form gives a port in 1-65535, and then
// "|2|" + the peer's address + "|" + that port + "|": nothing of the line but the port.
void CheckExtendedPortArgument(std::string_view line, const SocketAddress& peer) {
  const std::optional<std::string> argument = SiteExtendedPortArgument(line, peer);
  const std::optional<PassiveEndpoint> announced = ParseExtendedPassiveReply(line);
  const bool usable = announced && announced->port >= 1 && announced->port <= 0xFFFF;
  Check(argument.has_value() == usable);
  if (!argument) return;
  Check(*argument == "|2|" + peer.Text() + "|" + std::to_string(announced->port) + "|");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < kHeader) return 0;
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  std::memcpy(&peer.sin_addr.s_addr, data, 4);
  // The same four bytes as the end of an IPv6 first site's address, fd00::a:b.
  sockaddr_in6 peer6{};
  peer6.sin6_family = AF_INET6;
  peer6.sin6_addr.s6_addr[0] = 0xfd;
  std::memcpy(&peer6.sin6_addr.s6_addr[12], data, 4);
  const SocketAddress ipv6Peer(peer6);
  const std::size_t step = 1 + data[4] % 32;
  const std::string_view bytes(reinterpret_cast<const char*>(data + kHeader), size - kHeader);

  // However the bytes are cut into receives, the same replies come out.
  const std::vector<Reply> whole = Replies(bytes, 0);
  Check(Replies(bytes, step) == whole);
  if (bytes.size() <= 512) Check(Replies(bytes, 1) == whole);
  std::size_t previous = 0;
  for (const Reply& reply : whole) {
    Check(reply.end > previous);
    previous = reply.end;
    // The 227 the PORT argument is made from is a reply's last line.
    CheckPortArgument(reply.lastLine, peer);
    CheckExtendedPortArgument(reply.lastLine, ipv6Peer);
  }
  CheckPortArgument(bytes, peer);
  CheckExtendedPortArgument(bytes, ipv6Peer);
  return 0;
}
