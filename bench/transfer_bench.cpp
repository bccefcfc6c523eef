// Transfer benchmark: DIRIR against Debian's curl on one local vsftpd (TLS offered, session reuse
// required by default), downloads and uploads of the same file, plain and secure, passive mode.
//
// One DIRIR client per group transfers with an event sink connected (it counts the progress
// reports): its ratio to the same client without one is the cost of listening.
//
// Every transfer runs in a process of its own (this binary in its child role, or curl), so that
// wall time, CPU time and peak RSS (ru_maxrss from wait4) are measured the same way for both.
// Clients alternate inside each round (A B C A B C ...); the medians over the rounds are printed
// with the ratio DIRIR/curl and the targets.
//
//   transfer_bench [--size-mib N] [--rounds N] [--quick] [--folder DIR] [--null-sink]
//                  [--only TEXT]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <velkorftp/velkorftp.h>

#include "bench_process.h"
#include "support/real_servers.h"
#include "support/test_pki.h"

namespace velkor::bench {
namespace {

constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kSmallSize = kMiB;  // the RSS comparison file
constexpr int kTimeOutSeconds = 60;         // DIRIR's per-wait bound in the child
constexpr auto kTransferBound = std::chrono::minutes(10);
constexpr char kChildFlag[] = "--child";
constexpr char kBigName[] = "big.bin";
constexpr char kSmallName[] = "small.bin";
constexpr char kUpName[] = "up.bin";

// Exit codes of the child role, above curl's range of interest.
constexpr int kChildBadArgs = 200;
constexpr int kChildNoInstance = 201;
constexpr int kChildLoginFailed = 202;
constexpr int kChildTransferFailed = 203;

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// ---- child role: one DIRIR session, one transfer ----------------------------------------------

// The login password reaches the children outside their command lines, which every local user
// can read: the DIRIR child takes it from this variable, curl from a netrc file.
constexpr char kPasswordVariable[] = "VELKORFTP_BENCH_PASSWORD";

// argv: --child down|up secureFtp packetSize port user remote local sink(0|1)
int RunDirirChild(int argc, char** argv) {
  const char* secret = std::getenv(kPasswordVariable);
  if (argc != 10 || secret == nullptr) return kChildBadArgs;
  const std::string direction = argv[2];
  const int secureFtp = std::atoi(argv[3]);
  const int packetSize = std::atoi(argv[4]);
  const int port = std::atoi(argv[5]);
  const Bstr user(Widen(argv[6]));
  const Bstr password(Widen(secret));
  const Bstr remote(Widen(argv[7]));
  const Bstr local(Widen(argv[8]));
  const bool listen = std::strcmp(argv[9], "1") == 0;

  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK || !ftp) {
    return kChildNoInstance;
  }
  ftp->put_ClientPort(port);
  ftp->put_SecureFTP(secureFtp);
  ftp->put_Mode(1);
  ftp->put_TimeOut(kTimeOutSeconds);
  ftp->put_PacketSize(packetSize);
  // A host's sink as a progress bar would have it: every report taken, none cancels.
  long reports = 0;
  ComPtr<EventSink> sink =
      EventSink::Make({.progress = [&reports](std::u16string_view, double, double) {
        ++reports;
        return false;
      }});
  EventConnection events;
  if (listen && (!sink || FAILED(events.Connect(ftp.get(), sink.get())))) return kChildNoInstance;
  auto lastReply = [&ftp] {
    Bstr reply;
    ftp->get_FTPServerResponse(reply.put());
    return Narrow(reply.View());
  };
  int rc = -1;
  const Bstr host(u"127.0.0.1");
  ftp->Login(host.get(), user.get(), password.get(), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR Login: %d (%s)\n", rc, lastReply().c_str());
    return kChildLoginFailed;
  }
  rc = -1;
  const auto start = Clock::now();
  if (direction == "down") {
    ftp->DownloadFile(remote.get(), local.get(), &rc);
  } else {
    ftp->UploadFile(local.get(), remote.get(), &rc);
  }
  // The transfer phase (TYPE, PASV, the command, the data, the final reply), for the parent.
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR %s: %d (%s)\n", direction.c_str(), rc, lastReply().c_str());
    return kChildTransferFailed;
  }
  if (listen && reports < 2) {
    std::fprintf(stderr, "DIRIR %s: %ld progress reports\n", direction.c_str(), reports);
    return kChildTransferFailed;
  }
  int logoutRc = -1;
  ftp->Logout(&logoutRc);
  return 0;
}

