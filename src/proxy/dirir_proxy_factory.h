// How the module's class table makes a DIRIRProxy.
#pragma once

#include <velkorftp/automation.h>

namespace velkor::detail {

HRESULT CreateDIRIRProxy(const IID& iid, void** out);

}  // namespace velkor::detail
