// What the benchmarks share: one client run in a process of its own, measured the same way for
// every client (wall time, CPU time, peak RSS from wait4), and medians.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::bench {

using Clock = std::chrono::steady_clock;

struct Measured {
  bool ok = false;
  double seconds = 0;          // the whole process: start, login, transfer, logout
  double transferSeconds = 0;  // the transfer phase alone, as the client reports it
  long maxRssKiB = 0;
  double cpuSeconds = 0;  // user + system
  std::string failure;
};

// Runs `args` (this very binary when `isSelf`, else a program found on PATH) with stdin from
// /dev/null and stdout into a pipe whose first line is read as the transfer time: one number
// (seconds), or two ("pretransfer total", as curl's -w prints them) whose difference counts.
// A process that outlives `bound` is killed and reported as failed. The environment variable
// VELKORFTP_BENCH_WRAP, when set, is a command line that every run goes under (its measures are
// then the wrapper's).
Measured RunProcess(const std::vector<std::string>& args, bool isSelf,
                    std::chrono::milliseconds bound);

// Writes a netrc file (mode 0600 from the start) that logs `user` in to each of `hosts`: how the
// peer clients get the password without it in their arguments. Throws std::runtime_error on
// failure.
void WriteNetrc(const std::string& path, const std::string& user, const std::string& password,
                const std::vector<std::string>& hosts = {"127.0.0.1"});

// The line ends in a listing the child role received: its check must cost the client's time
// next to nothing, as the peer client's check runs after it has ended.
std::size_t CountLineEnds(std::u16string_view text);

template <class T>
T Median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  const std::size_t mid = values.size() / 2;
  return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

// ru_maxrss moves by a few pages between runs of the same program; more is growth.
inline bool RssFlat(long rssKiB, long smallRssKiB) {
  return std::labs(rssKiB - smallRssKiB) <= std::max(256L, smallRssKiB / 50);
}

// The targets a benchmark checks, printed met or missed at the end.
class Targets {
 public:
  void Add(std::string text, bool met) { targets_.push_back({std::move(text), met}); }

  // Prints every target; the number missed.
  int Print() const {
    int missed = 0;
    std::printf("Targets\n");
    for (const auto& [text, met] : targets_) {
      std::printf("  %-6s %s\n", met ? "met" : "MISSED", text.c_str());
      missed += met ? 0 : 1;
    }
    std::printf("%d of %zu targets missed\n", missed, targets_.size());
    return missed;
  }

 private:
  std::vector<std::pair<std::string, bool>> targets_;
};

}  // namespace velkor::bench