// ---- files -------------------------------------------------------------------------------------

// Pseudo-random bytes (xorshift64*), written for real: a sparse file would be read from the
// zero page and flatter both clients.
void MakeFile(const std::string& path, std::uint64_t size, std::uint64_t seed, uid_t uid,
              gid_t gid) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("create " + path + ": " + std::strerror(errno));
  std::vector<std::uint64_t> block(kMiB / sizeof(std::uint64_t));
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::uint64_t done = 0; done < size;) {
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
    done += chunk;
  }
  ::close(fd);
  if (::chown(path.c_str(), uid, gid) != 0) {
    throw std::runtime_error("chown " + path + ": " + std::strerror(errno));
  }
}

// Empty when `path` holds exactly the bytes of `reference`, else what differs.
std::string CompareFiles(const std::string& path, const std::string& reference) {
  struct stat a{}, b{};
  if (::stat(path.c_str(), &a) != 0) return path + " missing";
  if (::stat(reference.c_str(), &b) != 0) return reference + " missing";
  if (a.st_size != b.st_size) {
    return "size " + std::to_string(a.st_size) + " instead of " + std::to_string(b.st_size);
  }
  const int fa = ::open(path.c_str(), O_RDONLY);
  const int fb = ::open(reference.c_str(), O_RDONLY);
  std::string result;
  std::vector<char> ba(4 * kMiB), bb(4 * kMiB);
  for (off_t offset = 0; result.empty() && offset < a.st_size;) {
    const ssize_t na = ::pread(fa, ba.data(), ba.size(), offset);
    const ssize_t nb = ::pread(fb, bb.data(), bb.size(), offset);
    if (na <= 0 || na != nb) {
      result = "read failed at " + std::to_string(offset);
    } else if (std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(na)) != 0) {
      result = "content differs near offset " + std::to_string(offset);
    }
    offset += na > 0 ? na : 0;
  }
  if (fa >= 0) ::close(fa);
  if (fb >= 0) ::close(fb);
  return result;
}

// ---- the plan ----------------------------------------------------------------------------------

enum class Direction { kDown, kUp };

struct Client {
  std::string label;
  bool isCurl = false;
  int secureFtp = 0;  // DIRIR: 0 plain, 1 "AUTH SSL", 2 "AUTH TLS"
  int packetSize = 0;
  double target = 0;  // minimum ratio to curl (0 for curl itself)
  bool withSink = false;  // an event sink connected: compared with the same client without
};

struct Group {
  std::string title;
  Direction direction;
  bool secure;
  std::vector<Client> clients;  // the curl client comes first
};

struct Samples {
  std::vector<double> mbPerSecond;       // transfer phase
  std::vector<double> wholeMbPerSecond;  // whole process, login included
  std::vector<double> seconds, cpuSeconds;
  std::vector<long> rssKiB, smallRssKiB;
  int failures = 0;
};

struct Options {
  std::uint64_t size = 1024 * kMiB;
  int rounds = 3;
  std::string folder;
  bool nullSink = false;
  std::string only;  // run only the groups whose title contains this ("TLS upload")
};

std::vector<Group> Plan() {
  std::vector<Group> groups;
  for (bool secure : {false, true}) {
    for (Direction direction : {Direction::kDown, Direction::kUp}) {
      Group g;
      g.direction = direction;
      g.secure = secure;
      g.title = std::string(secure ? "TLS" : "plain") +
                (direction == Direction::kDown ? " download" : " upload");
      g.clients.push_back({secure ? "curl --ssl-reqd" : "curl", true, 0, 0, 0});
      const std::vector<int> kinds = secure ? std::vector<int>{2, 1} : std::vector<int>{0};
      for (int kind : kinds) {
        for (int packet : {8192, 65536}) {
          const char* scheme = kind == 2 ? " AUTH TLS" : kind == 1 ? " AUTH SSL" : "";
          const double target = secure ? 0.9 : packet == 65536 ? 1.0 : 0.9;
          g.clients.push_back({"DIRIR" + std::string(scheme) + " " + std::to_string(packet), false,
                               kind, packet, target});
        }
      }
      const int listened = secure ? 2 : 0;
      g.clients.push_back({std::string("DIRIR") + (secure ? " AUTH TLS" : "") + " 65536 +sink",
                           false, listened, 65536, 0, true});
      groups.push_back(std::move(g));
    }
  }
  return groups;
}

