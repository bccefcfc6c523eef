#include "support/scoped_registry.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace velkor::test {

ScopedRegistry::ScopedRegistry() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr && *tmp ? tmp : "/tmp") +
                        "/velkorftp-registry-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  folder_ = pattern;
  path_ = folder_ + "/registry";
  if (const char* old = std::getenv("VELKORFTP_REGISTRY")) {
    hadPrevious_ = true;
    previous_ = old;
  }
  ::setenv("VELKORFTP_REGISTRY", path_.c_str(), 1);
}

ScopedRegistry::~ScopedRegistry() {
  if (hadPrevious_) {
    ::setenv("VELKORFTP_REGISTRY", previous_.c_str(), 1);
  } else {
    ::unsetenv("VELKORFTP_REGISTRY");
  }
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

}  // namespace velkor::test
