#include "support/fifo_guard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace velkor::test {

FifoGuard::FifoGuard(std::string path, std::chrono::milliseconds patience)
    : path_(std::move(path)) {
  made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previousPipeAction_);
  watcher_ = std::thread([this, patience] { Watch(patience); });
}

FifoGuard::~FifoGuard() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_.notify_all();
  watcher_.join();
  ::sigaction(SIGPIPE, &previousPipeAction_, nullptr);
  ::unlink(path_.c_str());
}

void FifoGuard::Watch(std::chrono::milliseconds patience) {
  std::unique_lock<std::mutex> lock(mutex_);
  auto stopped = [this] { return stopping_; };
  if (stop_.wait_for(lock, patience, stopped)) return;
  rescued_ = true;
  // Read and write at once: this open wakes an open that waits for either end. Closed at once, so
  // a reader then sees the end of the data and a writer a broken pipe; again and again, for a
  // call that opens the FIFO more than once.
  do {
    const int fd = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) ::close(fd);
  } while (!stop_.wait_for(lock, std::chrono::milliseconds(50), stopped));
}

}  // namespace velkor::test
