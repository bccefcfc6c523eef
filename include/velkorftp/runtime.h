// Creating components: directly by class identifier, or by ProgID through the registry,
// and the module's entry points.
#pragma once

#include <cstdint>

#include <velkorftp/automation.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

inline constexpr std::uint32_t CLSCTX_INPROC_SERVER = 0x1;

// Direct creation, no registry needed.
HRESULT CreateInstance(const CLSID& clsid, const IID& iid, void** out);

// Creation by ProgID through the registry and the module's class factory.
HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* out);
HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context,
                         const IID& iid, void** out);

}  // namespace velkor

extern "C" {
velkor::HRESULT DllGetClassObject(const velkor::CLSID& clsid, const velkor::IID& iid,
                                  void** out);
velkor::HRESULT DllRegisterServer();
velkor::HRESULT DllUnregisterServer();
velkor::HRESULT DllCanUnloadNow();
}

#pragma GCC visibility pop
