// How the module's class table makes a DIRIR.
#pragma once

#include <velkorftp/automation.h>

namespace velkor::detail {

HRESULT CreateDIRIR(const IID& iid, void** out);

}  // namespace velkor::detail
