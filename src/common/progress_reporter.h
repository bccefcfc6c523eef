// The progress of one transfer, paced for the host: one report when the data starts, then at
// most one per 100 ms while bytes move, and one at the end. Without a listener every call is one
// test of a flag.
//
//   ProgressReporter progress(engine.transferEvents(), "/pub/a.bin", size, resumedBytes);
//   if (progress.Start()) ...cancel...;
//   while (...) { move n bytes; if (progress.Moved(n)) ...cancel...; }
//   if (progress.Finish()) ...cancel...;
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/transfer_events.h"

namespace velkor::detail {

class ProgressReporter {
 public:
  static constexpr std::chrono::milliseconds kInterval{100};

  ProgressReporter() = default;
  // `events` may be null; `alreadyDone` (a resumed part) counts as done from the start.
  ProgressReporter(TransferEvents* events, std::string_view path, int64_t total,
                   int64_t alreadyDone = 0);

  // Whether a host listens to `events` now: what a transfer asks before it does anything for
  // the reports alone.
  static bool Listened(const TransferEvents* events) {
    return events != nullptr && events->Listening();
  }

  bool active() const { return events_ != nullptr; }
  int64_t done() const { return done_; }
  // The size in all, once the transfer learns it (-1 unknown).
  void SetTotal(int64_t total) { total_ = total; }

  // Each returns true when the host asked to cancel.
  bool Start() { return active() && Report(); }
  bool Moved(std::size_t bytes) {
    if (!active()) return false;
    done_ += static_cast<int64_t>(bytes);
    return Due() && Report();
  }
  bool Finish() { return active() && Report(); }

 private:
  bool Due() const { return std::chrono::steady_clock::now() - last_ >= kInterval; }
  bool Report();

  TransferEvents* events_ = nullptr;
  std::string path_;
  int64_t total_ = -1;
  int64_t done_ = 0;
  std::chrono::steady_clock::time_point last_;
};

}  // namespace velkor::detail
