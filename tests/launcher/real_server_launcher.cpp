// Starts one real FTP server for tests written in other languages (the Python package's):
// prints one line of JSON with how to reach it, serves until its standard input closes, then
// stops the server by PID.
//
//   velkorftp_real_server vsftpd|proftpd|pureftpd
//   {"server": "vsftpd", "host": "127.0.0.1", "port": 40123, "user": "ftptest",
//    "password": "...", "root": "/tmp/...", "ca_file": "/tmp/..."}
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "support/real_servers.h"
#include "support/test_pki.h"

namespace {

std::string Json(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + '"';
}

}  // namespace

int main(int argc, char** argv) {
  using velkor::test::ServerKind;
  if (argc != 2) {
    std::fputs("usage: velkorftp_real_server vsftpd|proftpd|pureftpd\n", stderr);
    return 2;
  }
  const std::string_view wanted = argv[1];
  try {
    for (ServerKind kind : velkor::test::kAllServerKinds) {
      if (wanted != velkor::test::ServerName(kind)) continue;
      auto server = velkor::test::RealServer::Start(kind);
      const std::string line =
          "{\"server\": " + Json(server->name()) + ", \"host\": " + Json(server->host()) +
          ", \"port\": " + std::to_string(server->port()) + ", \"user\": " +
          Json(server->user()) + ", \"password\": " + Json(server->password()) +
          ", \"root\": " + Json(server->root()) +
          ", \"ca_file\": " + Json(velkor::test::GetTestPki().caFile) + "}\n";
      std::fputs(line.c_str(), stdout);
      std::fflush(stdout);
      char buffer[256];
      while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
      }
      return 0;  // the server stops with `server`
    }
    std::fprintf(stderr, "velkorftp_real_server: unknown server %s\n", argv[1]);
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "velkorftp_real_server: %s\n", e.what());
    return 1;
  }
}
