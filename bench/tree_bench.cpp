// Directory-tree benchmark: DIRIR's UploadDirectory and DownloadDirectory against Debian's lftp
// (`mirror -R` and `mirror`) on one local vsftpd, plain session, passive mode.
//
// The tree has three levels below its top (10 folders, 10 folders in each, files in those):
// 1,000 files of 4 KiB, and a tree of 100 files of the same shape for the peak-RSS comparison.
// Every run is a process of its own (this binary in its child role, or lftp), so that wall time,
// CPU time and peak RSS (ru_maxrss from wait4) are measured the same way for both; clients
// alternate inside each round, every run goes into a fresh destination, and every tree that
// arrives is compared file by file.
//
//   tree_bench [--files N] [--rounds N] [--folder DIR]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <velkorftp/velkorftp.h>

#include "bench_process.h"
#include "support/real_servers.h"

namespace velkor::bench {
namespace {

namespace fs = std::filesystem;

// Used squared: the two folder levels give 10 * 10 = 100 leaf folders, so 1000 files put 10 in
// each.
constexpr int kFanOut = 10;            // folders per level, at the two folder levels
constexpr std::size_t kFileSize = 4096;
// Equal to the number of leaf folders, so each one holds a single file. A big tree of 100 files or
// more then has the same folders and differs only in files per folder.
constexpr int kSmallFiles = 100;       // the RSS comparison tree
constexpr auto kRunBound = std::chrono::minutes(10);
constexpr char kChildFlag[] = "--child";
constexpr char kPasswordVariable[] = "VELKORFTP_BENCH_PASSWORD";
// The child's exit codes differ from one another and from the 0, 1 and 2 that Main returns in the
// parent role, so an exit status tells which step stopped the run.
constexpr int kChildBadArgs = 200;
constexpr int kChildNoInstance = 201;
constexpr int kChildLoginFailed = 202;
constexpr int kChildTransferFailed = 203;

// Turns each char into one UTF-16 unit without decoding UTF-8, so user, password and paths must be
// ASCII.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- child role: one DIRIR session, one tree ---------------------------------------------------

// argv: --child up|down port user source destination
int RunDirirChild(int argc, char** argv) {
  // Set by Bench's constructor and inherited through the environment, which keeps the password out
  // of the child's argument list.
  const char* secret = std::getenv(kPasswordVariable);
  if (argc != 7 || secret == nullptr) return kChildBadArgs;
  const std::string direction = argv[2];
  const Bstr user(Widen(argv[4])), password(Widen(secret));
  const Bstr source(Widen(argv[5])), destination(Widen(argv[6]));
  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK || !ftp) {
    return kChildNoInstance;
  }
  ftp->put_ClientPort(std::atoi(argv[3]));
  ftp->put_Mode(1);
  ftp->put_TimeOut(60);
  // Starts as a failure value, so a Login that returns without writing rc is not taken for
  // success.
  int rc = -1;
  const Bstr host(u"127.0.0.1");
  ftp->Login(host.get(), user.get(), password.get(), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR Login: %d\n", rc);
    return kChildLoginFailed;
  }
  // Login has left rc at 0; without this reset a transfer call that never wrote it would count as
  // a success.
  rc = -1;
  // The clock starts after the login, so connecting and logging in count in the process time but
  // not in this one.
  const auto start = Clock::now();
  if (direction == "up") {
    ftp->UploadDirectory(source.get(), destination.get(), &rc);
  } else {
    ftp->DownloadDirectory(source.get(), destination.get(), &rc);
  }
  // Printed before rc is checked, so a failed transfer still reports its time; errors go to stderr
  // and stay out of this output.
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR %s: %d\n", direction.c_str(), rc);
    return kChildTransferFailed;
  }
  // The logout result does not affect the exit code; RunOne judges the run by the tree that
  // arrived.
  int logoutRc = -1;
  ftp->Logout(&logoutRc);
  return 0;
}

// ---- trees -------------------------------------------------------------------------------------