class Bench {
 public:
  Bench(const Options& options, test::RealServer& server, std::string local, std::string caFile)
      : options_(options),
        server_(server),
        local_(std::move(local)),
        caFile_(std::move(caFile)),
        netrc_(local_ + "/netrc") {
    WriteNetrc(netrc_, server_.user(), server_.password());
    ::setenv(kPasswordVariable, server_.password().c_str(), 1);
  }
  ~Bench() { ::unlink(netrc_.c_str()); }

  // Runs one transfer of `name` (its size is `size`) and checks what arrived.
  Measured RunOne(const Group& g, const Client& c, const std::string& name, std::uint64_t size) {
    const std::string source = server_.root() + "/" + name;
    const std::string sink = options_.nullSink ? "/dev/null" : local_ + "/down.bin";
    const std::string uploaded = server_.root() + "/" + kUpName;
    // Each transfer creates its file afresh (never unlink the /dev/null sink).
    ::unlink(g.direction == Direction::kUp ? uploaded.c_str() : (local_ + "/down.bin").c_str());

    Measured m;
    if (c.isCurl) {
      std::vector<std::string> args = {"curl",         "-s",
                                       "-S",           "--ftp-pasv",
                                       "--disable-epsv", "-w",
                                       "%{time_pretransfer} %{time_total}\n",
                                       "--netrc-file", netrc_};
      if (g.secure) {
        args.insert(args.end(), {"--ssl-reqd", "--cacert", caFile_});
      }
      const std::string base = "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/";
      if (g.direction == Direction::kDown) {
        args.insert(args.end(), {"-o", sink, base + name});
      } else {
        args.insert(args.end(), {"-T", source, base + kUpName});
      }
      m = RunProcess(args, false, kTransferBound);
    } else {
      const bool down = g.direction == Direction::kDown;
      m = RunProcess(
          {"transfer_bench", kChildFlag, down ? "down" : "up", std::to_string(c.secureFtp),
           std::to_string(c.packetSize), std::to_string(server_.port()), server_.user(),
           down ? "/" + name : std::string("/\\") + kUpName, down ? sink : source,
           c.withSink ? "1" : "0"},
          true, kTransferBound);
    }
    if (m.ok && m.transferSeconds <= 0) {
      m.ok = false;
      m.failure = "no transfer time reported";
    }
    if (m.ok) {
      std::string wrong;
      if (g.direction == Direction::kUp) {
        wrong = CompareFiles(uploaded, source);
      } else if (!options_.nullSink) {
        wrong = CompareFiles(sink, source);
      }
      if (!wrong.empty()) {
        m.ok = false;
        m.failure = "wrong transfer: " + wrong;
      }
    }
    if (!m.ok) {
      std::printf("    FAILED %s, %s, %" PRIu64 " bytes: %s\n", g.title.c_str(), c.label.c_str(),
                  size, m.failure.c_str());
    }
    return m;
  }

  void RunGroup(const Group& g) {
    std::printf("%s, %" PRIu64 " MiB, %d round(s)\n", g.title.c_str(), options_.size / kMiB,
                options_.rounds);
    std::fflush(stdout);
    std::vector<Samples>& samples = results_[g.title];
    samples.assign(g.clients.size(), {});
    for (int round = 0; round < options_.rounds; ++round) {
      for (std::size_t i = 0; i < g.clients.size(); ++i) {
        const Measured big = RunOne(g, g.clients[i], kBigName, options_.size);
        Samples& s = samples[i];
        if (!big.ok) {
          ++s.failures;
        } else {
          s.seconds.push_back(big.seconds);
          s.mbPerSecond.push_back(static_cast<double>(options_.size) / 1e6 / big.transferSeconds);
          s.wholeMbPerSecond.push_back(static_cast<double>(options_.size) / 1e6 / big.seconds);
          s.cpuSeconds.push_back(big.cpuSeconds);
          s.rssKiB.push_back(big.maxRssKiB);
        }
        const Measured small = RunOne(g, g.clients[i], kSmallName, kSmallSize);
        if (!small.ok) {
          ++s.failures;
        } else {
          s.smallRssKiB.push_back(small.maxRssKiB);
        }
      }
    }
    PrintGroup(g, samples);
  }

