// Plain C entry points of the runtime, for bindings that cannot call C++ (the Python package
// reaches the components through these and the interfaces' classic vtables).
#pragma once

#include <cstdint>

#include <velkorftp/automation.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

extern "C" {

velkor::HRESULT velkor_CLSIDFromProgID(const char16_t* progId, velkor::CLSID* out);
velkor::HRESULT velkor_CoCreateInstance(const velkor::CLSID* clsid, velkor::IUnknown* outer,
                                        std::uint32_t context, const velkor::IID* iid,
                                        void** out);
velkor::BSTR velkor_SysAllocStringLen(const char16_t* text, std::uint32_t length);
void velkor_SysFreeString(velkor::BSTR text);
std::uint32_t velkor_SysStringLen(velkor::BSTR text);
void velkor_VariantInit(velkor::VARIANT* value);
velkor::HRESULT velkor_VariantClear(velkor::VARIANT* value);

// The module's version resource: "1.0.0.2" and "VelkorFTP Library".
const char* velkor_ModuleVersion();
const char* velkor_ModuleDescription();

// Classes of the module, by index; 0 past the end. `built` is 0 for a class not built yet.
int velkor_ClassAt(std::uint32_t index, const char** className, const char** progId,
                   const char** independentProgId, int* built);
// A component's result codes: `component` is a class name or one of its ProgIDs. The meaning
// of one code (null when the code is not one of the component's), or the table row by row
// (0 past the end).
const char* velkor_DescribeResult(const char* component, int code);
int velkor_ResultCodeAt(const char* component, std::uint32_t index, int* code, const char** name,
                        const char** meaning);

// The type library as IDL-like text.
velkor::HRESULT velkor_TypeLibraryText(velkor::BSTR* out);
// The registry file in use (E_REGISTRY_NO_HOME when there is no place for one), and its
// registered classes, one per line: ProgID, class identifier and server module, separated by
// tabs.
velkor::HRESULT velkor_RegistryPath(velkor::BSTR* out);
velkor::HRESULT velkor_RegistryListing(velkor::BSTR* out);
}

extern "C" {
// Draws the design-time picture of `component` (a class name or ProgID), width x height pixels,
// into a PNG file.
velkor::HRESULT velkor_DrawDesignTimePng(const char* component, int width, int height,
                                         const char* pngPath);
// A bitmap resource of the module (the toolbox pictures 102, 104, 106) as BMP file bytes:
// returns the size, and copies up to `capacity` bytes into `buffer`; 0 for an unknown number.
std::uint32_t velkor_LoadBitmapResource(int resource, std::uint8_t* buffer, std::uint32_t capacity);
}

#pragma GCC visibility pop
