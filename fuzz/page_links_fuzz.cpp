// The proxy's page reading: links of a line, link resolution and the classification of
// a target, over any page text (lines at LF, as the page reader hands them over).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "proxy/page_links.h"

using namespace velkor::detail;

namespace {

bool Within(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the current path, the rest the page.
  const std::size_t first = text.find('\n');
  const std::string_view currentPath = text.substr(0, first);
  std::string_view page =
      first == std::string_view::npos ? std::string_view() : text.substr(first + 1);
  const std::string folder = "/pub/";

  TargetClassifier classifier(currentPath);
  while (!page.empty()) {
    const std::size_t lf = page.find('\n');
    const std::string_view line = page.substr(0, lf);
    page = lf == std::string_view::npos ? std::string_view() : page.substr(lf + 1);
    for (const LinkRules rules : {LinkRules{true, false}, LinkRules{false, true}}) {
      if (auto link = FindLink(line, rules)) {
        if (!Within(*link, line)) std::abort();
        const std::string decoded = DecodeSpaces(*link);
        if (decoded.size() > link->size()) std::abort();
        // Resolved and decoded, a link is at most the folder, a "/" and the link itself.
        const std::string path = DecodeLink(ResolveLink(*link, folder));
        if (path.size() > folder.size() + 1 + link->size()) std::abort();
        classifier.AddLink(path);
      }
    }
  }
  const Classification c =
      classifier.Finish(currentPath.substr(currentPath.rfind('/') + 1), folder);
  if (c.result != 1 && c.result != 2 && c.result != -1) std::abort();
  return 0;
}
