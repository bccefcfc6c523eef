// The PWD reply's quoted folder and the other reply-text helpers, over any reply text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/reply_map.h"

using namespace velkor::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string folder = QuotedDirectory(text);
  // The folder is what lies between the first two quotes, so it holds no quote itself and is
  // found where the first quote opens it.
  if (folder.find('"') != std::string::npos) std::abort();
  if (!folder.empty()) {
    auto open = text.find('"');
    if (text.substr(open + 1, folder.size()) != folder || text[open + 1 + folder.size()] != '"') {
      std::abort();
    }
  }
  int code = ParseReplyCode(text);
  if (code < 0 || code > 999) std::abort();
  if (ReplyMessage(text).size() > size) std::abort();
  (void)MapReplyCode(code);
  (void)BreaksCommandLine(text);
  return 0;
}