// top/dI/eJ/fK.bin with files spread over the 100 second-level folders; bytes differ per file.
void MakeTree(const std::string& top, int files, uid_t uid, gid_t gid) {
  std::vector<std::string> made;
  std::string content(kFileSize, '\0');
  for (int n = 0; n < files; ++n) {
    // File 237 falls in folder 37, so it becomes d3/e7/f2.bin: 37 / 10 = 3, 37 % 10 = 7 and 237 /
    // 100 = 2.
    const int folder = n % (kFanOut * kFanOut);
    const std::string dir = top + "/d" + std::to_string(folder / kFanOut) + "/e" +
                            std::to_string(folder % kFanOut);
    fs::create_directories(dir);
    for (std::size_t i = 0; i < content.size(); ++i) {
      // Gives bytes 0 to 250, shifted per file: file 0 starts with 0, file 1 with 7919 % 251 =
      // 138, file 2 with 25. The pattern repeats every 251 files, so neighbours always differ and
      // a swap between them shows up in CompareTrees.
      content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(n) * 7919) % 251);
    }
    std::ofstream(dir + "/f" + std::to_string(n / (kFanOut * kFanOut)) + ".bin", std::ios::binary)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  // Runs once everything exists, and covers folders as well as files. Giving entries to another
  // user needs root privileges on Linux.
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    if (::chown(e.path().c_str(), uid, gid) != 0) throw std::runtime_error("chown failed");
  }
  // The iterator does not yield its own starting folder, so top needs a separate call.
  if (::chown(top.c_str(), uid, gid) != 0) throw std::runtime_error("chown failed");
}

// Relative path and bytes of every entry, in byte order.
std::map<std::string, std::string> TreeContents(const std::string& top) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    if (e.is_directory()) {
      // The trailing slash keeps a folder and a file of the same name apart, and recording folders
      // at all means a missing empty one is noticed.
      entries[rel + "/"] = "";
      continue;
    }
    std::ifstream in(e.path(), std::ios::binary);
    std::ostringstream bytes;
    // Inserting an empty file's buffer sets failbit on the string stream, but str() still returns
    // an empty string, so empty files compare correctly.
    bytes << in.rdbuf();
    entries[rel] = bytes.str();
  }
  return entries;
}

// Empty when the two trees hold the same entries and bytes, else what differs.
std::string CompareTrees(const std::string& got, const std::string& reference) {
  // Checked first because the directory iterator throws on a missing path, which would end the
  // whole benchmark instead of failing one run.
  if (!fs::is_directory(got)) return got + " missing";
  const auto a = TreeContents(got), b = TreeContents(reference);
  if (a.size() != b.size()) {
    return std::to_string(a.size()) + " entries instead of " + std::to_string(b.size());
  }
  // Both maps are sorted and of equal size, so they can be walked in step without ib passing its
  // end. One entry missing and another added leaves the sizes equal, but the keys then differ at
  // some step.
  for (auto ia = a.begin(), ib = b.begin(); ia != a.end(); ++ia, ++ib) {
    if (ia->first != ib->first) return "entry " + ia->first + " instead of " + ib->first;
    if (ia->second != ib->second) return "bytes of " + ia->first + " differ";
  }
  return {};
}

// ---- the plan ----------------------------------------------------------------------------------

enum class Direction { kUp, kDown };

// Results of one client in one direction. The vectors grow together, one element per round in
// which both trees succeeded; failures counts rounds, not single runs.
struct Samples {
  std::vector<double> seconds, callSeconds, cpuSeconds;
  std::vector<long> rssKiB, smallRssKiB;
  int failures = 0;
};

// An empty folder means TMPDIR is left as it is.
struct Options {
  int files = 1000;
  int rounds = 3;
  std::string folder;
};

