// The class factory that DllGetClassObject hands out, one per request.
#pragma once

#include <velkorftp/automation.h>

#include "hosting/class_table.h"

namespace velkor::detail {

HRESULT GetClassFactory(const ClassEntry& entry, const IID& iid, void** out) noexcept;

}  // namespace velkor::detail
