#include "common/progress_reporter.h"

namespace velkor::detail {

ProgressReporter::ProgressReporter(TransferEvents* events, std::string_view path, int64_t total,
                                   int64_t alreadyDone)
    : total_(total), done_(alreadyDone) {
  // Whoever listens when the transfer starts hears it to its end; nobody pays when nobody does.
  if (!Listened(events)) return;
  events_ = events;
  path_ = path;
}

bool ProgressReporter::Report() {
  last_ = std::chrono::steady_clock::now();
  return events_->Progress(path_, done_, total_);
}

}  // namespace velkor::detail
