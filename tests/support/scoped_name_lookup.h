// A resolver the test controls: while one of these lives, the library's name lookups see only
// the names it was given, each standing for the address texts listed ("::1" alone, or both
// loopbacks), so that tests need no hosts-file entry. Other names resolve to nothing.
#pragma once

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace velkor::test {

class ScopedNameLookup {
 public:
  using Names = std::map<std::string, std::vector<std::string>>;
  explicit ScopedNameLookup(Names names);
  ScopedNameLookup(std::initializer_list<Names::value_type> names)
      : ScopedNameLookup(Names(names)) {}
  ~ScopedNameLookup();  // getaddrinfo again
  ScopedNameLookup(const ScopedNameLookup&) = delete;
  ScopedNameLookup& operator=(const ScopedNameLookup&) = delete;
};

}  // namespace velkor::test
