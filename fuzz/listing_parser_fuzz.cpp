// The "NT" and "UNIX" listing parsers, the check of server-given names and the permission
// extraction, over any listing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/listing_parser.h"
#include "client/permissions.h"
#include "client/safe_names.h"

using namespace velkor::detail;

namespace {

std::size_t CountLineEnds(std::string_view text) {
  std::size_t count = 0;
  for (auto at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    ++count;
  }
  return count;
}

// A mode number is three octal digits at most, each 0..7.
void CheckMode(std::optional<int> mode) {
  if (!mode) return;
  if (*mode < 0 || *mode > 777) std::abort();
  for (int v = *mode; v > 0; v /= 10) {
    if (v % 10 > 7) std::abort();
  }
}

void Check(std::string_view listing, std::string_view style) {
  const auto entries = ParseListing(listing, style);
  // At most one entry per complete line; each entry's name is cut from its own line, and the
  // line from the listing.
  if (entries.size() > CountLineEnds(listing)) std::abort();
  for (const ListingEntry& e : entries) {
    if (listing.find(e.line) == std::string_view::npos) std::abort();
    if (e.line.find(e.name) == std::string::npos) std::abort();
    const std::string text = PermissionText(e.line, true, true, true);
    if (text.size() > 11) std::abort();
    CheckMode(PermissionMode(text, true, true, true));
    // What would be written locally: a safe name never leaves its folder.
    if (IsSafeLocalName(e.name)) {
      if (e.name.empty() || e.name == "." || e.name == ".." ||
          e.name.find_first_of(std::string_view("/\\\0\r\n", 5)) != std::string::npos) {
        std::abort();
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Check(text, "NT");
  Check(text, "UNIX");
  const RemoteEntryPath where = SplitPermissionPath(text);
  if (where.folder.empty() || where.name.find('/') != std::string::npos) std::abort();
  for (int groups = 0; groups < 8; ++groups) {
    CheckMode(PermissionMode(text, groups & 1, groups & 2, groups & 4));
  }
  const std::string style = ListingStyleOfSystem(text);
  if (style != "NT" && style != "UNIX") std::abort();
  return 0;
}
