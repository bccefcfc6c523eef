/*
 * Holds one constant row for each class the module offers and finds a row by class id or by
 * default interface id. The result-code arrays are expanded from macro lists first, because the
 * rows keep spans over them, as they do over the member tables. Rows are handed out as pointers
 * and spans into static storage, so callers may keep them for the life of the process and free
 * nothing. Nothing here changes after initialisation, so lookups need no lock.
 */
#include "hosting/class_table.h"

#include <velkorftp/guids.h>

#include "automation/event_members.h"
#include "client/dirir_factory.h"
#include "client/dirir_members.h"
#include "client/dirir_result_codes.h"
#include "engine/result_codes.h"
#include "proxy/dirir_proxy_factory.h"
#include "proxy/dirir_proxy_members.h"
#include "proxy/proxy_result_codes.h"
#include "sitetosite/site_result_codes.h"
#include "sitetosite/site_to_site_factory.h"
#include "sitetosite/site_to_site_members.h"

namespace velkor::detail {
namespace {

// DIRIR passes the engine's codes on; its own meaning comes first where a number is in both.
constexpr ResultCodeInfo kDIRIRCodes[] = {VELKOR_DIRIR_RESULT_CODES(VELKOR_RESULT_CODE_ROW)
                                              VELKOR_ENGINE_RESULT_CODES(VELKOR_RESULT_CODE_ROW)};
constexpr ResultCodeInfo kDIRIRProxyCodes[] = {VELKOR_PROXY_RESULT_CODES(VELKOR_RESULT_CODE_ROW)};
// In the rows below, designated initializers must follow the order in which ClassEntry declares
// its fields, or the table does not compile. A field left out becomes null or zero: without
// create, for example, GetClassFactory answers CLASS_E_CLASSNOTAVAILABLE for that class.
constexpr ResultCodeInfo kSiteToSiteCodes[] = {
    VELKOR_SITE_TO_SITE_RESULT_CODES(VELKOR_RESULT_CODE_ROW)};

// The third class is registered under "SideToSide" (ProgIDs, description) while its class,
// interface and type-library names say "SiteToSite": hosts create it by those ProgIDs.
const ClassEntry kClasses[] = {
    {.className = "DIRIR",
     .clsid = &CLSID_DIRIR,
     .create = &CreateDIRIR,
     .interfaceId = &IID_IVKFTP,
     .interfaceName = "IVKFTP",
     .interfaceHelp = "IVKFTP Interface",
     .members = kDIRIRMembers,
     .eventsId = &DIID__IVKFTPEvents,
     .eventsName = "_IVKFTPEvents",
     .eventsHelp = "_IVKFTPEvents Interface",
     .eventMembers = kDIRIREventMembers,
     .progId = "VelkorFTP.DIRIR.1",
     .independentProgId = "VelkorFTP.DIRIR",
     .description = "DIRIR Class",
     .typeLibraryHelp = "DIRIR Class",
     .toolboxBitmap = 102,
     .caption = "DIRIR 1.0",
     .resultCodes = kDIRIRCodes},
    {.className = "DIRIRProxy",
     .clsid = &CLSID_DIRIRProxy,
     .create = &CreateDIRIRProxy,
     .interfaceId = &IID_IVKFTPProxy,
     .interfaceName = "IVKFTPProxy",
     .interfaceHelp = "IVKFTPProxy Interface",
     .members = kDIRIRProxyMembers,
     .eventsId = &DIID__IVKFTPProxyEvents,
     .eventsName = "_IVKFTPProxyEvents",
     .eventsHelp = "_IVKFTPProxyEvents Interface",
     .eventMembers = kDIRIRProxyEventMembers,
     .progId = "VelkorFTP.DIRIRProxy.1",
     .independentProgId = "VelkorFTP.DIRIRProxy",
     .description = "DIRIRProxy Class",
     .typeLibraryHelp = "DIRIRProxy Class",
     .toolboxBitmap = 104,
     .caption = "DIRIRProxy 1.0",
     .resultCodes = kDIRIRProxyCodes},
    {.className = "DIRIRSiteToSite",
     .clsid = &CLSID_DIRIRSiteToSite,
     .create = &CreateDIRIRSiteToSite,
     .interfaceId = &IID_IVKFTPSiteToSite,
     .interfaceName = "IVKFTPSiteToSite",
     .interfaceHelp = "IVKFTPSiteToSite Interface",
     .members = kSiteToSiteMembers,
     .eventsId = &DIID__IVKFTPSiteToSiteEvents,
     .eventsName = "_IVKFTPSiteToSiteEvents",
     .eventsHelp = "_IVKFTPSiteToSiteEvents Interface",
     .eventMembers = kSiteToSiteEventMembers,
     .progId = "VelkorFTP.DIRIRSideToSide.1",
     .independentProgId = "VelkorFTP.DIRIRSideToSide",
     .description = "DIRIRSideToSide Class",
     .typeLibraryHelp = "DIRIRSiteToSite Class",
     .toolboxBitmap = 106,
     .caption = "DIRIRSiteToSite 1.0",
     .resultCodes = kSiteToSiteCodes},
};

}  // namespace

std::span<const ClassEntry> Classes() noexcept { return kClasses; }

const ClassEntry* FindClass(const CLSID& clsid) noexcept {
  for (const ClassEntry& entry : kClasses) {
    // Compares the ids themselves, not their addresses, so a caller's own copy of a CLSID matches.
    // The pointer is followed without a test, so every row needs its clsid. For CLSID_DIRIRProxy
    // the first row differs and the second is returned.
    if (*entry.clsid == clsid) return &entry;
  }
  return nullptr;
}

// Looks only at the default interface of each row: DIID__IVKFTPEvents, an event interface, finds
// nothing and gives null. Two rows sharing an interfaceId would always yield the earlier one.
const ClassEntry* FindClassByInterface(const IID& iid) noexcept {
  for (const ClassEntry& entry : kClasses) {
    if (*entry.interfaceId == iid) return &entry;
  }
  return nullptr;
}

}  // namespace velkor::detail
