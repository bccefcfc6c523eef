// One started peer per key for the whole test program: started on first use and kept, so that
// a suite pays for a server's start once. A failed start is kept too, so that every later test
// fails at once with the same message instead of waiting through another start.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>

namespace velkor::test {

template <typename Instance>
class StartedOnce {
 public:
  // `start` returns std::unique_ptr<Instance> or throws; it runs on the first call only.
  template <typename Start>
  Instance& Get(Start&& start) {
    std::lock_guard lock(mutex_);
    if (!instance_ && error_.empty()) {
      try {
        instance_ = std::forward<Start>(start)();
      } catch (const std::exception& e) {
        error_ = e.what();
      }
    }
    if (!instance_) throw std::runtime_error(error_);
    return *instance_;
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<Instance> instance_;
  std::string error_;
};

template <typename Key, typename Instance>
class SharedInstances {
 public:
  template <typename Start>
  Instance& Get(const Key& key, Start&& start) {
    // Held through the start: two peers never start at once.
    std::lock_guard lock(mutex_);
    return slots_[key].Get(std::forward<Start>(start));
  }

 private:
  std::mutex mutex_;
  std::map<Key, StartedOnce<Instance>> slots_;
};

}  // namespace velkor::test
