// Proxy benchmark: DIRIRProxy against Debian's curl --proxy, both fetching the same file from a
// local vsftpd through one local squid, in the same run.
//
// Every download runs in a process of its own (this binary in its child role, or curl), so that
// wall time and peak RSS (ru_maxrss from wait4) are measured the same way for both. DIRIRProxy
// sends two requests (its folder's page first, then the file), curl one. The clients
// alternate (A B A B ...); medians over the rounds are printed with the ratio DIRIRProxy/curl.
// Every download is compared byte for byte with the source.
//
//   proxy_bench [--size-mib N] [--rounds N]      (defaults: 256 MiB, 5 rounds; run as root)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <velkorftp/velkorftp.h>

#include "bench_process.h"
#include "support/real_servers.h"

namespace velkor::bench {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr char kChildFlag[] = "--child";
constexpr char kFileName[] = "big.bin";
constexpr int kTimeOutSeconds = 60;
constexpr auto kDownloadBound = std::chrono::minutes(10);

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// argv: --child proxyPort target destination
int RunProxyChild(int argc, char** argv) {
  if (argc != 5) return 200;
  ComPtr<IVKFTPProxy> proxy;
  if (CreateInstance(CLSID_DIRIRProxy, IID_IVKFTPProxy, proxy.put_void()) != S_OK) return 201;
  const Bstr proxyHost(u"127.0.0.1");
  proxy->put_ProxyHost(proxyHost.get());
  proxy->put_ProxyPort(std::atoi(argv[2]));
  proxy->put_TimeOut(kTimeOutSeconds);
  const Bstr local(Widen(argv[4]));
  proxy->put_LocalPath(local.get());
  const char* password = std::getenv("VELKOR_BENCH_PASSWORD");
  const Bstr target(Widen(argv[3]));
  const Bstr user(u"ftptest");
  const Bstr pass(Widen(password != nullptr ? password : ""));
  int rc = -1;
  const auto start = Clock::now();
  // Login to a file: the probe of its folder, then the file itself into LocalPath.
  proxy->Login(target.get(), user.get(), pass.get(), &rc);
  // Both requests and the body, for the parent (curl reports its own with -w).
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  if (rc != 0) std::fprintf(stderr, "DIRIRProxy Login: %d\n", rc);
  return rc == 0 ? 0 : 202;
}

void MakeFile(const std::string& path, std::uint64_t size, const test::RealServer& server) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("create " + path + ": " + std::strerror(errno));
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::uint64_t done = 0; done < size; done += kMiB) {
    for (std::uint64_t& word : block) {
      x ^= x >> 12;
      x ^= x << 25;
      x ^= x >> 27;
      word = x * 0x2545F4914F6CDD1Dull;
    }
    const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(kMiB, size - done));
    if (::write(fd, block.data(), chunk) != static_cast<ssize_t>(chunk)) {
      ::close(fd);
      throw std::runtime_error("write " + path + ": " + std::strerror(errno));
    }
  }
  ::close(fd);
  struct stat root {};
  if (::stat(server.root().c_str(), &root) != 0 || ::chown(path.c_str(), root.st_uid, root.st_gid) != 0) {
    throw std::runtime_error("chown " + path + ": " + std::strerror(errno));
  }
}

