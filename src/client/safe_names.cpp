/*
 * Judges one name as a whole and changes nothing in it.
 */
#include "client/safe_names.h"

namespace velkor::detail {

bool IsSafeLocalName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length keeps the characters after the embedded NUL in the set.
  return name.find_first_of(std::string_view("/\\\0\r\n", 5)) == std::string_view::npos;
}

}  // namespace velkor::detail
