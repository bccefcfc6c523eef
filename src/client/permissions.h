// Unix permission texts: read out of a listing line, turned into a "SITE CHMOD" mode number.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velkor::detail {

// The folder and name of a remote path at its last "/": "/pub/a.txt" gives "/pub" and "a.txt";
// "/a.txt" and "a.txt" give the folder "/".
struct RemoteEntryPath {
  std::string folder;
  std::string name;
};
RemoteEntryPath SplitPermissionPath(std::string_view path);

// The selected groups of a listing line's permission field (its first ten characters, type
// letter first), joined by ",": "-rwxr-x--- 1 ftp ..." with all three gives "rwx,r-x,---".
std::string PermissionText(std::string_view line, bool owner, bool group, bool others);

// The mode number of a permission text read at fixed places (owner 0-2, group 4-6, others 8-10;
// the separators may be anything), selected groups only: "rwx,r-x,r--" gives 754 (its decimal
// digits are the octal mode). Nullopt when a selected group is malformed or missing.
std::optional<int> PermissionMode(std::string_view text, bool owner, bool group, bool others);

}  // namespace velkor::detail
