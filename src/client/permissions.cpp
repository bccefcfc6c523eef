#include "client/permissions.h"

namespace velkor::detail {

namespace {

constexpr std::size_t kPermissionField = 10;

// The three classes: where each sits in a permission text and what its r, w and x are worth.
struct PermissionClass {
  std::size_t textAt;  // in the text given to SetPermissions
  int weight;          // r; w is half of it, x a quarter
};
constexpr PermissionClass kOwner{0, 400};
constexpr PermissionClass kGroup{4, 40};
constexpr PermissionClass kOthers{8, 4};

}  // namespace

RemoteEntryPath SplitPermissionPath(std::string_view path) {
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {"/", std::string(path)};
  return {slash == 0 ? "/" : std::string(path.substr(0, slash)),
          std::string(path.substr(slash + 1))};
}

std::string PermissionText(std::string_view line, bool owner, bool group, bool others) {
  const std::string_view field = line.substr(0, kPermissionField);
  std::string text;
  auto add = [&](bool selected, std::size_t at) {
    if (!selected) return;
    if (at < field.size()) text += field.substr(at, 3);
    text += ',';
  };
  add(owner, 1);
  add(group, 4);
  add(others, 7);
  if (!text.empty()) text.pop_back();
  return text;
}

std::optional<int> PermissionMode(std::string_view text, bool owner, bool group, bool others) {
  int mode = 0;
  for (auto [selected, cls] : {std::pair{owner, kOwner}, {group, kGroup}, {others, kOthers}}) {
    if (!selected) continue;
    if (text.size() < cls.textAt + 3) return std::nullopt;
    const std::string_view bits = text.substr(cls.textAt, 3);
    if ((bits[0] != 'r' && bits[0] != '-') || (bits[1] != 'w' && bits[1] != '-') ||
        (bits[2] != 'x' && bits[2] != '-')) {
      return std::nullopt;
    }
    mode += (bits[0] == 'r' ? cls.weight : 0) + (bits[1] == 'w' ? cls.weight / 2 : 0) +
            (bits[2] == 'x' ? cls.weight / 4 : 0);
  }
  return mode;
}

}  // namespace velkor::detail
