// The module's exported entry points and direct creation.
#include <velkorftp/runtime.h>

#include "automation/module_lifetime.h"
#include "automation/registry_store.h"
#include "hosting/class_factory.h"
#include "hosting/class_table.h"
#include "hosting/registration.h"

namespace velkor {

// Creates a component directly, with no class factory. `out` is cleared first, so it is null when
// the class is unknown or has no create function because it is not built.
HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const detail::ClassEntry* entry = detail::FindClass(clsid);
  if (entry == nullptr || entry->create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return entry->create(iid, out);
}

}  // namespace velkor

extern "C" {

velkor::HRESULT DllGetClassObject(const velkor::CLSID& clsid, const velkor::IID& iid,
                                  void** out) {
  if (out == nullptr) return velkor::E_POINTER;
  *out = nullptr;
  const velkor::detail::ClassEntry* entry = velkor::detail::FindClass(clsid);
  if (entry == nullptr) return velkor::CLASS_E_CLASSNOTAVAILABLE;
  return velkor::detail::GetClassFactory(*entry, iid, out);
}

velkor::HRESULT DllRegisterServer() {
  // Building the path allocates, and an exception must not leave a function with C linkage.
  try {
    const std::string module = velkor::detail::ModulePath();
    // Without a path there is no server to name, so the registry is not touched.
    if (module.empty()) return velkor::E_UNEXPECTED;
    return velkor::detail::UpdateRegistry([&module](velkor::detail::RegistryTree& tree) {
      return velkor::detail::RegisterModule(tree, module);
    });
  } catch (...) {
    return velkor::E_OUTOFMEMORY;
  }
}

velkor::HRESULT DllUnregisterServer() {
  // UnregisterModule needs no module path, as it finds its keys from the class table alone.
  return velkor::detail::UpdateRegistry(
      [](velkor::detail::RegistryTree& tree) { return velkor::detail::UnregisterModule(tree); });
}

velkor::HRESULT DllCanUnloadNow() {
  // S_FALSE is a success code too, so a caller has to compare with S_OK.
  return velkor::detail::ModuleCanUnload() ? velkor::S_OK : velkor::S_FALSE;
}

}  // extern "C"
