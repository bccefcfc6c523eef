// Names that come from a server and are to become local file or folder names.
#pragma once

#include <string_view>

namespace velkor::detail {

// False for a name that would reach outside the folder it is joined to, or change what the
// path says: empty, "." or "..", or holding '/', '\', NUL, CR or LF.
bool IsSafeLocalName(std::string_view name);

// "." or "..": entries some listings hold that name no item of their own.
inline bool IsFolderItselfOrParent(std::string_view name) { return name == "." || name == ".."; }

}  // namespace velkor::detail
