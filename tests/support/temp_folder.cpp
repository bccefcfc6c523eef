#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velkor::test {

namespace fs = std::filesystem;

OwnTempFolder::OwnTempFolder(const std::string& prefix) {
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) == nullptr) return;
  path_ = templ;
  if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
  ::setenv("TMPDIR", path_.c_str(), 1);
}

OwnTempFolder::~OwnTempFolder() {
  if (path_.empty()) return;
  if (oldTmp_) {
    ::setenv("TMPDIR", oldTmp_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

}  // namespace velkor::test
