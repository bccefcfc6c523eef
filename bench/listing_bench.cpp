// Listing benchmark: DIRIR's DirInfoToString against Debian's curl (LIST of a folder URL) on one
// local vsftpd, plain and TLS, passive mode, for a folder of 20,000 names.
//
// Every listing runs in a process of its own (this binary in its child role, or curl), measured
// the same way for both: wall time, CPU time and peak RSS (wait4). Clients alternate inside each
// round; every listing is checked for its number of lines. A folder of 1,000 names gives the
// peak RSS of a small listing beside it, and a folder of one name what the commands around a
// listing cost each client ("1 name s": DIRIR's whole call with its folder check, PWD and CWDs;
// curl's transfer phase after its commands).
//
//   listing_bench [--names N] [--rounds N]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "support/real_servers.h"
#include "support/test_pki.h"

namespace velkor::bench {
namespace {

namespace fs = std::filesystem;

// Times one FTP folder listing by two clients, the DIRIR object and curl, and reports how their
// speeds compare. The binary plays two parts: as parent it starts the server, fills three folders
// and launches one process per listing; as child it logs in, lists once and prints its time.
// Results flow from RunOne into a Samples per client, and RunGroup turns those into medians, a
// table and a verdict that becomes the exit status. The environment has to be set before the first
// launch, because children take the password and the CA file from it.
constexpr int kSmallNames = 1000;
constexpr auto kRunBound = std::chrono::minutes(5);
constexpr char kChildFlag[] = "--child";
constexpr char kPasswordVariable[] = "VELKORFTP_BENCH_PASSWORD";
// Each code names the step at which the child stopped. An exit status keeps only eight bits, so
// these must stay at or below 255.
constexpr int kChildBadArgs = 200;
constexpr int kChildNoInstance = 201;
constexpr int kChildLoginFailed = 202;
constexpr int kChildListingFailed = 203;

// Turns each char into one UTF-16 unit without decoding, which is right for ASCII text only.
std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// ---- child role: one DIRIR session, one listing ------------------------------------------------

// argv: --child secureFtp port user folder expectedLines
int RunDirirChild(int argc, char** argv) {
  const char* secret = std::getenv(kPasswordVariable);
  // Seven counts the program name, the flag and five values, matching the list RunOne builds. The
  // password is checked here because Widen cannot take a null pointer.
  if (argc != 7 || secret == nullptr) return kChildBadArgs;
  const Bstr user(Widen(argv[4])), password(Widen(secret)), folder(Widen(argv[5]));
  const std::size_t expected = std::strtoul(argv[6], nullptr, 10);
  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK || !ftp) {
    return kChildNoInstance;
  }
  ftp->put_SecureFTP(std::atoi(argv[2]));
  ftp->put_ClientPort(std::atoi(argv[3]));
  ftp->put_Mode(1);
  ftp->put_TimeOut(60);
  // Starts at -1 so that a call which returns without writing a result counts as failed; the
  // calls' own return values are not looked at.
  int rc = -1;
  const Bstr host(u"127.0.0.1");
  ftp->Login(host.get(), user.get(), password.get(), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR Login: %d\n", rc);
    return kChildLoginFailed;
  }
  Variant listing;
  rc = -1;
  // The clock starts after Login, so the printed time leaves out process start and login, which
  // only the parent's whole-process time includes.
  const auto start = Clock::now();
  ftp->DirInfoToString(folder.get(), listing.get(), &rc);
  std::printf("%.6f\n", std::chrono::duration<double>(Clock::now() - start).count());
  const std::size_t lines =
      listing->bstrVal ? CountLineEnds({listing->bstrVal, SysStringLen(listing->bstrVal)}) : 0;
  // A result of 0 is not enough: a listing of 19,999 lines out of 20,000 would otherwise enter the
  // medians as a quick run.
  if (rc != 0 || lines != expected) {
    std::fprintf(stderr, "DIRIR DirInfoToString: %d, %zu lines\n", rc, lines);
    return kChildListingFailed;
  }
  int logoutRc = -1;
  ftp->Logout(&logoutRc);
  return 0;
}

// ---- the folders -------------------------------------------------------------------------------

// `count` empty files with names of listing-typical length, owned by the server's user.
void MakeFolder(const std::string& path, int count, uid_t uid, gid_t gid) {
  fs::create_directories(path);
  char name[64];
  for (int i = 0; i < count; ++i) {
    // The leading slash joins the name to the folder. Padding keeps names at 17 characters up to
    // index 999999: 7 gives report-000007.dat.
    std::snprintf(name, sizeof name, "/report-%06d.dat", i);
    // Giving the file to another account with fchown needs the matching privilege, in practice
    // root.
    const int fd = ::open((path + name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::fchown(fd, uid, gid) != 0) throw std::runtime_error("cannot make " + path);
    ::close(fd);
  }
  if (::chown(path.c_str(), uid, gid) != 0) throw std::runtime_error("chown failed");
}

// Counts newline bytes, so a last line without one is not counted, and a file that cannot be
// opened gives 0.
std::size_t FileLines(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0;
  std::size_t lines = 0;
  for (int c; (c = std::fgetc(f)) != EOF;) lines += c == '\n';
  std::fclose(f);
  return lines;
}

// ---- the plan ----------------------------------------------------------------------------------

struct Options {
  int names = 20000;
  int rounds = 5;
};

// One client's results within one group. The vectors can differ in length, because a failed run
// adds no value, so an index is not a round number.
struct Samples {
  std::vector<double> seconds, listingSeconds, cpuSeconds, fixedSeconds;
  std::vector<long> rssKiB, smallRssKiB;
  // Counts failed runs of the big folder only; a failed run of the two smaller folders just leaves
  // its sample out.
  int failures = 0;
};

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
    // The new folders take the owner and group of the server's root, whatever account that is.
    struct stat root {};
    if (::stat(server_.root().c_str(), &root) != 0) throw std::runtime_error("no server root");
    MakeFolder(server_.root() + "/many", options_.names, root.st_uid, root.st_gid);
    MakeFolder(server_.root() + "/few", kSmallNames, root.st_uid, root.st_gid);
    MakeFolder(server_.root() + "/one", 1, root.st_uid, root.st_gid);
  }
  ~Bench() { ::unlink(netrc_.c_str()); }

