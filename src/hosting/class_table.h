// The creatable classes of the module: every name, number and table a host sees of each.
// Registration, the class factories, the type library, the design-time picture, the
// registration tool and the Python binding all read these rows, so a class appears everywhere
// once its row is filled in.
#pragma once

#include <span>

#include <velkorftp/automation.h>

#include "automation/dispatch_table.h"
#include "common/result_code_table.h"

namespace velkor::detail {

using CreateFunction = HRESULT (*)(const IID& iid, void** out);

// The OLE miscellaneous status of every class, registered and reported by IOleObject:
// OLEMISC_RECOMPOSEONRESIZE | CANTLINKINSIDE | INSIDEOUT | ACTIVATEWHENVISIBLE |
// INVISIBLEATRUNTIME | ACTSLIKELABEL | SETCLIENTSITEFIRST
inline constexpr int kMiscStatus = 1 + 16 + 128 + 256 + 1024 + 8192 + 131072;
static_assert(kMiscStatus == 140689);

struct ClassEntry {
  const char* className;          // "DIRIR"
  const CLSID* clsid;
  CreateFunction create;          // null while the class is not built yet
  // The default dual interface.
  const IID* interfaceId;
  const char* interfaceName;      // "IVKFTP"
  const char* interfaceHelp;      // "IVKFTP Interface"
  std::span<const MemberEntry> members;
  // The outgoing dispatch interface, whose events the component fires to its sinks.
  const IID* eventsId;
  const char* eventsName;         // "_IVKFTPEvents"
  const char* eventsHelp;         // "_IVKFTPEvents Interface"
  std::span<const MemberEntry> eventMembers;
  // Registration.
  const char* progId;             // "VelkorFTP.DIRIR.1"
  const char* independentProgId;  // "VelkorFTP.DIRIR"
  const char* description;        // "DIRIR Class" (registry)
  const char* typeLibraryHelp;    // "DIRIR Class" (type library)
  int toolboxBitmap;              // resource number of the 16 x 16 toolbox picture
  const char* caption;            // drawn at design time: "DIRIR 1.0"
  // Every result code a method of the class can give, with its meaning.
  std::span<const ResultCodeInfo> resultCodes;
};

std::span<const ClassEntry> Classes() noexcept;
// The row of `clsid`, or null.
const ClassEntry* FindClass(const CLSID& clsid) noexcept;
// The row whose default interface is `iid`, or null.
const ClassEntry* FindClassByInterface(const IID& iid) noexcept;

}  // namespace velkor::detail
