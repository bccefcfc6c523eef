// Starts one real FTP server or HTTP proxy for tests written in other languages (the Python
// package's): prints one line of JSON with how to reach it, serves until its standard input
// closes, then stops it by PID.
//
//   velkorftp_real_server vsftpd|proftpd|pureftpd [--ipv6] [--implicit-tls]
//   {"server": "vsftpd", "host": "127.0.0.1", "port": 40123, "user": "ftptest",
//    "password": "...", "root": "/tmp/...", "ca_file": "/tmp/..."}
//   velkorftp_real_server squid [--ipv6]
//   {"server": "squid", "host": "::1", "port": 40124}
//
// --ipv6: listen on ::1 instead of 127.0.0.1 (vsftpd, proftpd, squid). --implicit-tls: vsftpd
// with TLS from the first byte (implicit_ssl=YES), plain logins and data refused.
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>

#include "support/real_servers.h"
#include "support/test_pki.h"

namespace {

constexpr char kUsage[] =
    "usage: velkorftp_real_server vsftpd|proftpd|pureftpd [--ipv6] [--implicit-tls]\n"
    "       velkorftp_real_server squid [--ipv6]\n";

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

// Holds until the test closes our standard input.
void ServeUntilInputCloses(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  using velkor::test::ServerKind;
  if (argc < 2) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const std::string_view wanted = argv[1];
  velkor::test::ServerOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--ipv6") {
      options.address = "::1";
    } else if (flag == "--implicit-tls" && wanted == "vsftpd") {
      options.implicitTls = true;
      options.requireTls = true;
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  try {
    if (wanted == "squid") {
      auto proxy = velkor::test::RealProxy::Start(velkor::test::ProxyKind::kSquid, options.address);
      ServeUntilInputCloses("{\"server\": \"squid\", \"host\": " + Json(proxy->host()) +
                            ", \"port\": " + std::to_string(proxy->port()) + "}\n");
      return 0;  // the proxy stops with `proxy`
    }
    for (ServerKind kind : velkor::test::kAllServerKinds) {
      if (wanted != velkor::test::ServerName(kind)) continue;
      auto server = velkor::test::RealServer::Start(kind, options);
      ServeUntilInputCloses(
          "{\"server\": " + Json(server->name()) + ", \"host\": " + Json(server->host()) +
          ", \"port\": " + std::to_string(server->port()) + ", \"user\": " +
          Json(server->user()) + ", \"password\": " + Json(server->password()) +
          ", \"root\": " + Json(server->root()) +
          ", \"ca_file\": " + Json(velkor::test::GetTestPki().caFile) + "}\n");
      return 0;  // the server stops with `server`
    }
    std::fprintf(stderr, "velkorftp_real_server: unknown server %s\n", argv[1]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkorftp_real_server: %s\n", e.what());
    return 1;
  }
}
