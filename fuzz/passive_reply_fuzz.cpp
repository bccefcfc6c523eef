// The 227 and 229 parsers and the PORT argument, over any reply text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/data_channel.h"
#include "platform/socket.h"

using namespace velkor::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The 229 form names no address and a port of at most six digits; what it reads as usable
  // is announced again in the "|||port|" form and reads back the same.
  if (auto extended = ParseExtendedPassiveReply(text)) {
    if (!extended->address.empty() || extended->port < 0 || extended->port > 999999) std::abort();
    if (extended->port > 0) {
      auto again = ParseExtendedPassiveReply("229 (|||" + std::to_string(extended->port) + "|)");
      if (!again || again->port != extended->port) std::abort();
    }
  }
  auto endpoint = ParsePassiveReply(text);
  if (!endpoint) return 0;
  // The port is clamped: the data channel refuses anything outside 1..65535 before it connects.
  if (endpoint->port < -1 || endpoint->port > (1 << 20)) std::abort();
  if (endpoint->address.size() > size) std::abort();
  if (endpoint->port >= 0 && endpoint->port <= 0xFFFF) {
    if (auto address = ParseIPv4(endpoint->address, endpoint->port)) {
      // What the client announces for such an address reads back as the same endpoint.
      std::string reply = "227 Entering Passive Mode (" +
                          BuildPortArgument(*address, endpoint->port) + ").";
      auto again = ParsePassiveReply(reply);
      if (!again || again->port != endpoint->port ||
          again->address != DottedAddress(*address)) {
        std::abort();
      }
    }
  }
  return 0;
}
