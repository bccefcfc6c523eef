#include "client/listing_parser.h"

#include <utility>

namespace velkor::detail {

namespace {

constexpr std::string_view kSpace = " \t\r\n\f\v";
constexpr std::string_view kLineEnd = "\r\n";

std::string_view Trim(std::string_view text) {
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

std::string_view CutFields(std::string_view text, int count) {
  for (int i = 0; i < count; ++i) text = CutField(text);
  return text;
}

// Calls `each` with every line that ends with CR LF, the CR LF left off.
template <class Each>
void ForEachLine(std::string_view listing, Each&& each) {
  for (auto end = listing.find(kLineEnd); end != std::string_view::npos;
       end = listing.find(kLineEnd)) {
    each(listing.substr(0, end));
    listing.remove_prefix(end + kLineEnd.size());
  }
}

bool IsTotalLine(std::string_view line) {
  line = Trim(line);
  return line.substr(0, 5) == "total" && (line.size() == 5 || line[5] == ' ');
}

}  // namespace

std::string_view CutField(std::string_view text) {
  const auto space = text.find(' ');
  if (space != std::string_view::npos) text.remove_prefix(space);
  return Trim(text);
}

std::vector<ListingEntry> ParseNtListing(std::string_view listing) {
  std::vector<ListingEntry> entries;
  ForEachLine(listing, [&entries](std::string_view raw) {
    std::string_view line = Trim(raw);
    ListingEntry entry;
    entry.line.assign(line);
    constexpr std::string_view kDir = "<DIR>";
    if (const auto dir = line.find(kDir); dir != std::string_view::npos) {
      entry.isFolder = true;
      entry.name.assign(Trim(line.substr(dir + kDir.size())));
    } else {
      entry.name.assign(CutFields(line, 3));  // date, time, size
    }
    entries.push_back(std::move(entry));
  });
  return entries;
}

std::vector<ListingEntry> ParseUnixListing(std::string_view listing) {
  std::vector<ListingEntry> entries;
  bool first = true;
  ForEachLine(listing, [&](std::string_view raw) {
    if (std::exchange(first, false) && IsTotalLine(raw)) return;
    std::string_view line = Trim(raw);
    ListingEntry entry;
    entry.line.assign(line);
    std::string_view permissions = line.substr(0, line.find(' '));
    entry.isFolder = permissions.find('d') != std::string_view::npos;
    // permissions, links, owner, group, size, month, day, time or year. A device's size is
    // "major, minor": one field more.
    std::string_view size = CutFields(line, 4);
    size = size.substr(0, size.find(' '));
    const bool device = !size.empty() && size.back() == ',';
    entry.name.assign(CutFields(line, device ? 9 : 8));
    entries.push_back(std::move(entry));
  });
  return entries;
}

std::vector<ListingEntry> ParseListing(std::string_view listing, std::string_view style) {
  return style == "NT" ? ParseNtListing(listing) : ParseUnixListing(listing);
}

std::string ListingStyleOfSystem(std::string_view systemText) {
  return systemText.find("NT") != std::string_view::npos ? "NT" : "UNIX";
}

}  // namespace velkor::detail
