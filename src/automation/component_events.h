// A component's TransferEvents over its event sinks: progress goes out as TransferProgress and
// finished items as ItemDone, under the DISPIDs of the component's event interface.
#pragma once

#include "automation/event_sinks.h"
#include "common/transfer_events.h"

namespace velkor::detail {

// For an event the component's interface does not have (the proxy's ItemDone, the
// site-to-site component's TransferProgress).
inline constexpr DISPID kNoEvent = 0;

class ComponentEvents final : public TransferEvents {
 public:
  ComponentEvents(EventSinks& sinks, DISPID progressId, DISPID itemDoneId)
      : sinks_(sinks), progressId_(progressId), itemDoneId_(itemDoneId) {}

  bool Listening() const override { return sinks_.Connected(); }
  bool Progress(std::string_view path, int64_t done, int64_t total) override {
    if (progressId_ == kNoEvent) return false;
    // Automation counts 64-bit sizes in doubles: exact up to 2^53 bytes.
    return sinks_.TransferProgress(progressId_, path, static_cast<double>(done),
                                   static_cast<double>(total));
  }
  void ItemDone(std::string_view path, int result) override {
    if (itemDoneId_ != kNoEvent) sinks_.ItemDone(itemDoneId_, path, result);
  }

 private:
  EventSinks& sinks_;
  DISPID progressId_;
  DISPID itemDoneId_;
};

}  // namespace velkor::detail
