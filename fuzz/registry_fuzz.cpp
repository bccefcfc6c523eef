// The registry file reader, over any file content: what it reads it writes back the same way.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "automation/registry_store.h"

using namespace velkor::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = RegistryTree::FromText(text);
  if (!tree) return 0;
  const std::string written = tree->ToText();
  auto again = RegistryTree::FromText(written);
  if (!again || !(*again == *tree) || again->ToText() != written) std::abort();
  return 0;
}
