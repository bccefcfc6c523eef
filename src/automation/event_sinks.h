// The sinks a host connected to a component's event interface, and the delivery of one event to
// them. Events are delivered on the calling thread, to each sink in the order it was advised;
// a sink that fails or throws is passed over. While an event is being delivered the component
// refuses calls into itself (`InsideEvent`), so a sink cannot start a second operation in the
// middle of the first; Advise and Unadvise keep working, also from inside an event.
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/com_ptr.h>

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace velkor::detail {

class EventSinks {
 public:
  EventSinks() = default;
  EventSinks(const EventSinks&) = delete;
  EventSinks& operator=(const EventSinks&) = delete;

  // A sink must answer `eventsId` or IDispatch.
  HRESULT Advise(IUnknown* sink, const IID& eventsId, std::uint32_t* cookie) noexcept;
  HRESULT Unadvise(std::uint32_t cookie) noexcept;

  // Whether anyone listens: the one test a transfer makes when no sink is connected.
  bool Connected() const noexcept { return !sinks_.empty(); }
  bool InsideEvent() const noexcept { return delivering_ > 0; }

  // TransferProgress(strPath, dBytesDone, dBytesTotal, pbCancel) to every sink: true when the
  // sinks leave *pbCancel set. Each sink sees the value the ones before it left.
  bool TransferProgress(DISPID id, std::string_view path, double done, double total) noexcept;
  // ItemDone(strPath, iResult) to every sink.
  void ItemDone(DISPID id, std::string_view path, std::int32_t result) noexcept;

 private:
  // Calls `id` on every sink that is still advised when its turn comes; `before` prepares the
  // arguments for one sink, `after(succeeded)` takes what it left.
  template <class Before, class After>
  void Deliver(DISPID id, DISPPARAMS& params, Before&& before, After&& after) noexcept;

  std::uint32_t lastCookie_ = 0;
  int delivering_ = 0;
  std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> sinks_;
};

}  // namespace velkor::detail
