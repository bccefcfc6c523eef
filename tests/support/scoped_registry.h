// A registry file of the test's own: $VELKORFTP_REGISTRY points into a temp folder while the
// object lives, and the folder goes with it.
#pragma once

#include <string>

namespace velkor::test {

class ScopedRegistry {
 public:
  ScopedRegistry();
  ~ScopedRegistry();
  ScopedRegistry(const ScopedRegistry&) = delete;
  ScopedRegistry& operator=(const ScopedRegistry&) = delete;

  const std::string& path() const { return path_; }
  const std::string& folder() const { return folder_; }

 private:
  std::string folder_;
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

}  // namespace velkor::test
