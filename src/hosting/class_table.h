// The creatable classes of the module and how each is made.
#pragma once

#include <span>

#include <velkorftp/automation.h>

namespace velkor::detail {

using CreateFunction = HRESULT (*)(const IID& iid, void** out);

struct ClassEntry {
  const CLSID* clsid;
  CreateFunction create;  // null while the class is not built yet
};

std::span<const ClassEntry> Classes() noexcept;
// The row of `clsid`, or null.
const ClassEntry* FindClass(const CLSID& clsid) noexcept;

}  // namespace velkor::detail
