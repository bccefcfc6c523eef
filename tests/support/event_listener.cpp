/*
 * Records a component's events in arrival order and lets the test answer them. The sink's
 * callbacks append to the public vectors before calling the test's handlers, and TransferProblem
 * later checks the recorded reports as one transfer.
 */
#include "support/event_listener.h"

namespace velkor::test {

namespace {

// Each UTF-16 unit from 0x80 up becomes one '?', so a surrogate pair gives two.
std::string Narrow(std::u16string_view text) {
  std::string out;
  for (char16_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

}  // namespace

EventListener::EventListener(IUnknown* component) {
  sink_ = EventSink::Make({.progress =
                               [this](std::u16string_view path, double done, double total) {
                                 progress.push_back({Narrow(path), static_cast<int64_t>(done),
                                                     static_cast<int64_t>(total)});
                                 // The size after the append is the report's number. The handler's
                                 // reference points into the vector, so it holds only until the
                                 // vector next grows.
                                 return onReport && onReport(static_cast<int>(progress.size()),
                                                             progress.back());
                               },
                           .itemDone =
                               [this](std::u16string_view path, int result) {
                                 items.push_back({Narrow(path), result});
                                 if (onItem) onItem();
                               }});
  // A failed connection does not throw; the result is kept for the test to check.
  connectResult_ = connection_.Connect(component, sink_.get());
}

std::string EventListener::TransferProblem(const std::string& path, int64_t firstDone,
                                           int64_t lastDone, int64_t total) const {
  if (progress.size() < 2) return std::to_string(progress.size()) + " reports, not first and last";
  for (std::size_t i = 0; i < progress.size(); ++i) {
    const Progress& p = progress[i];
    const std::string at = "report " + std::to_string(i + 1) + ": ";
    if (p.path != path) return at + "path " + p.path;
    if (p.total != total) return at + "total " + std::to_string(p.total);
    // Equal neighbours pass: 0, 1000, 1000, 3000 is accepted, while 0, 2000, 1000 gives "report 3:
    // count fell to 1000".
    if (i > 0 && p.done < progress[i - 1].done)
      return at + "count fell to " + std::to_string(p.done);
  }
  if (progress.front().done != firstDone) {
    return "first report at " + std::to_string(progress.front().done);
  }
  if (progress.back().done != lastDone) {
    return "last report at " + std::to_string(progress.back().done);
  }
  return "";
}

}  // namespace velkor::test
