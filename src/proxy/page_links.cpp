/*
 * Cuts the link out of a line of a listing page, decodes it, resolves it against a folder, and
 * judges from a page's links what a target is. FindLink hands back a view into the caller's line,
 * so the line must outlive it; the decoders and ResolveLink build new strings. TargetClassifier
 * gathers its evidence through AddLink in two members, whether a link was seen and the best match
 * so far. Finish only reads them, so its answer covers just the links added before it.
 */
#include "proxy/page_links.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "proxy/hex_digit.h"
#include "proxy/proxy_result_codes.h"

namespace velkor::detail {
namespace {

// `needle` is lower case.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
    std::size_t k = 0;
    // Only the text is lowered, so a capital in the needle would never match. The cast is needed
    // because tolower is undefined for a negative char, which bytes above 0x7F can be.
    while (k < needle.size() &&
           std::tolower(static_cast<unsigned char>(text[i + k])) == needle[k]) {
      ++k;
    }
    if (k == needle.size()) return i;
  }
  return std::string_view::npos;
}

}  // namespace

std::optional<std::string_view> FindLink(std::string_view line, const LinkRules& rules) {
  std::size_t start = 0;
  if (rules.afterUpToHigherLevel) {
    const std::size_t up = line.find("Up to higher level directory");
    if (up != std::string_view::npos) start = up;
  }
  constexpr std::string_view kMarker = "href=\"";
  const std::size_t marker = FindNoCase(line, kMarker, start);
  if (marker == std::string_view::npos) return std::nullopt;
  const std::size_t begin = marker + kMarker.size();
  // With endAtQuoteAngle a quote inside the name survives: href="a"b.txt"> gives a"b.txt, where
  // the plain rule would stop at a. A link with no closing mark on its line counts as no link.
  const std::size_t end = rules.endAtQuoteAngle ? line.find("\">", begin) : line.find('"', begin);
  if (end == std::string_view::npos) return std::nullopt;
  return line.substr(begin, end - begin);
}

std::string DecodeSpaces(std::string_view link) {
  std::string out;
  out.reserve(link.size());
  for (std::size_t i = 0; i < link.size(); ++i) {
    if (link.compare(i, 3, "%20") == 0) {
      out += ' ';
      i += 2;
    } else {
      out += link[i];
    }
  }
  return out;
}

