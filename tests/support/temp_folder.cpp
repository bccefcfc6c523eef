#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velkor::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

OwnTempFolder::OwnTempFolder(const std::string& prefix) : folder_(prefix) {
  if (!folder_.made()) return;
  if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
  ::setenv("TMPDIR", folder_.path().c_str(), 1);
}

// The folder itself goes after this, with folder_.
OwnTempFolder::~OwnTempFolder() {
  if (!folder_.made()) return;
  if (oldTmp_) {
    ::setenv("TMPDIR", oldTmp_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
}

}  // namespace velkor::test