// The constructor prepares the source trees on both sides, RunGroup then measures one direction
// and records its targets, and PrintTargets comes last, once the groups have run.
class Bench {
 public:
  Bench(const Options& options, test::RealServer& server, std::string local)
      : options_(options), server_(server), local_(std::move(local)) {
    ::setenv(kPasswordVariable, server_.password().c_str(), 1);
    // The owner of the server root is read here and given to the trees on both sides.
    struct stat root{};
    if (::stat(server_.root().c_str(), &root) != 0) throw std::runtime_error("no server root");
    // The trees to upload live on the client side; the ones to download on the server side.
    MakeTree(Local("big"), options_.files, root.st_uid, root.st_gid);
    MakeTree(Local("small"), kSmallFiles, root.st_uid, root.st_gid);
    // Copies the local tree, so Local(tree) can serve as the reference for downloads as well as
    // uploads.
    fs::copy(Local("big"), server_.root() + "/big", fs::copy_options::recursive);
    fs::copy(Local("small"), server_.root() + "/small", fs::copy_options::recursive);
    // Copied entries belong to the user running the benchmark, so ownership has to be set again on
    // the server side.
    for (const char* tree : {"/big", "/small"}) {
      for (const auto& e : fs::recursive_directory_iterator(server_.root() + tree)) {
        if (::chown(e.path().c_str(), root.st_uid, root.st_gid) != 0) {
          throw std::runtime_error("chown failed");
        }
      }
      if (::chown((server_.root() + tree).c_str(), root.st_uid, root.st_gid) != 0) {
        throw std::runtime_error("chown failed");
      }
    }
  }

  std::string Local(const std::string& name) const { return local_ + "/" + name; }

  // The lftp script: the password stays out of every command line.
  std::string LftpScript(Direction direction, const std::string& tree,
                         const std::string& destination) const {
    // Each call overwrites the same file, so a script must be used before the next one is written.
    const std::string path = Local("lftp.script");
    // Mode 0600 because the text contains the password; only the owner can read it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) throw std::runtime_error("cannot write " + path);
    // With fail-exit a failed command ends lftp with an error instead of moving on to quit. One
    // transfer at a time keeps lftp from gaining by parallel connections. User and password are
    // inserted unquoted, so they must not contain characters that lftp's parser or the comma
    // separator would split on.
    std::string text =
        "set cmd:fail-exit yes\nset ftp:ssl-allow no\nset ftp:passive-mode on\n"
        "set ftp:prefer-epsv no\nset net:max-retries 1\nset net:timeout 60\n"
        "set mirror:parallel-transfer-count 1\n"
        "open -u " + server_.user() + "," + server_.password() + " -p " +
        std::to_string(server_.port()) + " 127.0.0.1\n";
    // --no-perms: no SITE CHMOD per file, the same work as DIRIR's tree transfer.
    if (direction == Direction::kUp) {
      text += "mirror -R --no-perms " + Local(tree) + " /" + destination + "\n";
    } else {
      text += "mirror --no-perms /" + tree + " " + Local(destination) + "\n";
    }
    text += "quit\n";
    // A short write counts as a failure too, since lftp would otherwise run a truncated script.
    // The descriptor is closed before the throw.
    const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    if (!written) throw std::runtime_error("cannot write " + path);
    return path;
  }

