/*
 * Cuts item lists and name lists into items and records the failed ones in the engine, so the
 * record outlasts the ItemLog; StartList has to come before a list's first Fail, which only
 * appends.
 */
#include "client/item_list.h"

namespace velkor::detail {

void ItemLog::StartList() {
  engine_.SetFailedItem(false);
  engine_.ErrorInformation().clear();
  if (engine_.ListSeparator().empty()) engine_.ListSeparator().assign(1, '|');
}

void ItemLog::Fail(std::string_view item) {
  engine_.SetFailedItem(true);
  std::string& errors = engine_.ErrorInformation();
  errors += item;
  errors += '|';
}

void ItemLog::Tell(std::string_view item, int code) {
  if (TransferEvents* events = engine_.transferEvents()) events->ItemDone(item, code);
}

bool ItemLog::Ended(std::string_view item, int code) {
  Tell(item, code);
  if (code != 0) Fail(item);
  return code == code::kCancelledByHost;
}

std::vector<std::string> ItemLog::Split(std::string_view list) const {
  const std::string& text = engine_.ListSeparator();
  // Only the separator's first character counts; "|" stands in when StartList has not yet set one.
  const char separator = text.empty() ? '|' : text.front();
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    std::size_t cut = list.find(separator, start);
    // At the last item cut is npos, and substr clamps the oversized length to the rest of the
    // list.
    items.emplace_back(list.substr(start, cut - start));
    if (cut == std::string_view::npos) return items;
    start = cut + 1;
  }
}

std::vector<std::string> NameListLines(std::string_view text) {
  std::vector<std::string> names;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    std::string_view name = text.substr(start, end - start);
    // Just one CR goes: "a\r\r\n" gives the name "a\r".
    if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
    if (!name.empty()) names.emplace_back(name);  // an empty line names no file; " " does
  }
  return names;
}

}  // namespace velkor::detail
