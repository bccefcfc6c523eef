#include "support/child_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace velkor::test {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kReapWait{5000};

bool IsExecutable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
    if (IsExecutable(candidate)) return candidate;
  }
  return name;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void CloseFdsFrom(int first) {
  if (::close_range(static_cast<unsigned>(first), ~0U, 0) != 0) {
    for (int fd = first; fd < 4096; ++fd) ::close(fd);
  }
}

// Runs in the child between fork and exec: async-signal-safe calls only.
[[noreturn]] void ExecChild(const char* path, char* const* argv, int stdinFd, int outFd,
                            pid_t parent, bool dieWithParent, ChildRole role) {
  ::dup2(stdinFd, 0);
  ::dup2(outFd, 1);
  ::dup2(outFd, 2);
  // Sockets the test holds must not live on in the server, or closing them would not end them.
  CloseFdsFrom(3);
  if (role == ChildRole::kServer) {
    ::setpgid(0, 0);  // so that its sessions can be killed with it, as one group
  } else if (dieWithParent) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);
  }
  ::signal(SIGPIPE, SIG_DFL);
  ::execv(path, argv);
  ::_exit(127);
}

struct ProcInfo {
  char state = '?';
  pid_t ppid = 0;
  pid_t pgrp = 0;
};

std::optional<ProcInfo> ReadProcStat(pid_t pid) {
  std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // "pid (comm) S ppid ...": comm may hold spaces and parentheses, so go from the last ')'.
  size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 > stat.size()) return std::nullopt;
  std::istringstream rest(stat.substr(close + 2));
  ProcInfo info;
  rest >> info.state >> info.ppid >> info.pgrp;
  if (!rest) return std::nullopt;
  return info;
}

}  // namespace

Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    Reset();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void Fd::Reset() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string ErrnoText(const std::string& what) { return what + ": " + std::strerror(errno); }

pid_t Spawn(const std::vector<std::string>& argv, int outFd, ChildRole role) {
  std::string path = FindInPath(argv.at(0));
  std::vector<std::string> args = argv;
  std::vector<char*> pointers;
  for (std::string& arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  Fd devNull(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!devNull) throw std::runtime_error(ErrnoText("open /dev/null"));
  pid_t parent = ::getpid();
  // The death signal follows the forking *thread*: tie the child to it only when that thread
  // is the main one, which lives as long as the process.
  const bool dieWithParent = ::gettid() == parent;
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(ErrnoText("fork"));
  if (pid == 0) {
    ExecChild(path.c_str(), pointers.data(), devNull.get(), outFd, parent, dieWithParent, role);
  }
  return pid;
}

std::optional<int> WaitExit(pid_t pid, milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return status;
    if (done < 0 && errno != EINTR) return 0;  // not our child (any more)
    if (Clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(milliseconds(2));
  }
}

void KillAndReap(pid_t pid) {
  ::kill(pid, SIGKILL);
  WaitExit(pid, kReapWait);
}

std::string DescribeStatus(int status) {
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
  return "ended";
}

std::vector<pid_t> Descendants(pid_t root) {
  std::multimap<pid_t, pid_t> children;
  std::vector<pid_t> found;
  if (DIR* dir = ::opendir("/proc")) {
    while (dirent* entry = ::readdir(dir)) {
      char* end = nullptr;
      long pid = std::strtol(entry->d_name, &end, 10);
      if (*end != '\0' || pid <= 0 || pid == root) continue;
      auto info = ReadProcStat(static_cast<pid_t>(pid));
      if (!info || info->state == 'Z') continue;
      // A session whose parent died was handed to init but stays in the leader's group.
      if (info->pgrp == root && info->ppid != root) found.push_back(static_cast<pid_t>(pid));
      children.emplace(info->ppid, static_cast<pid_t>(pid));
    }
    ::closedir(dir);
  }
  std::vector<pid_t> pending{root};
  while (!pending.empty()) {
    pid_t parent = pending.back();
    pending.pop_back();
    auto [first, last] = children.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (std::find(found.begin(), found.end(), it->second) == found.end()) {
        found.push_back(it->second);
      }
      pending.push_back(it->second);
    }
  }
  return found;
}

bool IsGone(pid_t pid) {
  auto info = ReadProcStat(pid);
  return !info || info->state == 'Z' || info->state == 'X';
}

ProcessGroupWatchdog::ProcessGroupWatchdog(pid_t leader, const std::string& folder)
    : owner_(::getpid()) {
  // Made before the fork: the child may not allocate.
  std::string rm = "/bin/rm", flags = "-rf", target = folder;
  char* rmArgv[] = {rm.data(), flags.data(), target.data(), nullptr};
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(ErrnoText("watchdog pipe"));
  Fd readEnd(fds[0]);
  pipe_ = Fd(fds[1]);
  pid_ = ::fork();
  if (pid_ < 0) throw std::runtime_error(ErrnoText("watchdog fork"));
  if (pid_ == 0) {
    // Forked from a possibly threaded process: async-signal-safe calls only.
    ::dup2(readEnd.get(), 0);
    ::close(1);
    ::close(2);  // ctest waits for EOF on the test's output
    CloseFdsFrom(3);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(sig, SIG_IGN);
    char byte;
    ssize_t n;
    while ((n = ::read(0, &byte, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) {  // EOF: the test process is gone; take the group and its folder with it
      ::kill(-leader, SIGKILL);
      ::kill(leader, SIGKILL);
      if (!target.empty()) ::execv(rmArgv[0], rmArgv);
    }
    ::_exit(0);
  }
}

ProcessGroupWatchdog::~ProcessGroupWatchdog() {
  // Only the process that made it may end it, and only quietly: the group is stopped by now
  // and its PID may soon belong to someone else.
  if (::getpid() != owner_ || pid_ <= 0) return;
  char stop = 's';
  (void)!::write(pipe_.get(), &stop, 1);
  pipe_.Reset();
  if (!WaitExit(pid_, milliseconds(1000))) KillAndReap(pid_);
}

}  // namespace detail

CommandResult RunCommand(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  using namespace detail;
  CommandResult result;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    result.output = ErrnoText("pipe");
    return result;
  }
  Fd readEnd(fds[0]), writeEnd(fds[1]);
  pid_t pid = -1;
  try {
    pid = Spawn(argv, writeEnd.get(), detail::ChildRole::kCommand);
  } catch (const std::exception& e) {
    result.output = e.what();
    return result;
  }
  writeEnd.Reset();

  const auto deadline = Clock::now() + timeout;
  char buffer[4096];
  for (;;) {
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    pollfd pfd{readEnd.get(), POLLIN, 0};
    int ready = left > 0 ? ::poll(&pfd, 1, static_cast<int>(left)) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      result.timedOut = true;
      break;
    }
    ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  auto left = std::max<milliseconds::rep>(
      0, std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count());
  std::optional<int> status = result.timedOut ? std::nullopt : WaitExit(pid, milliseconds(left));
  if (!status) {
    result.timedOut = true;
    KillAndReap(pid);
    return result;
  }
  if (WIFEXITED(*status)) result.exitCode = WEXITSTATUS(*status);
  return result;
}

}  // namespace velkor::test
