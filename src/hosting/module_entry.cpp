// The module's exported entry points and direct creation.
#include <velkorftp/runtime.h>

#include "automation/module_lifetime.h"
#include "hosting/class_factory.h"
#include "hosting/class_table.h"

namespace velkor {

HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  const detail::ClassEntry* entry = detail::FindClass(clsid);
  if (entry == nullptr || entry->create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  return entry->create(iid, out);
}

// The registry store that these read comes with the registration work.
HRESULT CLSIDFromProgID(const char16_t*, CLSID*) { return E_NOTIMPL; }

HRESULT CoCreateInstance(const CLSID&, IUnknown*, std::uint32_t, const IID&, void** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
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

velkor::HRESULT DllRegisterServer() { return velkor::E_NOTIMPL; }

velkor::HRESULT DllUnregisterServer() { return velkor::E_NOTIMPL; }

velkor::HRESULT DllCanUnloadNow() {
  return velkor::detail::ModuleCanUnload() ? velkor::S_OK : velkor::S_FALSE;
}

}  // extern "C"
