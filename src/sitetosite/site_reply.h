// The pure parts of the site connections: the reply reader's line rules and the PORT argument
// that the second site is given. No I/O here: these are what the table tests and fuzzers hit.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/socket_address.h"

namespace velkor::detail {

// What ScanSiteReply found in the bytes received since the reply began.
struct SiteReplyScan {
  bool complete = false;      // a last line was found
  std::size_t consumed = 0;   // bytes up to and including the last line's LF
  std::string_view lastLine;  // without LF, and without the CR before it
  int code = 0;               // the reply code of the last line
};

// Looks for the end of one reply in `received`. Lines end at LF; a CR right before the LF is not
// part of the line; bytes after the last LF are not a line yet. A line is the reply's last when
//  - it has three characters or more, its fourth is " " and its first three read as a decimal
//    number other than 0 ("220 Ready");
//  - it is shorter than three characters: one or two characters, or an empty line once the
//    reply's one allowance for an empty line is used up.
// A line whose fourth character is "-" ("220-Welcome") renews that allowance; a line of exactly
// three characters is never the last.
SiteReplyScan ScanSiteReply(std::string_view received);

// "150 Opening ...", "125 Data connection already open": the final reply is still to come.
inline bool IsPreliminaryReply(int code) { return code >= 100 && code < 200; }
// RFC 959 ends a transfer with 226 (data connection closed) or 250 (file action done).
inline bool IsCompletionReply(int code) { return code == 226 || code == 250; }

// The reply code of a last line: the decimal number at the start of its first three characters
// (leading white space and a sign allowed, as a classic decimal conversion reads it); 0 if none.
int SiteReplyCode(std::string_view line);

// The argument of "PORT" for the second site, from the first site's 227 line: its port, and the
// address of the first site's control connection (never the address the reply names, so that a
// first site cannot send the second one to a third host). Nullopt when the line has no "(" or no
// ")", or its port is not in 1-65535.
//   "227 Entering Passive Mode (10,0,0,1,4,1)" with peer 127.0.0.1 -> "127,0,0,1,4,1"
std::optional<std::string> SitePortArgument(std::string_view pasvLine,
                                            const sockaddr_in& firstPeer);

// The port of the first site's 227 line (h1,h2,h3,h4,p1,p2 between "(" and ")") or 229 line
// ("(|||port|)"); nullopt without one in 1-65535.
std::optional<int> SitePassivePort(std::string_view pasvLine);
std::optional<int> SiteExtendedPassivePort(std::string_view epsvLine);

// The argument of "EPRT" for the second site when the first is reached over IPv6, from the first
// site's 229 line: the first site's control-connection address with the port of its
// "(|||port|)". Nullopt when the line has no such form or its port is not in 1-65535.
//   "229 Entering Extended Passive Mode (|||6446|)" with peer ::1 -> "|2|::1|6446|"
std::optional<std::string> SiteExtendedPortArgument(std::string_view epsvLine,
                                                    const SocketAddress& firstPeer);

}  // namespace velkor::detail
