// The item lists of DIRIR's multiple-item methods ("/pub/a.txt|/pub/b.txt"): split at the list
// separator and used exactly as written, with the failed items collected in ErrorInformation.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/ftp_engine.h"
#include "engine/result_codes.h"

namespace velkor::detail {

// What one item came to: its result code, and whether that ends the whole call (an empty item,
// a local file that exists) instead of being recorded as a failed item.
struct ItemResult {
  int code = 0;
  bool stop = false;
  static ItemResult Done(int code) { return {code, false}; }
  static ItemResult Stop(int code) { return {code, true}; }
};

// What a walk over a list came to: the code of the last item handled, or of the item that
// stopped it (`stopped`).
struct ListOutcome {
  int code = 0;
  bool stopped = false;
};

class ItemLog {
 public:
  // The failed-item flag, the separator and ErrorInformation are the engine's.
  explicit ItemLog(FtpEngine& engine) : engine_(engine) {}

  void ClearFailed() { engine_.SetFailedItem(false); }
  // The start of a list: the failed-item flag is cleared, ErrorInformation emptied and the
  // separator set up ("|" from the first multiple-item call on).
  void StartList();
  // A failed item: the flag is set and the item is appended to ErrorInformation with a "|".
  void Fail(std::string_view item);
  bool failed() const { return engine_.failedItem(); }
  // `item` ended with `code`: the host's sinks hear of it (ItemDone), and a failure is recorded.
  // True when the host cancelled it: the call stops after it, and what it leaves undone is
  // recorded with Fail as well (without an ItemDone: it was never tried).
  bool Ended(std::string_view item, int code);
  // ItemDone alone, for an item whose failure is recorded otherwise (or not at all).
  void Tell(std::string_view item, int code);

  // The items of `list` at every separator: a separator at either end or two in a row give an
  // empty item; the text after the last separator is the last item.
  std::vector<std::string> Split(std::string_view list) const;

  // Runs `work(item)` -> ItemResult for every item of `list`, in order, each told to the host
  // (ItemDone). An empty item stops the walk with 112, like a Stop result; a nonzero Done result
  // is recorded with Fail; a cancelled one stops the walk too, with it and the items after it
  // recorded with Fail. When
  // `lastMayBeSkipped` (a folder part follows), a last item that would stop the walk is skipped
  // instead, its code kept as the outcome.
  template <class Work>
  ListOutcome RunList(std::string_view list, bool lastMayBeSkipped, Work&& work);

 private:
  FtpEngine& engine_;
};

// The names of an NLST reply: one per line, each line used as it stands; a line ends at LF,
// with one CR before it left off as well, text after the last LF is not a name, and an empty
// line is none either.
std::vector<std::string> NameListLines(std::string_view text);

// Remote paths as the multiple-item methods build them: the folder, "/" and the name.
inline std::string JoinRemote(std::string_view folder, std::string_view name) {
  std::string path(folder);
  path += '/';
  path += name;
  return path;
}

inline constexpr int kEmptyItem = 112;

template <class Work>
ListOutcome ItemLog::RunList(std::string_view list, bool lastMayBeSkipped, Work&& work) {
  const std::vector<std::string> items = Split(list);
  ListOutcome outcome;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const std::string& item = items[i];
    ItemResult result = item.empty() ? ItemResult::Stop(kEmptyItem) : work(item);
    outcome.code = result.code;
    Tell(item, result.code);
    if (result.code == code::kCancelledByHost) {
      for (std::size_t rest = i; rest < items.size(); ++rest) Fail(items[rest]);
      outcome.stopped = true;
      return outcome;
    }
    if (result.stop) {
      if (i + 1 == items.size() && lastMayBeSkipped) break;
      outcome.stopped = true;
      return outcome;
    }
    if (result.code != 0) Fail(item);
  }
  return outcome;
}

}  // namespace velkor::detail
