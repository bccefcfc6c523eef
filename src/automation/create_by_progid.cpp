// Creation through the registry: a ProgID names a class, the class key names the module that
// serves it, and the module's DllGetClassObject hands out the factory.
#include <dlfcn.h>

#include <string>

#include <velkorftp/com_ptr.h>
#include <velkorftp/guids.h>
#include <velkorftp/runtime.h>

#include "automation/guid_text.h"
#include "automation/registry_store.h"
#include "platform/text_convert.h"

namespace velkor {
namespace {

using GetClassObjectFunction = HRESULT (*)(const CLSID&, const IID&, void**);

// A version-independent ProgID points at the current one through CurVer; a few steps are
// plenty, and a loop of CurVer keys must not spin for ever.
constexpr int kMaxCurVerSteps = 4;

std::string RootKey(const std::string& below) {
  return std::string(detail::kClassesRoot) + '\\' + below;
}

HRESULT ResolveProgId(const detail::RegistryTree& tree, std::string progId, CLSID* out) {
  if (!tree.HasKey(RootKey(progId))) return CO_E_CLASSSTRING;
  for (int step = 0; step < kMaxCurVerSteps; ++step) {
    auto current = tree.GetValue(RootKey(progId) + "\\CurVer");
    if (!current || *current == progId || !tree.HasKey(RootKey(*current) + "\\CLSID")) break;
    progId = *current;
  }
  const auto text = tree.GetValue(RootKey(progId) + "\\CLSID");
  if (!text) return CO_E_CLASSSTRING;
  const auto clsid = detail::GuidFromText(*text);
  if (!clsid) return CO_E_CLASSSTRING;
  *out = *clsid;
  return S_OK;
}

}  // namespace

HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* out) {
  if (out == nullptr) return E_POINTER;
  *out = IID_NULL;
  if (progId == nullptr || *progId == u'\0') return E_INVALIDARG;
  try {
    // A ProgID is a key name: one level, no separators.
    const std::string name = detail::Utf16ToUtf8(progId);
    if (name.find_first_of("\\[]\r\n") != std::string::npos) return CO_E_CLASSSTRING;
    detail::RegistryTree tree;
    const HRESULT hr = detail::ReadRegistry(&tree);
    if (FAILED(hr)) return hr;
    return ResolveProgId(tree, name, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, std::uint32_t context,
                         const IID& iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Only in-process servers exist here.
  if ((context & CLSCTX_INPROC_SERVER) == 0) return REGDB_E_CLASSNOTREG;
  try {
    detail::RegistryTree tree;
    HRESULT hr = detail::ReadRegistry(&tree);
    if (FAILED(hr)) return hr;
    const auto server = tree.GetValue(RootKey("CLSID\\" + detail::GuidToText(clsid)) +
                                      "\\InprocServer32");
    if (!server || server->empty()) return REGDB_E_CLASSNOTREG;
    // The module stays loaded: objects it made may outlive this call by any time. Loading a
    // module that is loaded already (this library itself) only takes another reference.
    void* module = ::dlopen(server->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) return CO_E_DLLNOTFOUND;
    auto getClassObject =
        reinterpret_cast<GetClassObjectFunction>(::dlsym(module, "DllGetClassObject"));
    if (getClassObject == nullptr) return CO_E_ERRORINDLL;
    ComPtr<IClassFactory> factory;
    hr = getClassObject(clsid, IID_IClassFactory, factory.put_void());
    if (FAILED(hr)) return hr;
    return factory->CreateInstance(outer, iid, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace velkor
