// The local wildcard folder search: the entries of one folder whose names match a pattern.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velkor::detail {

// One entry a search yields.
struct FolderEntry {
  std::string name;
  bool isDirectory = false;  // a folder, or a symbolic link to one
  bool isSymbolicLink = false;
};

// True when `name` matches `pattern`: '*' stands for any run of characters, '?' for one, every
// other character for itself (case-sensitive). "*.*" matches every name, also names without a
// dot, as the wildcard search of the hosts this interface comes from does.
bool MatchesWildcard(std::string_view pattern, std::string_view name);

// A search for "folder/pattern" ("/data/in/*.txt"; no '/' searches the current folder). The
// folder is read once, when the search starts, and closed again at once; the entries come in
// byte order of their names, "." and ".." included when the pattern matches them.
class FolderSearch {
 public:
  // Nullopt when the folder cannot be read or no entry matches.
  static std::optional<FolderSearch> Start(std::string_view searchPath);

  // The next entry, or nullopt after the last.
  std::optional<FolderEntry> Next();

 private:
  FolderSearch() = default;
  std::vector<FolderEntry> entries_;
  std::size_t next_ = 0;
};

}  // namespace velkor::detail
