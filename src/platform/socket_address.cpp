/*
 * Holds an IPv4 or IPv6 address with its port in one type that the socket calls can use directly,
 * and turns text and host names into such addresses. The family field in storage_ decides which
 * record the bytes are read as; with neither family, size and port are 0. ParseAddress takes
 * numeric text only, while ResolveAll sends whatever is not an IPv6 literal through LookUpName,
 * which uses the installed lookup when there is one and getaddrinfo otherwise.
 */
#include "platform/socket_address.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "platform/socket.h"

namespace velkor::detail {

SocketAddress::SocketAddress(const sockaddr_in& ipv4) {
  std::memcpy(&storage_, &ipv4, sizeof ipv4);
  storage_.ss_family = AF_INET;
}

SocketAddress::SocketAddress(const sockaddr_in6& ipv6) {
  std::memcpy(&storage_, &ipv6, sizeof ipv6);
  storage_.ss_family = AF_INET6;
}

// Copies only when `size` covers the whole record of its family; a shorter one, another family or
// null gives an empty address.
SocketAddress SocketAddress::FromRaw(const sockaddr* raw, socklen_t size) {
  if (raw == nullptr) return {};
  if (raw->sa_family == AF_INET && size >= static_cast<socklen_t>(sizeof(sockaddr_in))) {
    sockaddr_in a{};
    std::memcpy(&a, raw, sizeof a);
    return SocketAddress(a);
  }
  if (raw->sa_family == AF_INET6 && size >= static_cast<socklen_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 a{};
    std::memcpy(&a, raw, sizeof a);
    return SocketAddress(a);
  }
  return {};
}

socklen_t SocketAddress::size() const {
  if (IsIPv4()) return sizeof(sockaddr_in);
  if (IsIPv6()) return sizeof(sockaddr_in6);
  return 0;
}

int SocketAddress::port() const {
  if (IsIPv4()) return ntohs(reinterpret_cast<const sockaddr_in*>(&storage_)->sin_port);
  if (IsIPv6()) return ntohs(reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_port);
  return 0;
}

void SocketAddress::SetPort(int port) {
  // Kept in network order, as the socket calls expect; an address of neither family is left
  // unchanged.
  const auto wire = htons(static_cast<uint16_t>(port));
  if (IsIPv4()) reinterpret_cast<sockaddr_in*>(&storage_)->sin_port = wire;
  if (IsIPv6()) reinterpret_cast<sockaddr_in6*>(&storage_)->sin6_port = wire;
}

SocketAddress SocketAddress::WithPort(int port) const {
  SocketAddress copy = *this;
  copy.SetPort(port);
  return copy;
}

// Gives empty text for an empty address. The zone of an IPv6 address is left out: "fe80::1%eth0"
// reads "fe80::1".
std::string SocketAddress::Text() const {
  char text[INET6_ADDRSTRLEN] = {};
  if (IsIPv4()) {
    ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&storage_)->sin_addr, text,
                sizeof text);
  } else if (IsIPv6()) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&storage_)->sin6_addr, text,
                sizeof text);
  }
  return text;
}

std::optional<sockaddr_in> SocketAddress::ToIPv4() const {
  if (IsIPv4()) return *reinterpret_cast<const sockaddr_in*>(&storage_);
  if (!IsIPv6()) return std::nullopt;
  const auto& six = *reinterpret_cast<const sockaddr_in6*>(&storage_);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return std::nullopt;
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = six.sin6_port;
  // In a mapped address, ::ffff:a.b.c.d, the last four of the sixteen bytes are the IPv4 address.
  // They are already in network order, as the port is, so nothing is swapped.
  std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, 4);
  return four;
}

// Ports are not compared. An IPv4 address and its mapped IPv6 form count as one host; an IPv4 and
// a true IPv6 address do not, nor do two empty ones.
bool SocketAddress::SameHost(const SocketAddress& other) const {
  const std::optional<sockaddr_in> mine = ToIPv4();
  const std::optional<sockaddr_in> theirs = other.ToIPv4();
  if (mine || theirs) {
    return mine && theirs && mine->sin_addr.s_addr == theirs->sin_addr.s_addr;
  }
  if (!IsIPv6() || !other.IsIPv6()) return false;
  const auto& a = *reinterpret_cast<const sockaddr_in6*>(&storage_);
  const auto& b = *reinterpret_cast<const sockaddr_in6*>(&other.storage_);
  // The same link-local address on two interfaces means two hosts, so the scope has to agree as
  // well.
  return std::memcmp(&a.sin6_addr, &b.sin6_addr, sizeof a.sin6_addr) == 0 &&
         a.sin6_scope_id == b.sin6_scope_id;
}

