// IVKFTPSiteToSite's members, declared once: late binding and the type library both read this
// table.
#pragma once

#include <velkorftp/ivkftp.h>

#include "automation/dispatch_table.h"

namespace velkor::detail {

// Late-bound callers may hold on to the numbers 1 to 4 as well as the names, so changing either
// breaks them. The last text lists the parameter names in the order of the method's signature,
// pRetVal included, separated by spaces. Adjacent literals are joined without a gap, so the space
// that ends each piece of Login's list matters: without it, strSecondSiteName and SecondSitePort
// would become one name.
inline constexpr MemberEntry kSiteToSiteMembers[] = {
    Method<&IVKFTPSiteToSite::Login>(
        1, u"Login", "method Login",
        "strFirstSiteName FirstSidePort strFirstSiteUserName strFirstSitePassword "
        "strSecondSiteName "
        "SecondSitePort strSecondSiteUserName strSecondSitePassword pRetVal"),
    Method<&IVKFTPSiteToSite::Logout>(2, u"Logout", "method Logout", "pRetVal"),
    Method<&IVKFTPSiteToSite::TransmitFile>(3, u"TransmitFile", "method TransmitFile",
                                            "strSourcePath strDestinationPath pRetVal"),
    PropGet<&IVKFTPSiteToSite::get_FTPServerResponse>(4, u"FTPServerResponse",
                                                      "property FTPServerResponse"),
};

}  // namespace velkor::detail