  // Clears the destination, runs one client, compares what arrived and clears it again. Comparison
  // and cleanup happen after RunProcess returns, so they are not part of the measured time.
  Measured RunOne(Direction direction, bool lftp, const std::string& tree) {
    const std::string destination = std::string(lftp ? "lftp-" : "dirir-") + tree;
    // The same folder seen from the file system: an upload of big by lftp goes to /lftp-big on the
    // server, which is lftp-big under the server root.
    const std::string arrived = direction == Direction::kUp ? server_.root() + "/" + destination
                                                            : Local(destination);
    std::error_code ignored;
    fs::remove_all(arrived, ignored);
    Measured m;
    if (lftp) {
      m = RunProcess({"lftp", "-f", LftpScript(direction, tree, destination)}, false, kRunBound);
    } else if (direction == Direction::kUp) {
      // The order must match what RunDirirChild reads: direction, port, user, source, destination,
      // seven arguments with the program name and flag.
      m = RunProcess({"tree_bench", kChildFlag, "up", std::to_string(server_.port()),
                      server_.user(), Local(tree), "/" + destination},
                     true, kRunBound);
    } else {
      // The tree comes down into a folder named like the source, inside the destination.
      fs::create_directory(arrived);
      m = RunProcess({"tree_bench", kChildFlag, "down", std::to_string(server_.port()),
                      server_.user(), "/" + tree, arrived},
                     true, kRunBound);
    }
    if (m.ok) {
      // For a DIRIR download of big this is dirir-big/big; in the other three cases the entries
      // lie directly in arrived.
      const std::string top = !lftp && direction == Direction::kDown ? arrived + "/" + tree
                                                                     : arrived;
      const std::string wrong = CompareTrees(top, Local(tree));
      if (!wrong.empty()) {
        // A client that reports success but delivers a wrong tree is treated as failed, so its
        // time never enters the medians.
        m.ok = false;
        m.failure = "wrong tree: " + wrong;
      }
    }
    if (!m.ok) {
      std::printf("    FAILED %s %s of %s: %s\n", lftp ? "lftp" : "DIRIR",
                  direction == Direction::kUp ? "upload" : "download", tree.c_str(),
                  m.failure.c_str());
    }
    // Done for failed runs as well, so partial trees don't pile up, which matters when the folder
    // is held in memory.
    fs::remove_all(arrived, ignored);
    return m;
  }

  void RunGroup(Direction direction) {
    const char* title = direction == Direction::kUp ? "tree upload (UploadDirectory vs mirror -R)"
                                                    : "tree download (DownloadDirectory vs mirror)";
    std::printf("%s, %d files of %zu bytes, %d round(s)\n", title, options_.files, kFileSize,
                options_.rounds);
    std::fflush(stdout);
    Samples samples[2];  // lftp, DIRIR
    for (int round = 0; round < options_.rounds; ++round) {
      for (int client = 0; client < 2; ++client) {
        Samples& s = samples[client];
        const Measured big = RunOne(direction, client == 0, "big");
        const Measured small = RunOne(direction, client == 0, "small");
        // One failed run drops the whole round for that client, even if the other tree arrived,
        // which keeps the big and small RSS samples paired.
        if (!big.ok || !small.ok) {
          ++s.failures;
          continue;
        }
        s.seconds.push_back(big.seconds);
        s.callSeconds.push_back(big.transferSeconds);
        s.cpuSeconds.push_back(big.cpuSeconds);
        s.rssKiB.push_back(big.maxRssKiB);
        s.smallRssKiB.push_back(small.maxRssKiB);
      }
    }
    std::printf("  %-8s %10s %10s %10s %8s %12s %12s %8s\n", "client", "files/s", "seconds",
                "call s", "CPU s", "RSS big", "RSS small", "ratio");
    // Taken before the loop because DIRIR's row divides this by its own median.
    const double lftpSeconds = Median(samples[0].seconds);
    for (int client = 0; client < 2; ++client) {
      const Samples& s = samples[client];
      const double seconds = Median(s.seconds);
      const long rss = Median(s.rssKiB), smallRss = Median(s.smallRssKiB);
      // A median of 2.5 s for 1000 files prints 400 files/s. The call time is cut to six
      // characters, 1.234567 to 1.2345, and stays blank for lftp, which has no such figure.
      std::printf("  %-8s %10.0f %10.3f %10s %8.2f %8ld KiB %8ld KiB", client ? "DIRIR" : "lftp",
                  seconds > 0 ? options_.files / seconds : 0, seconds,
                  client ? std::to_string(Median(s.callSeconds)).substr(0, 6).c_str() : "",
                  Median(s.cpuSeconds), rss, smallRss);
      // ratio = speed of DIRIR over lftp's: lftp's seconds over DIRIR's.
      if (client) std::printf(" %7.2fx", seconds > 0 ? lftpSeconds / seconds : 0);
      if (s.failures) std::printf("  (%d failed)", s.failures);
      std::printf("\n");
      // The lftp row is only the yardstick; targets are recorded for DIRIR alone.
      if (!client) continue;
      // With lftp at 3.0 s and DIRIR at 2.0 s the ratio is 1.50 and the target is met; a zero
      // median gives 0, which misses it.
      const double ratio = seconds > 0 ? lftpSeconds / seconds : 0;
      char text[200];
      std::snprintf(text, sizeof text, "%s: %.2fx lftp (>= 1.0x)", title, ratio);
      targets_.Add(text, s.failures == 0 && ratio >= 1.0);
      std::snprintf(text, sizeof text, "%s: peak RSS %d files %ld KiB vs %d files %ld KiB (flat)",
                    title, options_.files, rss, kSmallFiles, smallRss);
      // Peak memory for the big tree is set against the small one to show whether it grows with
      // the number of files.
      targets_.Add(text, s.failures == 0 && RssFlat(rss, smallRss));
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  int PrintTargets() const { return targets_.Print(); }

 private:
  // Both are references, so the options and the server must outlive the Bench; Main declares them
  // before it.
  const Options& options_;
  test::RealServer& server_;
  std::string local_;
  // Collects the targets of both directions until PrintTargets.
  Targets targets_;
};

// Returns nothing for an unknown option, a missing value or a count below 1; Main turns that into
// exit code 2.
std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  struct stat shm{};
  // Usually a memory-backed file system on Linux. If it doesn't exist, folder stays empty unless
  // --folder sets it.
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) o.folder = "/dev/shm";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option given last without its value fails this test and falls through to the usage text.
    const bool hasValue = i + 1 < argc;
    if (arg == "--files" && hasValue) {
      o.files = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && hasValue) {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--folder" && hasValue) {
      o.folder = argv[++i];
    } else {
      std::fprintf(stderr,
                   "usage: %s [--files N] [--rounds N] [--folder DIR]\n"
                   "  --files N     files in the big tree (default 1000)\n"
                   "  --rounds N    rounds per client, alternating (default 3)\n"
                   "  --folder DIR  where the server root and the local trees live "
                   "(default /dev/shm)\n",
                   argv[0]);
      return std::nullopt;
    }
  }
  // atoi yields 0 for text that is not a number, so such input is rejected here, as are zero and
  // negative counts.
  if (o.files < 1 || o.rounds < 1) return std::nullopt;
  return o;
}

