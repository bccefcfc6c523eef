#include "support/scoped_name_lookup.h"

#include <optional>
#include <utility>

#include "platform/socket_address.h"

namespace velkor::test {

ScopedNameLookup::ScopedNameLookup(Names names) {
  detail::SetNameLookupForTesting([names = std::move(names)](const std::string& name) {
    std::vector<detail::SocketAddress> addresses;
    auto found = names.find(name);
    if (found == names.end()) return addresses;
    for (const std::string& text : found->second) {
      if (std::optional<detail::SocketAddress> a = detail::ParseAddress(text, 0)) {
        addresses.push_back(*a);
      }
    }
    return addresses;
  });
}

ScopedNameLookup::~ScopedNameLookup() { detail::SetNameLookupForTesting({}); }

}  // namespace velkor::test
