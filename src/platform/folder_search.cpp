/*
 * Reads one local folder in a single pass and keeps the entries whose names pass the wildcard
 * match. FolderSearch::Start splits the path, filters, classifies and sorts; Next then hands out
 * the stored entries, so later changes in the folder do not show. An unreadable folder and an
 * empty result look the same to the caller.
 */
#include "platform/folder_search.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>

namespace velkor::detail {

namespace {

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

}  // namespace

bool MatchesWildcard(std::string_view pattern, std::string_view name) {
  if (pattern == "*.*") return true;
  // Iterative match with one remembered star: linear in practice, no recursion.
  std::size_t p = 0, n = 0;
  std::size_t starAt = std::string_view::npos, resumeAt = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeAt = n;
    } else if (starAt != std::string_view::npos) {
      // Mismatch after a star: let the star take one more character and try the rest again. For
      // "a*b" on "abxb" the first b is matched too early, so the star grows to "bx" and the last b
      // matches.
      p = starAt + 1;
      n = ++resumeAt;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::optional<FolderSearch> FolderSearch::Start(std::string_view searchPath) {
  const auto slash = searchPath.rfind('/');
  std::string folder = slash == std::string_view::npos ? std::string(".")
                       : slash == 0                    ? std::string("/")
                                                       : std::string(searchPath.substr(0, slash));
  // A path that ends in '/' leaves an empty pattern, which matches no entry.
  std::string_view pattern =
      slash == std::string_view::npos ? searchPath : searchPath.substr(slash + 1);

  DirHandle dir(::opendir(folder.c_str()));
  if (!dir) return std::nullopt;
  FolderSearch search;
  const int folderFd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (!MatchesWildcard(pattern, name)) continue;
    FolderEntry found;
    found.name.assign(name);
    struct stat info {};
    // Looks at the entry itself first to spot a link; the second call follows it, so isDirectory
    // describes the target. An entry that cannot be examined stays listed with both flags false.
    if (::fstatat(folderFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
      found.isSymbolicLink = S_ISLNK(info.st_mode);
      if (found.isSymbolicLink && ::fstatat(folderFd, entry->d_name, &info, 0) != 0) {
        info.st_mode = 0;  // a dangling link is no folder
      }
      found.isDirectory = S_ISDIR(info.st_mode);
    }
    search.entries_.push_back(std::move(found));
  }
  if (search.entries_.empty()) return std::nullopt;
  std::sort(search.entries_.begin(), search.entries_.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return search;
}

std::optional<FolderEntry> FolderSearch::Next() {
  if (next_ >= entries_.size()) return std::nullopt;
  // Moves the entry out, so a search can be walked only once.
  return std::move(entries_[next_++]);
}

}  // namespace velkor::detail
