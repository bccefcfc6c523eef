// Reading a proxy's listing page, line by line, as pure functions: the link of a line, and what
// the links of the folder say about a target (file, folder, missing).
//
// Pages come in two dialects. squid writes
//   <tr class="entry"><td class="icon"><a href="a.txt">...</a></td>...<td class="size">  1k</td>
// apache writes the LIST line with the name as a link
//   -rw-r--r--    1 1001     0               6 Dec 22 14:00 <a href="a.txt">a.txt</a>
// Both write links in lower case and relative to the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velkor::detail {

struct LinkRules {
  // Probe pages: a link ends at a quote that ">" follows; listings: at the next quote.
  bool endAtQuoteAngle = true;
  // Pages that link the parent folder before "Up to higher level directory": the search for a
  // link starts at that text when the line holds it.
  bool afterUpToHigherLevel = false;
};

// The first `HREF="..."` link of a line (the marker in any case), or nullopt.
std::optional<std::string_view> FindLink(std::string_view line, const LinkRules& rules);

// "%20" back to spaces.
std::string DecodeSpaces(std::string_view link);

// Every "%XX" (two hex digits) back to its byte; a "%" without them stays.
std::string PercentDecode(std::string_view text);
// The path a link names, as the FTP server writes it: the HTML character references of the
// attribute ("&amp;", "&#39;") and then the URL's "%XX" decoded. squid writes "a%26b.txt",
// apache "a&amp;b.txt", for the same name.
std::string DecodeLink(std::string_view link);

// A relative link ("a.txt", "sub/", "../") as a path from the page's folder ("/pub/"), "." and
// ".." segments resolved; absolute paths and URLs are returned as they are.
std::string ResolveLink(std::string_view link, std::string_view folderPath);

// What the probe found, and the current path and last directory it leaves.
struct Classification {
  int result = 0;  // kTargetIsFile, kTargetIsFolder or kTargetMissing
  std::string currentPath;
  std::string lastDirectory;
};

// Looks at the links of the probe page one at a time, keeping only what decides: no link
// list is held, so a page of any number of links costs the same memory. The links and the
// current path are compared decoded (PercentDecode), so that a name the caller wrote raw
// ("caf\xC3\xA9.txt") or encoded ("caf%C3%A9.txt") finds the link that the page encoded.
class TargetClassifier {
 public:
  explicit TargetClassifier(std::string_view currentPath)
      : path_(currentPath), key_(PercentDecode(currentPath)) {}
  // `link`: a path decoded by DecodeLink.
  void AddLink(std::string_view link);
  // `fileNamePart` empty: the target was given as a folder.
  Classification Finish(std::string_view fileNamePart, std::string_view lastDirectory) const;

 private:
  enum class Found { kNothing, kInside, kFolder, kFile };
  std::string path_;
  std::string key_;  // path_ decoded
  bool anyLink_ = false;
  Found found_ = Found::kNothing;
};

}  // namespace velkor::detail
