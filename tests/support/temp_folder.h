// A test's own temp folder: made fresh under the system temp folder and set as $TMPDIR (where
// the components put their own files) while it lives; $TMPDIR as it was, and the folder gone,
// after.
#pragma once

#include <optional>
#include <string>

namespace velkor::test {

class OwnTempFolder {
 public:
  explicit OwnTempFolder(const std::string& prefix);  // the folder is named prefix-XXXXXX
  ~OwnTempFolder();
  OwnTempFolder(const OwnTempFolder&) = delete;
  OwnTempFolder& operator=(const OwnTempFolder&) = delete;

  bool made() const { return !path_.empty(); }  // false when mkdtemp failed; $TMPDIR untouched
  const std::string& path() const { return path_; }
  std::string Local(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  std::optional<std::string> oldTmp_;
};

}  // namespace velkor::test