namespace {

// The references pages write in attribute values: the five named ones and numeric ones up to
// 0x7F (the bytes a name could hold that HTML makes pages escape).
std::string DecodeCharacterReferences(std::string_view text) {
  static constexpr std::pair<std::string_view, char> kNamed[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    bool replaced = false;
    for (const auto& [name, c] : kNamed) {
      if (text.compare(i, name.size(), name) == 0) {
        out += c;
        // The loop's own ++i takes the last step. Output is never scanned again, so "&amp;lt;"
        // becomes "&lt;" and not "<".
        i += name.size() - 1;
        replaced = true;
        break;
      }
    }
    if (!replaced && text.compare(i, 2, "&#") == 0) {
      const std::size_t semicolon = text.find(';', i + 2);
      const std::string_view digits = semicolon == std::string_view::npos
                                          ? std::string_view()
                                          : text.substr(i + 2, semicolon - i - 2);
      int value = 0;
      // Three digits at most keep value under 1000, so it cannot overflow. "&#39;" has the digits
      // "39" and gives an apostrophe; "&#0;" and "&#233;" fail the range check below and stay as
      // written.
      bool decimal = !digits.empty() && digits.size() <= 3;
      for (char d : digits) {
        if (d < '0' || d > '9') decimal = false;
        if (decimal) value = value * 10 + (d - '0');
      }
      if (decimal && value > 0 && value < 0x80) {
        out += static_cast<char>(value);
        i = semicolon;
        replaced = true;
      }
    }
    if (!replaced) out += '&';
  }
  return out;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
        HexDigitValue(text[i + 2]) >= 0) {
      out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string DecodeLink(std::string_view link) {
  // The order matters: "a%26amp;b" holds no reference yet and ends as "a&amp;b". Percent decoding
  // first would create one and wrongly shorten it to "a&b".
  return PercentDecode(DecodeCharacterReferences(link));
}

std::string ResolveLink(std::string_view link, std::string_view folderPath) {
  const std::size_t scheme = link.find("://");
  if (!link.empty() && link.front() == '/') return std::string(link);
  if (scheme != std::string_view::npos && link.find('/') > scheme) return std::string(link);

  std::string joined(folderPath);
  if (joined.empty() || joined.back() != '/') joined += '/';
  joined += link;
  std::vector<std::string_view> segments;
  // The segments are views into joined, which must not change until resolved is built. From
  // "/pub/a/", the link "../b/" pushes pub and a, drops a, pushes b and gives "/pub/b/".
  std::string_view rest(joined);
  bool endsAsFolder = false;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    // Set anew for each segment, so the last one decides whether the result ends in a slash.
    endsAsFolder = slash != std::string_view::npos;
    if (segment.empty() || segment == ".") {
      endsAsFolder = true;
    } else if (segment == "..") {
      // A ".." at the root has nothing to drop and stays at the root.
      if (!segments.empty()) segments.pop_back();
      endsAsFolder = true;
    } else {
      segments.push_back(segment);
    }
  }
  std::string resolved;
  for (std::string_view segment : segments) {
    resolved += '/';
    resolved += segment;
  }
  if (resolved.empty() || endsAsFolder) resolved += '/';
  return resolved;
}

void TargetClassifier::AddLink(std::string_view link) {
  anyLink_ = true;
  // The first file or folder verdict is final, but a link seen inside a longer name can still be
  // overruled by a later one.
  if (found_ == Found::kFolder || found_ == Found::kFile) return;
  // The first link where the path ends, or a "/" follows it, decides. A path that only occurs
  // inside a longer name ("/pub/a" in "/pub/a.txt") does not hide the entry that names it.
  for (std::size_t at = link.find(key_); at != std::string_view::npos;
       at = link.find(key_, at + 1)) {
    const std::size_t after = at + key_.size();
    if (after == link.size()) {
      found_ = Found::kFile;
      return;
    }
    if (link[after] == '/') {
      found_ = Found::kFolder;
      return;
    }
    found_ = Found::kInside;
    // An empty key matches at every position, the end included, so searching on could make any
    // link look like a file.
    if (key_.empty()) return;
  }
}

Classification TargetClassifier::Finish(std::string_view fileNamePart,
                                        std::string_view lastDirectory) const {
  Classification c;
  c.currentPath = path_;
  c.lastDirectory = std::string(lastDirectory);
  // Taken from the path as the caller wrote it, not from the decoded key, so the results keep the
  // caller's spelling.
  const std::size_t lastSlash = path_.rfind('/');
  if (!fileNamePart.empty()) {
    switch (found_) {
      case Found::kNothing:
        // No link mentions the path, so the current path falls back to the last directory; a match
        // inside a longer name leaves both as they were.
        c.currentPath = c.lastDirectory;
        c.result = proxy_code::kTargetMissing;
        break;
      case Found::kInside:
        c.result = proxy_code::kTargetMissing;
        break;
      case Found::kFolder:
        c.lastDirectory = c.currentPath;
        c.result = proxy_code::kTargetIsFolder;
        break;
      case Found::kFile:
        // The current path becomes the file's folder ("/" for a file in the root).
        if (lastSlash != std::string::npos)
          c.currentPath = path_.substr(0, std::max<std::size_t>(lastSlash, 1));
        c.lastDirectory = c.currentPath;
        c.result = proxy_code::kTargetIsFile;
        break;
    }
    return c;
  }
  // For a target given as a folder the match state plays no part: one link of any kind proves the
  // folder, and the root needs none.
  if (path_ == "/" || anyLink_) {
    c.lastDirectory = c.currentPath;
    c.result = proxy_code::kTargetIsFolder;
    return c;
  }
  // A folder other than the root whose page has no links.
  c.currentPath = lastSlash == std::string::npos ? path_ : path_.substr(0, lastSlash);
  c.lastDirectory = c.currentPath;
  c.result = proxy_code::kTargetMissing;
  return c;
}

}  // namespace velkor::detail
