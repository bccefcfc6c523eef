// Many DIRIR instances at once against one real server: each on a thread of its own, each
// logging in and running upload / download / delete cycles over its own files, every byte
// compared. Used by the load test (a CI-sized run) and by bench/load_bench (the long form).
//
//   LoadResult r = RunLoad(SharedServer(ServerKind::kVsftpd), {.threads = 8, .cycles = 5});
//   EXPECT_EQ(r.failures, 0);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace velkor::test {

class RealServer;
class RealProxy;

struct LoadOptions {
  int threads = 8;
  int cycles = 5;
  int secureFtp = 0;  // 0 plain, 2 "AUTH TLS"
  std::size_t fileBytes = 64 * 1024;  // each cycle's file, a few bytes more per cycle
  int timeOutSeconds = 30;
};

struct LoadResult {
  int cyclesDone = 0;   // cycles whose every step succeeded and whose bytes matched
  int failures = 0;     // failed steps (login and logout included) and mismatched downloads
  std::uint64_t bytesCompared = 0;
  double seconds = 0;   // wall time of the whole run, logins included
  long peakRssKiB = 0;  // of this process, at the end of the run
  int descriptorsBefore = 0;
  int descriptorsPeak = 0;  // sampled while the run went on
  int descriptorsAfter = 0;
  std::vector<std::string> failureTexts;  // the first few, for the failure message
  double CyclesPerSecond() const { return seconds > 0 ? cyclesDone / seconds : 0; }
};

LoadResult RunLoad(const RealServer& server, const LoadOptions& options);

// DIRIRProxy instances, one per thread, through `proxy` to `server`: per cycle a Login to a
// file of the thread's own (placed on the server first) into a new local file, the bytes
// compared, a Logout. `secureFtp` plays no part.
LoadResult RunProxyLoad(const RealProxy& proxy, const RealServer& server,
                        const LoadOptions& options);

// DIRIRSiteToSite instances, one per thread: thread i logs in to pairs[i % pairs.size()] and
// per cycle places a file on the first server, sends it to the second with TransmitFile and,
// once the second site's completion has been read (by the next TransmitFile or the Logout),
// compares the copy byte for byte. `secureFtp` plays no part.
struct SitePair {
  const RealServer* first;
  const RealServer* second;
};
LoadResult RunSiteToSiteLoad(const std::vector<SitePair>& pairs, const LoadOptions& options);

// One line: the kind of run (`what`), threads, cycles, cycles/s, failures, bytes compared, peak RSS, descriptors.
std::string Describe(const LoadOptions& options, const LoadResult& result);
std::string Describe(const std::string& what, const LoadOptions& options, const LoadResult& result);

int OpenDescriptorCount();

}  // namespace velkor::test