int Main(int argc, char** argv) {
  // Must come before ParseOptions, which would reject the child flag as an unknown option.
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return RunDirirChild(argc, argv);
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  // Has to happen before the server starts, so that its temp folder, and the client trees inside
  // it, land in the chosen place.
  if (!options->folder.empty()) ::setenv("TMPDIR", options->folder.c_str(), 1);
  std::unique_ptr<test::RealServer> server =
      test::RealServer::Start(test::ServerKind::kVsftpd, test::ServerOptions{});
  // The client's trees live in the server's temp folder (beside its root): the launcher's
  // watchdog removes it even when the benchmark is killed.
  const std::string local = server->folder() + "/client";
  // mkdir also fails if the folder already exists, so the run never starts on leftover trees.
  if (::mkdir(local.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + local + " failed");
  std::printf("vsftpd on 127.0.0.1:%u, plain, passive mode; trees in %s\n"
              "seconds = the whole process (start, login, tree, logout), medians over rounds; "
              "call s = DIRIR's UploadDirectory/DownloadDirectory call alone; ratio = lftp "
              "seconds / DIRIR seconds (above 1: DIRIR faster)\n\n",
              server->port(), local.c_str());
  // Builds and copies all source trees before the first measurement.
  Bench bench(*options, *server, local);
  bench.RunGroup(Direction::kUp);
  bench.RunGroup(Direction::kDown);
  const int missed = bench.PrintTargets();
  std::error_code ignored;
  fs::remove_all(local, ignored);
  // Exit code 1 means a target was missed; 2 is kept for bad arguments and exceptions.
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

// Serves both roles, so an exception thrown in the child also ends as a message on stderr and exit
// code 2.
int main(int argc, char** argv) {
  try {
    return velkor::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "tree_bench: %s\n", e.what());
    return 2;
  }
}
