// How the module's class table makes a DIRIRSiteToSite.
#pragma once

#include <velkorftp/automation.h>

namespace velkor::detail {

HRESULT CreateDIRIRSiteToSite(const IID& iid, void** out);

}  // namespace velkor::detail
