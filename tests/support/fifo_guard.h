// A FIFO for tests of code that must never block on one: if a call is still stuck opening it
// after `patience`, the guard opens the other end for a moment, so that a faulty open shows as a
// failed expectation (`rescued()`) instead of a test that hangs until ctest kills it.
//
//   test::FifoGuard fifo(folder + "/pipe");
//   EXPECT_EQ(engine.StoreFile(fifo.path(), "f"), 103);
//   EXPECT_FALSE(fifo.rescued());
#pragma once

#include <signal.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace velkor::test {

class FifoGuard {
 public:
  explicit FifoGuard(std::string path,
                     std::chrono::milliseconds patience = std::chrono::milliseconds(3000));
  ~FifoGuard();  // removes the FIFO
  FifoGuard(const FifoGuard&) = delete;
  FifoGuard& operator=(const FifoGuard&) = delete;

  const std::string& path() const { return path_; }
  bool made() const { return made_; }        // mkfifo succeeded
  bool rescued() const { return rescued_; }  // something waited on the FIFO that long

 private:
  void Watch(std::chrono::milliseconds patience);

  std::string path_;
  bool made_ = false;
  std::atomic<bool> rescued_{false};
  std::mutex mutex_;
  std::condition_variable stop_;
  bool stopping_ = false;
  // A write into a FIFO whose reader went away raises SIGPIPE: ignored while the guard lives.
  struct sigaction previousPipeAction_ {};
  std::thread watcher_;
};

}  // namespace velkor::test
