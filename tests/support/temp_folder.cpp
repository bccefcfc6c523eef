/*
 * Makes a uniquely named folder and can point the process's temp variables at it; the destructors
 * undo both.
 */
#include "support/temp_folder.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace velkor::test {

namespace fs = std::filesystem;

ScratchFolder::ScratchFolder(const std::string& prefix) {
  std::string templ = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
  // mkdtemp writes the final name over the X's, so templ now holds the real path.
  if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
}

ScratchFolder::~ScratchFolder() {
  if (path_.empty()) return;
  // With an error_code, a failed removal does not throw out of the destructor.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

TempFolderEnvironment::TempFolderEnvironment(const std::string& folder) {
  // Copied, because setenv may invalidate the pointer getenv returned.
  if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
  if (const char* old = std::getenv("XDG_RUNTIME_DIR")) oldRuntime_ = old;
  ::setenv("TMPDIR", folder.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
}

TempFolderEnvironment::~TempFolderEnvironment() {
  // No saved value means the variable was unset, which differs from empty, so it is unset again.
  if (oldTmp_) {
    ::setenv("TMPDIR", oldTmp_->c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  if (oldRuntime_) {
    ::setenv("XDG_RUNTIME_DIR", oldRuntime_->c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

OwnTempFolder::OwnTempFolder(const std::string& prefix) : folder_(prefix) {
  if (folder_.made()) environment_.emplace(folder_.path());
}

}  // namespace velkor::test
