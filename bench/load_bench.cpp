// Load benchmark: many DIRIR instances at once (one per thread) against one local vsftpd, plain
// and "AUTH TLS", each running upload / download / delete cycles with every byte compared; then
// the same cycles by as many concurrent curl workers (one curl process per upload, one per
// download with the delete as its post-quote), for the ratio. Prints cycles/s, failures, bytes
// compared, peak RSS and descriptors.
//
// Then 16 DIRIRProxy instances at once through squid in front of the same vsftpd, each Login
// downloading a file of its own into a new local file, every byte compared. Then 8
// DIRIRSiteToSite instances at once over two vsftpd and two proftpd in all four pairings, each
// sending 50 files of 1 MiB and a few bytes from its first server to its second, every copy
// compared; once on 127.0.0.1 and once on ::1. A count of 0 leaves that part out.
//
//   load_bench [--threads N] [--cycles N] [--size-kib N] [--no-curl]
//              [--proxy-threads N] [--proxy-cycles N]
//              [--pairs N] [--pair-cycles N] [--pair-size-kib N]
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"
#include "support/load_run.h"
#include "support/real_servers.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::bench {
namespace {

namespace fs = std::filesystem;
using test::LoadOptions;
using test::LoadResult;

struct CurlResult {
  int cyclesDone = 0;
  int failures = 0;
  double seconds = 0;
};

// The same cycles with curl; the password reaches curl through a netrc file, not its arguments.
CurlResult RunCurlLoad(const test::RealServer& server, const LoadOptions& options) {
  std::string templ = (fs::temp_directory_path() / "velkorftp-curl-load-XXXXXX").string();
  if (::mkdtemp(templ.data()) == nullptr) return {0, 1, 0};
  const std::string folder = templ;
  const std::string netrc = folder + "/netrc";
  test::WriteFileBytes(netrc, "machine " + server.host() + " login " + server.user() +
                                  " password " + server.password() + "\n");
  ::chmod(netrc.c_str(), 0600);
  const std::string base = "ftp://" + server.host() + ":" + std::to_string(server.port()) + "/";
  std::vector<std::string> common{"curl", "-s", "-S", "--netrc-file", netrc};
  if (options.secureFtp == 2) {
    common.insert(common.end(), {"--ssl-reqd", "--cacert", test::GetTestPki().caFile});
  }
  std::atomic<int> done{0}, failures{0};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> workers;
  for (int index = 0; index < options.threads; ++index) {
    workers.emplace_back([&, index] {
      for (int cycle = 0; cycle < options.cycles; ++cycle) {
        const std::string name = "curl-" + std::to_string(index) + "-" + std::to_string(cycle);
        const std::string up = folder + "/" + name, down = folder + "/down-" + name;
        const std::string content =
            test::PatternBytes(options.fileBytes + static_cast<std::size_t>(cycle * 7 + index),
                               static_cast<unsigned>(index * 1000 + cycle));
        test::WriteFileBytes(up, content);
        std::vector<std::string> upload = common, download = common;
        upload.insert(upload.end(), {"-T", up, base + name});
        download.insert(download.end(), {"-o", down, "-Q", "-DELE " + name, base + name});
        if (test::RunCommand(upload).exitCode == 0 && test::RunCommand(download).exitCode == 0 &&
            test::ReadFileBytes(down) == content) {
          ++done;
        } else {
          ++failures;
        }
        ::unlink(up.c_str());
        ::unlink(down.c_str());
      }
    });
  }
  for (std::thread& t : workers) t.join();
  CurlResult r{done, failures,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count()};
  std::error_code ignored;
  fs::remove_all(folder, ignored);
  return r;
}

// The site-to-site part on servers of its own listening on `address` (127.0.0.1: PASV / PORT;
// ::1: EPSV / EPRT); its failures (a descriptor left open counts).
int RunPairs(const LoadOptions& options, const std::string& address) {
  test::ServerOptions serverOptions;
  serverOptions.address = address;
  auto proftpd0 = test::RealServer::Start(test::ServerKind::kProftpd, serverOptions);
  auto proftpd1 = test::RealServer::Start(test::ServerKind::kProftpd, serverOptions);
  serverOptions.extra = {"max_clients=0", "max_per_ip=0"};
  auto vsftpd0 = test::RealServer::Start(test::ServerKind::kVsftpd, serverOptions);
  auto vsftpd1 = test::RealServer::Start(test::ServerKind::kVsftpd, serverOptions);
  const std::vector<test::SitePair> pairs = {{vsftpd0.get(), vsftpd1.get()},
                                             {proftpd0.get(), vsftpd0.get()},
                                             {vsftpd1.get(), proftpd0.get()},
                                             {proftpd1.get(), proftpd0.get()}};
  const LoadResult r = test::RunSiteToSiteLoad(pairs, options);
  std::printf("DIRIRSiteToSite %s\n",
              test::Describe("site-to-site on " + address, options, r).c_str());
  for (const std::string& text : r.failureTexts) std::printf("  %s\n", text.c_str());
  std::fflush(stdout);
  return r.failures + (r.descriptorsAfter != r.descriptorsBefore ? 1 : 0);
}

int Run(int argc, char** argv) {
  LoadOptions options{.threads = 64, .cycles = 50};
  bool curl = true;
  LoadOptions proxyOptions{.threads = 16, .cycles = 50};
  LoadOptions pairOptions{.threads = 8, .cycles = 50, .fileBytes = std::size_t{1} << 20};
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--threads" && hasValue) {
      options.threads = std::atoi(argv[++i]);
    } else if (arg == "--cycles" && hasValue) {
      options.cycles = std::atoi(argv[++i]);
    } else if (arg == "--size-kib" && hasValue) {
      options.fileBytes = static_cast<std::size_t>(std::atoi(argv[++i])) * 1024;
    } else if (arg == "--proxy-threads" && hasValue) {
      proxyOptions.threads = std::atoi(argv[++i]);
    } else if (arg == "--proxy-cycles" && hasValue) {
      proxyOptions.cycles = std::atoi(argv[++i]);
    } else if (arg == "--pairs" && hasValue) {
      pairOptions.threads = std::atoi(argv[++i]);
    } else if (arg == "--pair-cycles" && hasValue) {
      pairOptions.cycles = std::atoi(argv[++i]);
    } else if (arg == "--pair-size-kib" && hasValue) {
      pairOptions.fileBytes = static_cast<std::size_t>(std::atoi(argv[++i])) * 1024;
    } else if (arg == "--no-curl") {
      curl = false;
    } else {
      std::fprintf(stderr,
                   "usage: load_bench [--threads N] [--cycles N] [--size-kib N] [--no-curl]\n"
                   "                  [--proxy-threads N] [--proxy-cycles N]\n"
                   "                  [--pairs N] [--pair-cycles N] [--pair-size-kib N]\n");
      return 2;
    }
  }
  // Every client is a session of the server at once: the server must not turn any away.
  test::ServerOptions serverOptions;
  serverOptions.extra = {"max_clients=0", "max_per_ip=0"};
  auto server = test::RealServer::Start(test::ServerKind::kVsftpd, serverOptions);
  int failed = 0;
  for (int secureFtp : {0, 2}) {
    if (options.threads <= 0 || options.cycles <= 0) break;
    options.secureFtp = secureFtp;
    const LoadResult r = test::RunLoad(*server, options);
    std::printf("DIRIR %s\n", test::Describe(options, r).c_str());
    for (const std::string& text : r.failureTexts) std::printf("  %s\n", text.c_str());
    failed += r.failures + (r.descriptorsAfter != r.descriptorsBefore ? 1 : 0);
    if (curl) {
      const CurlResult c = RunCurlLoad(*server, options);
      std::printf("curl  %s: %d cycles done in %.2f s (%.1f cycles/s), %d failures; "
                  "DIRIR/curl cycles/s: %.2f\n",
                  secureFtp == 2 ? "AUTH TLS" : "plain", c.cyclesDone, c.seconds,
                  c.seconds > 0 ? c.cyclesDone / c.seconds : 0.0, c.failures,
                  c.cyclesDone > 0 && c.seconds > 0
                      ? r.CyclesPerSecond() / (c.cyclesDone / c.seconds)
                      : 0.0);
    }
    std::fflush(stdout);
  }
  if (proxyOptions.threads > 0 && proxyOptions.cycles > 0) {
    proxyOptions.fileBytes = options.fileBytes;
    auto squid = test::RealProxy::Start(test::ProxyKind::kSquid);
    const LoadResult r = test::RunProxyLoad(*squid, *server, proxyOptions);
    std::printf("DIRIRProxy %s\n", test::Describe("squid", proxyOptions, r).c_str());
    for (const std::string& text : r.failureTexts) std::printf("  %s\n", text.c_str());
    failed += r.failures + (r.descriptorsAfter != r.descriptorsBefore ? 1 : 0);
  }
  if (pairOptions.threads > 0 && pairOptions.cycles > 0) {
    for (const char* address : {"127.0.0.1", "::1"}) failed += RunPairs(pairOptions, address);
  }
  return failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  try {
    return velkor::bench::Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "load_bench: %s\n", e.what());
    return 1;
  }
}