bool SameBytes(const std::string& a, const std::string& b) {
  const int fa = ::open(a.c_str(), O_RDONLY), fb = ::open(b.c_str(), O_RDONLY);
  bool same = fa >= 0 && fb >= 0;
  std::vector<char> ba(4 * kMiB), bb(4 * kMiB);
  while (same) {
    const ssize_t na = ::read(fa, ba.data(), ba.size());
    ssize_t nb = 0;
    while (nb < na) {
      const ssize_t n = ::read(fb, bb.data() + nb, static_cast<std::size_t>(na - nb));
      if (n <= 0) break;
      nb += n;
    }
    if (na < 0 || nb != na || std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
      same = false;
    }
    if (na == 0) break;
  }
  if (same) {
    char extra;
    same = ::read(fb, &extra, 1) == 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return same;
}

int Main(int argc, char** argv) {
  std::uint64_t sizeMiB = 256;
  int rounds = 5;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--size-mib") == 0) sizeMiB = std::strtoull(argv[i + 1], nullptr, 10);
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::atoi(argv[i + 1]);
  }
  test::ServerOptions options;
  options.tls = false;
  auto server = test::RealServer::Start(test::ServerKind::kVsftpd, options);
  auto squid = test::RealProxy::Start(test::ProxyKind::kSquid);
  ::setenv("VELKOR_BENCH_PASSWORD", server->password().c_str(), 1);
  const std::string source = server->root() + "/" + kFileName;
  MakeFile(source, sizeMiB * kMiB, *server);
  char sinkTemplate[] = "/dev/shm/velkorftp-proxybench-XXXXXX";
  if (::mkdtemp(sinkTemplate) == nullptr) throw std::runtime_error("mkdtemp in /dev/shm");
  const std::string sink = std::string(sinkTemplate) + "/" + kFileName;
  const std::string hostPort = server->host() + ":" + std::to_string(server->port());
  const std::string port = std::to_string(squid->port());
  // The probe file lands in the sink's folder too.
  ::setenv("TMPDIR", sinkTemplate, 1);

  std::printf("proxy download: %llu MiB from vsftpd through squid 127.0.0.1:%s, %d rounds, "
              "whole process, medians; ratio = DIRIRProxy/curl\n",
              static_cast<unsigned long long>(sizeMiB), port.c_str(), rounds);
  struct Client {
    const char* name;
    std::vector<std::string> args;
    bool self;
    std::vector<double> mbps;
    std::vector<double> transferMbps;
    long rssKiB = 0;
  };
  std::vector<Client> clients = {
      {"DIRIRProxy", {argv[0], kChildFlag, port, hostPort + "/" + kFileName, sink}, true, {}, {}},
      {"curl --proxy",
       {"curl", "-s", "-S", "--fail", "-w", "%{time_pretransfer} %{time_total}\n", "-o", sink, "--proxy", "http://127.0.0.1:" + port,
        "ftp://ftptest:" + server->password() + "@" + hostPort + "/" + kFileName},
       false, {}, {}},
  };
  int failures = 0;
  for (int round = 0; round < rounds; ++round) {
    for (Client& c : clients) {
      std::filesystem::remove(sink);
      const Measured m = RunProcess(c.args, c.self, kDownloadBound);
      const bool same = m.ok && SameBytes(sink, source);
      if (!m.ok || !same) {
        ++failures;
        std::printf("  %-12s round %d FAILED: %s\n", c.name, round + 1,
                    m.ok ? "bytes differ" : m.failure.c_str());
        continue;
      }
      c.mbps.push_back(static_cast<double>(sizeMiB * kMiB) / 1e6 / m.seconds);
      if (m.transferSeconds > 0) {
        c.transferMbps.push_back(static_cast<double>(sizeMiB * kMiB) / 1e6 / m.transferSeconds);
      }
      c.rssKiB = std::max(c.rssKiB, m.maxRssKiB);
    }
  }
  std::filesystem::remove_all(sinkTemplate);
  for (const Client& c : clients) {
    std::printf("  %-12s whole process %8.1f MB/s   requests and body %8.1f MB/s   peak RSS %6ld KiB\n",
                c.name, Median(c.mbps), Median(c.transferMbps), c.rssKiB);
  }
  auto ratio = [&clients](std::vector<double> Client::*field) {
    const double base = Median(clients[1].*field);
    return base > 0 ? Median(clients[0].*field) / base : 0.0;
  };
  const double whole = ratio(&Client::mbps);
  std::printf("  ratio DIRIRProxy/curl: whole process %.2f, requests and body %.2f  "
              "(target >= 1.00 whole process: %s)\n",
              whole, ratio(&Client::transferMbps), whole >= 1.0 ? "met" : "missed");
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], velkor::bench::kChildFlag) == 0) {
    return velkor::bench::RunProxyChild(argc, argv);
  }
  try {
    return velkor::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "proxy_bench: %s\n", e.what());
    return 1;
  }
}
