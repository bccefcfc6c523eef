// What DllRegisterServer and DllUnregisterServer write into the registry, for every class of
// the class table that is built, and for the type library.
#pragma once

#include <string>

#include <velkorftp/automation.h>

#include "automation/registry_store.h"

namespace velkor::detail {

inline constexpr char kTypeLibraryVersion[] = "1.0";

// This copy's own file, by the name it was loaded under, made absolute with its links kept; empty
// when it cannot be found.
std::string ModulePath();

// The class entries, ProgIDs and type-library registration, with `modulePath` as the server.
HRESULT RegisterModule(RegistryTree& tree, const std::string& modulePath);
// Removes what RegisterModule wrote; the CLSID root stays.
HRESULT UnregisterModule(RegistryTree& tree);

}  // namespace velkor::detail
