// What a transfer tells its component while it works, for the host's event sinks: bytes moved
// and items done. The engine and the proxy's operations know no sink and nothing of automation;
// the component passes the news on (or not, when no host listens).
#pragma once

#include <cstdint>
#include <string_view>

namespace velkor::detail {

class TransferEvents {
 public:
  // Whether a host listens now. Asked once per transfer: without a listener a transfer does
  // nothing more than it did before events existed.
  virtual bool Listening() const = 0;
  // `done` of `total` bytes of `path` (total -1 when unknown); true asks to cancel the transfer.
  virtual bool Progress(std::string_view path, int64_t done, int64_t total) = 0;
  // One item of a many-item call ended with `result`.
  virtual void ItemDone(std::string_view path, int result) = 0;

 protected:
  ~TransferEvents() = default;
};

}  // namespace velkor::detail