  Measured RunOne(bool curl, bool secure, const std::string& folder, int names) {
    Measured m;
    if (curl) {
      const std::string sink = local_ + "/listing.txt";
      // With the listing sent to a file by -o, stdout carries only the two times. Their difference
      // is the listing phase: 0.05 and 0.35 give 0.30 s.
      std::vector<std::string> args = {"curl",
                                       "-s",
                                       "-S",
                                       "--ftp-pasv",
                                       "--disable-epsv",
                                       "-w",
                                       "%{time_pretransfer} %{time_total}\n",
                                       "--netrc-file",
                                       netrc_,
                                       "-o",
                                       sink};
      // --ssl-reqd makes curl fail rather than carry on in plain text, which would spoil the TLS
      // figures.
      if (secure) args.insert(args.end(), {"--ssl-reqd", "--cacert", caFile_});
      // The closing slash makes curl list a folder instead of fetching a file called "many".
      args.push_back("ftp://127.0.0.1:" + std::to_string(server_.port()) + folder + "/");
      m = RunProcess(args, false, kRunBound);
      if (m.ok && FileLines(sink) != static_cast<std::size_t>(names)) {
        m.ok = false;
        m.failure = "curl listed " + std::to_string(FileLines(sink)) + " lines";
      }
      ::unlink(sink.c_str());
    } else {
      // The order must match the argv positions RunDirirChild reads; 2 asks for AUTH TLS and 0 for
      // a plain session.
      m = RunProcess(
          {"listing_bench", kChildFlag, secure ? "2" : "0", std::to_string(server_.port()),
           server_.user(), folder, std::to_string(names)},
          true, kRunBound);
    }
    if (!m.ok) std::printf("    FAILED %s: %s\n", curl ? "curl" : "DIRIR", m.failure.c_str());
    return m;
  }

