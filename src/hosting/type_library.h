// The module's type library, "VELKORFTPLib" 1.0, built from the class table: for every class
// that is built, its dual interface (from the member table), its empty event interface and the
// class itself.
#pragma once

#include <string>

#include <velkorftp/type_info.h>

namespace velkor::detail {

ITypeLib* TypeLibrary() noexcept;  // lives as long as the module
// The library as IDL-like text.
std::string TypeLibraryText();

}  // namespace velkor::detail
