// Test folders of their own under the system temp folder: a scratch folder removed with all it
// holds when it ends, and one that is also $TMPDIR (where the components put their own files)
// while it lives.
#pragma once

#include <optional>
#include <string>

namespace velkor::test {

class ScratchFolder {
 public:
  explicit ScratchFolder(const std::string& prefix);  // the folder is named prefix-XXXXXX
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  bool made() const { return !path_.empty(); }  // false when mkdtemp failed
  const std::string& path() const { return path_; }
  std::string Local(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Points $TMPDIR (where the components put their own files) at `folder` while it lives, and
// unsets XDG_RUNTIME_DIR (where DIRIRProxy would put its probe page); both come back after.
class TempFolderEnvironment {
 public:
  explicit TempFolderEnvironment(const std::string& folder);
  ~TempFolderEnvironment();
  TempFolderEnvironment(const TempFolderEnvironment&) = delete;
  TempFolderEnvironment& operator=(const TempFolderEnvironment&) = delete;

 private:
  std::optional<std::string> oldTmp_;
  std::optional<std::string> oldRuntime_;
};

// A scratch folder that is $TMPDIR while it lives (TempFolderEnvironment); $TMPDIR is left
// untouched when the folder could not be made.
class OwnTempFolder {
 public:
  explicit OwnTempFolder(const std::string& prefix);
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

  bool made() const { return folder_.made(); }
  const std::string& path() const { return folder_.path(); }
  std::string Local(const std::string& name) const { return folder_.Local(name); }

 private:
  ScratchFolder folder_;  // goes after the environment is back
  std::optional<TempFolderEnvironment> environment_;
};

}  // namespace velkor::test
