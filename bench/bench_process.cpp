#include "bench_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <stdexcept>

namespace velkor::bench {

namespace {

double Seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// Waits for `pid` with a bound, leaving it unreaped (a pidfd wakes us at its exit; no polling
// loop in the timing).
bool WaitBounded(pid_t pid, std::chrono::milliseconds bound) {
  const int pidFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidFd < 0) {
    // Old kernel: look every 10 ms (WNOWAIT keeps the child for wait4 and its usage).
    for (const auto end = Clock::now() + bound; Clock::now() < end;) {
      siginfo_t info{};
      if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
          info.si_pid == pid) {
        return true;
      }
      ::usleep(10000);
    }
    return false;
  }
  pollfd p{pidFd, POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, static_cast<int>(bound.count()));
  } while (n < 0 && errno == EINTR);
  ::close(pidFd);
  return n > 0;
}

// The child's report: DIRIR prints the transfer seconds; curl's -w prints "pretransfer total".
double ReadTransferSeconds(int fd) {
  char text[256];
  std::size_t used = 0;
  for (;;) {
    const ssize_t n = ::read(fd, text + used, sizeof text - 1 - used);
    if (n > 0 && used + static_cast<std::size_t>(n) < sizeof text - 1) {
      used += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    break;
  }
  text[used] = '\0';
  double first = 0, second = 0;
  const int fields = std::sscanf(text, "%lf %lf", &first, &second);
  if (fields == 2) return second - first;
  return fields == 1 ? first : 0;
}

// The command line of one run: under the wrapper VELKORFTP_BENCH_WRAP names, if any ("valgrind
// --tool=callgrind", "perf stat -e page-faults": counts that hold still on a busy machine, where
// wall time does not), this binary by its path.
std::vector<std::string> CommandLine(const std::vector<std::string>& args, bool isSelf) {
  const char* wrapper = std::getenv("VELKORFTP_BENCH_WRAP");
  if (wrapper == nullptr || *wrapper == '\0') return args;
  std::vector<std::string> line;
  std::istringstream words(wrapper);
  for (std::string word; words >> word;) line.push_back(word);
  std::error_code ignored;
  line.push_back(isSelf ? std::filesystem::read_symlink("/proc/self/exe", ignored).string()
                        : args.front());
  line.insert(line.end(), args.begin() + 1, args.end());
  return line;
}

}  // namespace

Measured RunProcess(const std::vector<std::string>& args, bool isSelf,
                    std::chrono::milliseconds bound) {
  const std::vector<std::string> line = CommandLine(args, isSelf);
  const bool wrapped = line.size() != args.size();
  std::vector<char*> argv;
  for (const std::string& a : line) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  Measured m;
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    m.failure = std::string("pipe: ") + std::strerror(errno);
    return m;
  }
  const auto start = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    m.failure = std::string("fork: ") + std::strerror(errno);
    ::close(report[0]);
    ::close(report[1]);
    return m;
  }
  if (pid == 0) {
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) ::dup2(devNull, STDIN_FILENO);
    ::dup2(report[1], STDOUT_FILENO);  // the one line of timing the client prints
    if (isSelf && !wrapped) {
      ::execv("/proc/self/exe", argv.data());
    } else {
      ::execvp(argv[0], argv.data());
    }
    std::fprintf(stderr, "exec %s: %s\n", argv[0], std::strerror(errno));
    ::_exit(127);
  }
  ::close(report[1]);
  const bool exited = WaitBounded(pid, bound);
  if (!exited) ::kill(pid, SIGKILL);
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  const auto end = Clock::now();
  m.seconds = std::chrono::duration<double>(end - start).count();
  m.transferSeconds = ReadTransferSeconds(report[0]);
  ::close(report[0]);
  m.maxRssKiB = usage.ru_maxrss;
  m.cpuSeconds = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
  if (!exited) {
    m.failure = "timed out";
  } else if (!WIFEXITED(status)) {
    m.failure = "killed by signal " + std::to_string(WTERMSIG(status));
  } else if (WEXITSTATUS(status) != 0) {
    m.failure = "exit status " + std::to_string(WEXITSTATUS(status));
  } else {
    m.ok = true;
  }
  return m;
}

std::size_t CountLineEnds(std::u16string_view text) {
  // Eight units at a time; each lane counts at most once per step, so it is emptied before its
  // 16 bits could overflow.
  using Lanes = std::int16_t __attribute__((vector_size(16)));
  constexpr std::size_t kLanes = sizeof(Lanes) / sizeof(std::int16_t);
  constexpr int kStepsPerSum = 32767;
  std::size_t lines = 0, i = 0;
  while (i + kLanes <= text.size()) {
    Lanes counts{};
    for (int step = 0; step < kStepsPerSum && i + kLanes <= text.size(); ++step, i += kLanes) {
      Lanes units;
      std::memcpy(&units, text.data() + i, sizeof units);
      counts -= units == static_cast<std::int16_t>(u'\n');  // a match is -1
    }
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      lines += static_cast<std::size_t>(counts[lane]);
    }
  }
  for (; i < text.size(); ++i) lines += text[i] == u'\n';
  return lines;
}

void WriteNetrc(const std::string& path, const std::string& user, const std::string& password,
                const std::vector<std::string>& hosts) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string entry;
  for (const std::string& host : hosts) {
    entry += "machine " + host + " login " + user + " password " + password + "\n";
  }
  const bool written =
      fd >= 0 && ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
  if (fd >= 0) ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
}

}  // namespace velkor::bench
