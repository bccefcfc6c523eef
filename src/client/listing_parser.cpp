#include "client/listing_parser.h"

#include <optional>
#include <utility>

namespace velkor::detail {

namespace {

constexpr std::string_view kBlank = " \t";
constexpr auto kNone = std::string_view::npos;

// IIS writes "<DIR>" left in a column as wide as the right-aligned sizes, then the one
// separator: ten blanks before every folder's name.
constexpr std::size_t kDirColumnPadding = 9;

// Calls `each` with every line that ends with LF, the LF and one CR before it left off. A line
// of blanks alone names no entry (some servers end a listing with an empty line): passed over.
template <class Each>
void ForEachLine(std::string_view listing, Each&& each) {
  for (auto end = listing.find('\n'); end != kNone; end = listing.find('\n')) {
    std::string_view line = listing.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find_first_not_of(kBlank) != kNone) each(line);
    listing.remove_prefix(end + 1);
  }
}

std::string_view DropLeadingBlanks(std::string_view text) {
  const auto first = text.find_first_not_of(kBlank);
  return first == kNone ? std::string_view() : text.substr(first);
}

// What follows `count` leading fields (runs of non-blanks between runs of blanks) and the one
// blank after the last of them: every byte of it. Each field is appended to `fields` when given.
// Nullopt when the line ends before that.
std::optional<std::string_view> AfterFields(std::string_view line, int count,
                                            std::vector<std::string_view>* fields = nullptr) {
  std::size_t at = 0;
  for (int i = 0; i < count; ++i) {
    at = line.find_first_not_of(kBlank, at);
    if (at == kNone) return std::nullopt;
    const auto end = line.find_first_of(kBlank, at);
    if (end == kNone) return std::nullopt;
    if (fields != nullptr) fields->push_back(line.substr(at, end - at));
    at = end;
  }
  return line.substr(at + 1);
}

// What a line of the wrong form names: its last field.
std::string_view LastField(std::string_view line) {
  const auto last = line.find_last_not_of(kBlank);
  if (last == kNone) return {};
  line = line.substr(0, last + 1);
  const auto blank = line.find_last_of(kBlank);
  return blank == kNone ? line : line.substr(blank + 1);
}

bool IsTotalLine(std::string_view line) {
  line = DropLeadingBlanks(line);
  line = line.substr(0, line.find_last_not_of(kBlank) + 1);
  return line.substr(0, 5) == "total" && (line.size() == 5 || line[5] == ' ');
}

}  // namespace

std::vector<ListingEntry> ParseNtListing(std::string_view listing) {
  std::vector<ListingEntry> entries;
  ForEachLine(listing, [&entries](std::string_view raw) {
    const std::string_view line = DropLeadingBlanks(raw);
    ListingEntry entry;
    entry.line.assign(line);
    // date, time, then the size or "<DIR>"
    std::vector<std::string_view> fields;
    std::optional<std::string_view> name = AfterFields(line, 3, &fields);
    if (!name) {
      entry.name.assign(LastField(line));
    } else {
      entry.isFolder = fields[2] == "<DIR>";
      if (entry.isFolder) {
        std::size_t padding = 0;
        while (padding < kDirColumnPadding && padding < name->size() && (*name)[padding] == ' ') {
          ++padding;
        }
        name->remove_prefix(padding);
      }
      entry.name.assign(*name);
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
    const std::string_view line = DropLeadingBlanks(raw);
    ListingEntry entry;
    entry.line.assign(line);
    const std::string_view permissions = line.substr(0, line.find_first_of(kBlank));
    entry.isFolder = permissions.find('d') != kNone;
    entry.isLink = !permissions.empty() && permissions.front() == 'l';
    // permissions, links, owner, group, size, month, day, time or year. A device's size is
    // "major, minor": one field more.
    std::vector<std::string_view> fields;
    AfterFields(line, 5, &fields);
    const bool device = fields.size() == 5 && fields[4].back() == ',';
    std::optional<std::string_view> name = AfterFields(line, device ? 9 : 8);
    std::string_view text = name ? *name : LastField(line);
    // "b-lnk -> a1": the server follows the link by its own name.
    if (entry.isLink) text = text.substr(0, text.find(" -> "));
    entry.name.assign(text);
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