namespace {

// The addresses getaddrinfo gives for `text` with these hints, in its order.
std::vector<SocketAddress> Lookup(const std::string& text, int family, int flags) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = flags;
  addrinfo* found = nullptr;
  std::vector<SocketAddress> addresses;
  // A failed lookup gives an empty list, the same as a name without usable addresses; the reason
  // is not passed on.
  if (::getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return addresses;
  for (const addrinfo* at = found; at != nullptr; at = at->ai_next) {
    SocketAddress a = SocketAddress::FromRaw(at->ai_addr, at->ai_addrlen);
    if (!a.empty()) addresses.push_back(a);
  }
  ::freeaddrinfo(found);
  return addresses;
}

std::mutex& LookupMutex() {
  static std::mutex mutex;
  return mutex;
}

// Shared by all threads: hold LookupMutex while reading or replacing it.
NameLookup& InstalledLookup() {
  static NameLookup lookup;
  return lookup;
}

std::vector<SocketAddress> LookUpName(const std::string& name) {
  NameLookup lookup;
  {
    // The lookup is copied under the lock but called outside it, so a slow one neither holds up
    // other threads nor blocks SetNameLookupForTesting.
    std::lock_guard lock(LookupMutex());
    lookup = InstalledLookup();
  }
  return lookup ? lookup(name) : Lookup(name, AF_UNSPEC, 0);
}

}  // namespace

std::optional<SocketAddress> ParseIPv6(std::string_view text, int port) {
  // Takes the bracketed form too: "[::1]" is read as "::1".
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    text = text.substr(1, text.size() - 2);
  }
  // Only a literal: without a colon it is a name or an IPv4 text, and nothing is looked up.
  if (text.find(':') == std::string_view::npos) return std::nullopt;
  // getaddrinfo rather than inet_pton: it also reads a zone ("fe80::1%eth0").
  std::vector<SocketAddress> found = Lookup(std::string(text), AF_INET6, AI_NUMERICHOST);
  if (found.empty()) return std::nullopt;
  return found.front().WithPort(port);
}

std::optional<SocketAddress> ParseAddress(std::string_view text, int port) {
  if (std::optional<sockaddr_in> four = ParseIPv4(text, port)) return SocketAddress(*four);
  return ParseIPv6(text, port);
}

std::vector<SocketAddress> ResolveAll(const std::string& host, int port) {
  if (std::optional<SocketAddress> literal = ParseIPv6(host, port)) return {*literal};
  std::vector<SocketAddress> found = LookUpName(host);
  // Puts IPv4 first for callers that try the list in order; the stable form keeps the lookup's
  // order within each family. With IPv6 address A and IPv4 address B, a result of A, B, A ends up
  // as B, A.
  std::stable_partition(found.begin(), found.end(),
                        [](const SocketAddress& a) { return a.IsIPv4(); });
  // getaddrinfo gives each address once per socket type asked for; one stream each is enough.
  std::vector<SocketAddress> addresses;
  for (const SocketAddress& a : found) {
    SocketAddress withPort = a.WithPort(port);
    const bool seen = std::any_of(addresses.begin(), addresses.end(), [&](const SocketAddress& b) {
      // The family is compared too because SameHost equates an IPv4 address with its mapped IPv6
      // form, and the two need sockets of different families.
      return b.family() == withPort.family() && b.SameHost(withPort);
    });
    if (!seen) addresses.push_back(withPort);
  }
  return addresses;
}

// Passing an empty lookup brings getaddrinfo back.
void SetNameLookupForTesting(NameLookup lookup) {
  std::lock_guard lock(LookupMutex());
  InstalledLookup() = std::move(lookup);
}

std::optional<SocketAddress> LocalSocketAddress(int fd) {
  // Has room for either family, unlike the record in LocalAddress, which takes IPv4 only.
  sockaddr_storage raw{};
  socklen_t len = sizeof raw;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&raw), &len) != 0) return std::nullopt;
  SocketAddress a = SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&raw), len);
  if (a.empty()) return std::nullopt;
  return a;
}

std::optional<SocketAddress> PeerSocketAddress(int fd) {
  sockaddr_storage raw{};
  socklen_t len = sizeof raw;
  // Fails when the socket is not connected, so the caller gets nullopt.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&raw), &len) != 0) return std::nullopt;
  SocketAddress a = SocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&raw), len);
  if (a.empty()) return std::nullopt;
  return a;
}

}  // namespace velkor::detail