  // Returns false when a target is missed.
  bool RunGroup(bool secure) {
    const char* title = secure ? "TLS" : "plain";
    std::printf("%s LIST of %d names, %d round(s)\n", title, options_.names, options_.rounds);
    std::fflush(stdout);
    Samples samples[2];  // curl, DIRIR
    for (int round = 0; round < options_.rounds; ++round) {
      for (int client = 0; client < 2; ++client) {
        Samples& s = samples[client];
        const Measured big = RunOne(client == 0, secure, "/many", options_.names);
        if (!big.ok) {
          ++s.failures;
          // Goes on to the other client, skipping this one's two smaller folders for the round.
          continue;
        }
        s.seconds.push_back(big.seconds);
        s.listingSeconds.push_back(big.transferSeconds);
        s.cpuSeconds.push_back(big.cpuSeconds);
        s.rssKiB.push_back(big.maxRssKiB);
        const Measured small = RunOne(client == 0, secure, "/few", kSmallNames);
        if (small.ok) s.smallRssKiB.push_back(small.maxRssKiB);
        // A folder of one name: what the commands around the listing cost.
        const Measured one = RunOne(client == 0, secure, "/one", 1);
        if (one.ok) s.fixedSeconds.push_back(one.transferSeconds);
      }
    }
    std::printf("  %-8s %12s %12s %8s %12s %12s %10s %9s %9s\n", "client", "listing s", "whole s",
                "CPU s", "RSS 20k", "RSS 1k", "1 name s", "ratio", "whole");
    const double curlListing = Median(samples[0].listingSeconds);
    const double curlWhole = Median(samples[0].seconds);
    double ratio = 0, wholeRatio = 0;
    for (int client = 0; client < 2; ++client) {
      const Samples& s = samples[client];
      const double listing = Median(s.listingSeconds), whole = Median(s.seconds);
      std::printf("  %-8s %12.4f %12.4f %8.3f %8ld KiB %8ld KiB %10.4f",
                  client == 0 ? "curl" : "DIRIR", listing, whole, Median(s.cpuSeconds),
                  Median(s.rssKiB), Median(s.smallRssKiB), Median(s.fixedSeconds));
      if (client == 1) {
        // Curl's time is divided by DIRIR's, so above 1 means DIRIR is faster: 0.30 s against 0.20
        // s prints 1.50x. The test avoids dividing by zero.
        ratio = listing > 0 ? curlListing / listing : 0;
        wholeRatio = whole > 0 ? curlWhole / whole : 0;
        std::printf(" %8.2fx %8.2fx", ratio, wholeRatio);
      }
      if (s.failures) std::printf("  (%d failed)", s.failures);
      std::printf("\n");
    }
    // Only the whole-process ratio decides; the listing ratio is printed for information.
    const bool met = samples[0].failures == 0 && samples[1].failures == 0 && wholeRatio >= 1.0;
    std::printf("  target: DIRIR whole-process speed >= 1.0x curl: %s (%.2fx)\n",
                met ? "met" : "MISSED", wholeRatio);
    return met;
  }

 private:
  Options options_;
  test::RealServer& server_;
  // netrc_ is built from local_ in the constructor, so it must stay declared after it.
  std::string local_, caFile_, netrc_;
};

int Main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // A flag given last, without its value, falls through to the usage text and exit status 2.
    if (arg == "--names" && i + 1 < argc) {
      options.names = std::atoi(argv[++i]);
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: listing_bench [--names N] [--rounds N]\n");
      return 2;
    }
  }
  // The CA path goes into SSL_CERT_FILE for the DIRIR child, while curl gets the same file through
  // --cacert.
  const test::TestPki& pki = test::GetTestPki();
  ::setenv("SSL_CERT_FILE", pki.caFile.c_str(), 1);
  std::unique_ptr<test::RealServer> server = test::RealServer::Start(test::ServerKind::kVsftpd);
  // mkdtemp writes the final name over the X's, so this must be a writable array.
  char templ[] = "/tmp/velkor-listing-bench-XXXXXX";
  if (::mkdtemp(templ) == nullptr) throw std::runtime_error("mkdtemp failed");
  const std::string local = templ;
  bool met = true;
  {
    // The inner scope ends Bench first, so its destructor removes the netrc file before the folder
    // goes.
    Bench bench(options, *server, local, pki.caFile);
    // RunGroup stands left of && so that the TLS group still runs after the plain one has missed
    // its target.
    for (bool secure : {false, true}) met = bench.RunGroup(secure) && met;
  }
  fs::remove_all(local);
  return met ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  // The child role is picked before options are parsed, since Main would reject its flag as
  // unknown.
  if (argc > 1 && std::strcmp(argv[1], velkor::bench::kChildFlag) == 0) {
    return velkor::bench::RunDirirChild(argc, argv);
  }
  try {
    return velkor::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "listing_bench: %s\n", e.what());
    return 1;
  }
}
