// Addresses of either family: IPv4 and IPv6 literals, name resolution, and the value type that
// carries an address and port through the socket calls.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::detail {

// An IPv4 or IPv6 address with its port, or no address at all (family AF_UNSPEC).
class SocketAddress {
 public:
  SocketAddress() = default;
  explicit SocketAddress(const sockaddr_in& ipv4);
  explicit SocketAddress(const sockaddr_in6& ipv6);
  // From a record that getaddrinfo, accept or getsockname filled; no address for other families.
  static SocketAddress FromRaw(const sockaddr* raw, socklen_t size);

  int family() const { return storage_.ss_family; }
  bool IsIPv4() const { return family() == AF_INET; }
  bool IsIPv6() const { return family() == AF_INET6; }
  bool empty() const { return !IsIPv4() && !IsIPv6(); }

  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage_); }
  socklen_t size() const;

  int port() const;  // host order; 0 without an address
  void SetPort(int port);
  SocketAddress WithPort(int port) const;

  // "10.0.0.5", "::1", "fd00::2": the address without port, brackets or zone.
  std::string Text() const;
  // Same address (the port does not count); an IPv4-mapped IPv6 address equals its IPv4 one.
  bool SameHost(const SocketAddress& other) const;
  // The IPv4 record (also of an IPv4-mapped IPv6 address); nullopt otherwise.
  std::optional<sockaddr_in> ToIPv4() const;

 private:
  sockaddr_storage storage_{};
};

// "::1", "[::1]", "fd00::2", "fe80::1%lo": an IPv6 literal, with or without brackets. Nullopt
// for anything else (names, IPv4 texts, "[::1]:21").
std::optional<SocketAddress> ParseIPv6(std::string_view text, int port);
// A literal of either family: a dotted IPv4 text exactly as ParseIPv4 reads it, else an IPv6
// literal.
std::optional<SocketAddress> ParseAddress(std::string_view text, int port);

// Every address a host text stands for, in the order to try them. An IPv6 literal gives itself.
// A name resolves with getaddrinfo to all its IPv4 and IPv6 addresses: the IPv4 ones first (a
// name that worked over IPv4 goes on doing so, byte for byte), then the IPv6 ones, each family
// in the resolver's order. Empty when nothing resolves.
std::vector<SocketAddress> ResolveAll(const std::string& host, int port);

// The lookup ResolveAll uses for names: the addresses (any port) in the resolver's order. Tests
// set their own so that a name can stand for ::1 alone, or for both loopbacks, on a machine
// whose hosts file has no such name; an empty function restores getaddrinfo.
using NameLookup = std::function<std::vector<SocketAddress>(const std::string& name)>;
void SetNameLookupForTesting(NameLookup lookup);

// The socket's own address and its peer's, in either family.
std::optional<SocketAddress> LocalSocketAddress(int fd);
std::optional<SocketAddress> PeerSocketAddress(int fd);

}  // namespace velkor::detail