  // Prints the group's table and records its targets.
  void PrintGroup(const Group& g, const std::vector<Samples>& samples) {
    std::printf("  %-22s %9s %13s %8s %8s %12s %12s %8s %8s\n", "client", "MB/s", "min..max",
                "whole", "CPU s", "RSS big", "RSS 1MiB", "ratio", "whole");
    const double curlRate = Median(samples[0].mbPerSecond);
    const double curlWholeRate = Median(samples[0].wholeMbPerSecond);
    const long curlRss = Median(samples[0].rssKiB);
    for (std::size_t i = 0; i < g.clients.size(); ++i) {
      const Samples& s = samples[i];
      const Client& c = g.clients[i];
      const double rate = Median(s.mbPerSecond);
      const double lo = s.mbPerSecond.empty()
                            ? 0
                            : *std::min_element(s.mbPerSecond.begin(), s.mbPerSecond.end());
      const double hi = s.mbPerSecond.empty()
                            ? 0
                            : *std::max_element(s.mbPerSecond.begin(), s.mbPerSecond.end());
      const long rss = Median(s.rssKiB);
      const long smallRss = Median(s.smallRssKiB);
      const double wholeRate = Median(s.wholeMbPerSecond);
      const double ratio = curlRate > 0 ? rate / curlRate : 0;
      const double wholeRatio = curlWholeRate > 0 ? wholeRate / curlWholeRate : 0;
      char range[40];
      std::snprintf(range, sizeof range, "%.0f..%.0f", lo, hi);
      std::printf("  %-22s %9.1f %13s %8.1f %8.2f %8ld KiB %8ld KiB", c.label.c_str(), rate, range,
                  wholeRate, Median(s.cpuSeconds), rss, smallRss);
      if (c.isCurl) {
        std::printf(" %8s %8s", "", "");
      } else {
        std::printf(" %7.2fx %7.2fx", ratio, wholeRatio);
      }
      if (s.failures) std::printf("  (%d failed)", s.failures);
      std::printf("\n");
      if (c.isCurl) continue;
      if (c.withSink) {
        AddSinkCost(g, samples, i);
        continue;
      }

      char text[160];
      std::snprintf(text, sizeof text, "%s, %s: %.2fx curl (>= %.1fx)", g.title.c_str(),
                    c.label.c_str(), ratio, c.target);
      targets_.Add(text, s.failures == 0 && ratio >= c.target);
      std::snprintf(text, sizeof text, "%s, %s: peak RSS %ld KiB vs curl %ld KiB (no higher)",
                    g.title.c_str(), c.label.c_str(), rss, curlRss);
      targets_.Add(text, s.failures == 0 && rss <= curlRss);
      std::snprintf(text, sizeof text, "%s, %s: peak RSS 1 MiB %ld KiB vs big %ld KiB (same)",
                    g.title.c_str(), c.label.c_str(), smallRss, rss);
      targets_.Add(text, s.failures == 0 && RssFlat(rss, smallRss));
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  int PrintTargets() const { return targets_.Print(); }

  // The cost of a connected sink: the listened client against the same one without a sink.
  void AddSinkCost(const Group& g, const std::vector<Samples>& samples, std::size_t listened) {
    const Client& c = g.clients[listened];
    for (std::size_t j = 0; j < g.clients.size(); ++j) {
      const Client& plain = g.clients[j];
      if (plain.isCurl || plain.withSink || plain.secureFtp != c.secureFtp ||
          plain.packetSize != c.packetSize) {
        continue;
      }
      // Paired by round (the two ran back to back), so that what slows a whole round (another
      // process on the machine) cancels out; the median of the rounds' costs.
      const std::vector<double>& with = samples[listened].mbPerSecond;
      const std::vector<double>& without = samples[j].mbPerSecond;
      std::vector<double> costs;
      for (std::size_t r = 0; r < std::min(with.size(), without.size()); ++r) {
        if (without[r] > 0) costs.push_back((1 - with[r] / without[r]) * 100);
      }
      const double cost = costs.empty() ? 100 : Median(costs);
      const double lo = costs.empty() ? 0 : *std::min_element(costs.begin(), costs.end());
      const double hi = costs.empty() ? 0 : *std::max_element(costs.begin(), costs.end());
      std::printf(
          "  a sink costs %s %.2f %% of its rate (rounds %.2f..%.2f %%; CPU %.2f s with, "
          "%.2f s without)\n",
          plain.label.c_str(), cost, lo, hi, Median(samples[listened].cpuSeconds),
          Median(samples[j].cpuSeconds));
      char text[160];
      std::snprintf(text, sizeof text, "%s, %s: a sink costs %.2f %% (< 1 %%)", g.title.c_str(),
                    plain.label.c_str(), cost);
      targets_.Add(text, samples[listened].failures == 0 && cost < 1.0);
    }
  }

 private:
  const Options& options_;
  test::RealServer& server_;
  std::string local_;
  std::string caFile_;
  std::string netrc_;
  std::map<std::string, std::vector<Samples>> results_;
  Targets targets_;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  struct stat shm{};
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) o.folder = "/dev/shm";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--size-mib" && hasValue) {
      o.size = std::strtoull(argv[++i], nullptr, 10) * kMiB;
    } else if (arg == "--rounds" && hasValue) {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--quick") {
      o.size = 64 * kMiB;
      o.rounds = 1;
    } else if (arg == "--folder" && hasValue) {
      o.folder = argv[++i];
    } else if (arg == "--null-sink") {
      o.nullSink = true;
    } else if (arg == "--only" && hasValue) {
      o.only = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--size-mib N] [--rounds N] [--quick] [--folder DIR] [--null-sink] "
                   "[--only TEXT]\n"
                   "  --size-mib N  size of the big file (default 1024)\n"
                   "  --rounds N    rounds per client, alternating (default 3)\n"
                   "  --quick       64 MiB, one round\n"
                   "  --folder DIR  where the server root and the local files live "
                   "(default /dev/shm)\n"
                   "  --null-sink   downloads go to /dev/null (their bytes are then unchecked)\n"
                   "  --only TEXT   only the groups whose title has TEXT (\"plain download\", "
                   "\"TLS\")\n",
                   argv[0]);
      return std::nullopt;
    }
  }
  if (o.size == 0 || o.rounds < 1) return std::nullopt;
  return o;
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return RunDirirChild(argc, argv);
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  // The server root, the CA and the download sink all live in the chosen folder (tmpfs by
  // default, so that neither client waits for a disk).
  if (!options->folder.empty()) ::setenv("TMPDIR", options->folder.c_str(), 1);

  const test::TestPki& pki = test::GetTestPki();
  ::setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  std::unique_ptr<test::RealServer> server =
      test::RealServer::Start(test::ServerKind::kVsftpd, test::ServerOptions{});
  // The download sink lives in the server's own temp folder (beside, not under, the root it
  // serves): the launcher's watchdog removes that folder even when the benchmark is killed, so an
  // interrupted run leaves no gigabyte behind.
  const std::string local = server->folder() + "/client";
  if (::mkdir(local.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + local + " failed");

  struct stat root{};
  if (::stat(server->root().c_str(), &root) != 0) throw std::runtime_error("server root missing");
  const auto made = Clock::now();
  MakeFile(server->root() + "/" + kBigName, options->size, 1, root.st_uid, root.st_gid);
  MakeFile(server->root() + "/" + kSmallName, kSmallSize, 2, root.st_uid, root.st_gid);
  std::printf("vsftpd on 127.0.0.1:%u (TLS offered, require_ssl_reuse default), files in %s\n"
              "made %" PRIu64 " MiB of pseudo-random data in %.2f s; passive mode (curl "
              "--ftp-pasv --disable-epsv); sink %s\n"
              "MB/s = 10^6 bytes per second of the transfer phase (DIRIR: the DownloadFile/"
              "UploadFile call; curl: time_total - time_pretransfer); whole = the same over the "
              "whole process (start, login, transfer, logout; a secure DIRIR login waits 1 s for "
              "the greeting); medians over rounds; ratio = DIRIR/curl\n\n",
              server->port(), server->root().c_str(), options->size / kMiB,
              std::chrono::duration<double>(Clock::now() - made).count(),
              options->nullSink ? "/dev/null" : (local + "/down.bin").c_str());

  Bench bench(*options, *server, local, pki.caFile);
  for (const Group& g : Plan()) {
    if (g.title.find(options->only) != std::string::npos) bench.RunGroup(g);
  }
  const int missed = bench.PrintTargets();
  ::unlink((local + "/down.bin").c_str());
  ::rmdir(local.c_str());
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  try {
    return velkor::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "transfer_bench: %s\n", e.what());
    return 2;
  }
}
