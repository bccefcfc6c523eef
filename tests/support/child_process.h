// Child processes for the tests: running a tool to completion with a bound, and the pieces the
// server launchers build on (spawning, reaping, finding descendants, a watchdog).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velkor::test {

// Runs a program (argv[0] is a path, or a name looked up in PATH) with stdin from /dev/null and
// stdout+stderr captured; kills it when it runs longer than `timeout`.
struct CommandResult {
  int exitCode = -1;  // the exit status; -1 when it was killed, could not start or timed out
  bool timedOut = false;
  std::string output;
};
CommandResult RunCommand(const std::vector<std::string>& argv,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20));

namespace detail {

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept;
  ~Fd() { Reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void Reset() noexcept;

 private:
  int fd_ = -1;
};

std::string ErrnoText(const std::string& what);

enum class ChildRole {
  kCommand,  // a short-lived tool: dies with the test process when the main thread forks it
  kServer,   // a daemon: leads its own process group; give it a ProcessGroupWatchdog
};

// Starts `argv` with stdin from /dev/null and stdout+stderr on `outFd`; returns its PID.
// Throws std::runtime_error when it cannot fork.
pid_t Spawn(const std::vector<std::string>& argv, int outFd, ChildRole role);

// Waits until the child `pid` ends or `timeout` passes; its wait status when it ended.
std::optional<int> WaitExit(pid_t pid, std::chrono::milliseconds timeout);
void KillAndReap(pid_t pid);  // SIGKILL, then a bounded wait
std::string DescribeStatus(int status);  // "exited with status 1", "was killed by signal 9"

// Every live (not zombie) descendant of `root`, and, when `root` leads a process group, every
// other live member of that group (a grandchild whose parent died belongs to init), from /proc.
std::vector<pid_t> Descendants(pid_t root);
bool IsGone(pid_t pid);  // no such process, or only a zombie

// A forked copy of the test process that SIGKILLs the process group `leader` and removes
// `folder` when the test process dies without destroying the watchdog first (a crash, a ctest
// timeout). The parent-death signal cannot do this: the kernel clears it when a process changes
// its user IDs, which FTP servers do at once. Destroy it only after the group is stopped.
class ProcessGroupWatchdog {
 public:
  ProcessGroupWatchdog(pid_t leader, const std::string& folder);
  ~ProcessGroupWatchdog();  // tells the watchdog to leave quietly
  ProcessGroupWatchdog(const ProcessGroupWatchdog&) = delete;
  ProcessGroupWatchdog& operator=(const ProcessGroupWatchdog&) = delete;

 private:
  pid_t owner_;
  pid_t pid_ = -1;
  Fd pipe_;
};

}  // namespace detail
}  // namespace velkor::test
