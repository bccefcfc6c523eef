/*
 * Finds where one FTP reply ends in the bytes read so far, and builds port arguments from
 * passive-mode replies. The scan keeps no state between calls: SiteConnection::ReadReply repeats
 * it from the start of its buffer after each receive, and erases the consumed bytes once a reply
 * is complete. The port functions take a single line and give nullopt when it yields no port from
 * 1 to 65535.
 */
#include "sitetosite/site_reply.h"

#include <cctype>

#include "engine/data_channel.h"

namespace velkor::detail {

namespace {

bool IsLastLine(std::string_view line, bool* emptyLineAllowed) {
  if (line.size() >= 3) {
    const char fourth = line.size() > 3 ? line[3] : '\0';  // none for a line of three
    if (fourth == '-') {
      *emptyLineAllowed = true;
      return false;
    }
    // A bare "226" has no fourth character and "abc def" has code 0, so neither ends a reply.
    return fourth == ' ' && SiteReplyCode(line) != 0;
  }
  // One empty line is passed over, and a "226-" line renews that allowance; a second in a row ends
  // the reply with code 0.
  if (line.empty() && *emptyLineAllowed) {
    *emptyLineAllowed = false;
    return false;
  }
  return true;
}

}  // namespace

int SiteReplyCode(std::string_view line) {
  // Three characters at most, so the value cannot overflow: "226 ok" gives 226, "-12" gives -12,
  // "abc" gives 0.
  const std::string_view head = line.substr(0, 3);
  std::size_t i = 0;
  while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i]))) ++i;
  bool negative = false;
  if (i < head.size() && (head[i] == '+' || head[i] == '-')) negative = head[i++] == '-';
  int value = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i)
    value = value * 10 + (head[i] - '0');
  return negative ? -value : value;
}

SiteReplyScan ScanSiteReply(std::string_view received) {
  SiteReplyScan scan;
  bool emptyLineAllowed = true;
  std::size_t start = 0;
  for (std::size_t end; (end = received.find('\n', start)) != std::string_view::npos;
       start = end + 1) {
    std::string_view line = received.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (IsLastLine(line, &emptyLineAllowed)) {
      scan.complete = true;
      scan.consumed = end + 1;
      // A view into received, so ReadReply copies it before erasing those bytes.
      scan.lastLine = line;
      scan.code = SiteReplyCode(line);
      return scan;
    }
  }
  return scan;
}

std::optional<int> SitePassivePort(std::string_view pasvLine) {
  const std::optional<PassiveEndpoint> announced = ParsePassiveReply(pasvLine);
  if (!announced || announced->port < 1 || announced->port > 0xFFFF) return std::nullopt;
  return announced->port;
}

std::optional<int> SiteExtendedPassivePort(std::string_view epsvLine) {
  const std::optional<PassiveEndpoint> announced = ParseExtendedPassiveReply(epsvLine);
  if (!announced || announced->port < 1 || announced->port > 0xFFFF) return std::nullopt;
  return announced->port;
}

std::optional<std::string> SitePortArgument(std::string_view pasvLine,
                                            const sockaddr_in& firstPeer) {
  // Only the port is taken from the reply; the address comes from firstPeer.
  const std::optional<int> port = SitePassivePort(pasvLine);
  if (!port) return std::nullopt;
  return BuildPortArgument(firstPeer, *port);
}

std::optional<std::string> SiteExtendedPortArgument(std::string_view epsvLine,
                                                    const SocketAddress& firstPeer) {
  const std::optional<int> port = SiteExtendedPassivePort(epsvLine);
  if (!port) return std::nullopt;
  return BuildExtendedPortArgument(firstPeer, *port);
}

}  // namespace velkor::detail
