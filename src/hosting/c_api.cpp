// The runtime's plain C entry points: thin forwards, every failure a code.
#include <velkorftp/c_api.h>

#include <algorithm>
#include <cstring>
#include <vector>
#include <string>

#include <velkorftp/design_time.h>
#include <velkorftp/runtime.h>
#include <velkorftp/type_info.h>

#include "automation/bstr_text.h"
#include "automation/registry_store.h"
#include "hosting/class_table.h"
#include "hosting/toolbox_bitmaps.h"

namespace velkor::detail {
namespace {

// Gives C callers access to the runtime's COM-style calls, its class table, its registry and its
// design-time drawing. Functions that take a component name resolve it here first, by class name
// or either ProgID and ignoring case, then work on the entry found. Those that build strings,
// pictures or byte buffers catch every exception, so none crosses the C boundary, and report a
// code or 0 instead. Text goes out either as a BSTR the caller frees or as a pointer into the
// class table, which the caller must not free.
const ClassEntry* FindComponent(const char* name) {
  if (name == nullptr) return nullptr;
  for (const ClassEntry& c : Classes()) {
    if (::strcasecmp(name, c.className) == 0 || ::strcasecmp(name, c.progId) == 0 ||
        ::strcasecmp(name, c.independentProgId) == 0) {
      return &c;
    }
  }
  return nullptr;
}

// The component's own rows first; a number it shares with the engine keeps its own meaning.
const ResultCodeInfo* UniqueRow(const ClassEntry& c, std::uint32_t index) {
  // Counts distinct codes, not table rows. With codes 0, 5, 0, 7, index 2 yields the row of 7,
  // because the second 0 is already in the prefix before it and is skipped.
  std::uint32_t seen = 0;
  for (std::size_t i = 0; i < c.resultCodes.size(); ++i) {
    if (FindResultCode(c.resultCodes.first(i), c.resultCodes[i].code) != nullptr) continue;
    if (seen++ == index) return &c.resultCodes[i];
  }
  return nullptr;
}

HRESULT GiveText(const std::string& text, BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = ToBstr(text);
  return *out != nullptr ? S_OK : E_OUTOFMEMORY;
}

}  // namespace
}  // namespace velkor::detail

using namespace velkor;

extern "C" {

HRESULT velkor_CLSIDFromProgID(const char16_t* progId, CLSID* out) {
  return CLSIDFromProgID(progId, out);
}

HRESULT velkor_CoCreateInstance(const CLSID* clsid, IUnknown* outer, std::uint32_t context,
                                const IID* iid, void** out) {
  // Both are dereferenced to form references in the call below, so null has to be refused here.
  if (clsid == nullptr || iid == nullptr) return E_INVALIDARG;
  return CoCreateInstance(*clsid, outer, context, *iid, out);
}

BSTR velkor_SysAllocStringLen(const char16_t* text, std::uint32_t length) {
  return SysAllocStringLen(text, length);
}
void velkor_SysFreeString(BSTR text) { SysFreeString(text); }
std::uint32_t velkor_SysStringLen(BSTR text) { return SysStringLen(text); }
void velkor_VariantInit(VARIANT* value) { VariantInit(value); }
HRESULT velkor_VariantClear(VARIANT* value) { return VariantClear(value); }

const char* velkor_ModuleVersion() { return VELKORFTP_VERSION; }
const char* velkor_ModuleDescription() { return "VelkorFTP Library"; }

int velkor_ClassAt(std::uint32_t index, const char** className, const char** progId,
                   const char** independentProgId, int* built) {
  const auto classes = detail::Classes();
  // Returning 0 past the end lets a caller count up from 0 until the call fails, without asking
  // for the number of classes. Each output pointer may be null when that value is not wanted.
  if (index >= classes.size()) return 0;
  const detail::ClassEntry& c = classes[index];
  if (className != nullptr) *className = c.className;
  if (progId != nullptr) *progId = c.progId;
  if (independentProgId != nullptr) *independentProgId = c.independentProgId;
  // 1 when the class has a create function, 0 when the table merely lists it.
  if (built != nullptr) *built = c.create != nullptr;
  return 1;
}

const char* velkor_DescribeResult(const char* component, int code) {
  const detail::ClassEntry* c = detail::FindComponent(component);
  if (c == nullptr) return nullptr;
  // An unknown component and a code absent from its table both give null.
  const detail::ResultCodeInfo* row = detail::FindResultCode(c->resultCodes, code);
  return row != nullptr ? row->meaning : nullptr;
}

int velkor_ResultCodeAt(const char* component, std::uint32_t index, int* code, const char** name,
                        const char** meaning) {
  const detail::ClassEntry* c = detail::FindComponent(component);
  if (c == nullptr) return 0;
  // An index past the last distinct code ends the enumeration with 0, the same answer as for an
  // unknown component.
  const detail::ResultCodeInfo* row = detail::UniqueRow(*c, index);
  if (row == nullptr) return 0;
  if (code != nullptr) *code = row->code;
  if (name != nullptr) *name = row->name;
  if (meaning != nullptr) *meaning = row->meaning;
  return 1;
}

HRESULT velkor_TypeLibraryText(BSTR* out) { return WriteTypeLibraryText(out); }

HRESULT velkor_RegistryPath(BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // The output is already null here, so a failure or an exception leaves the caller no stale
  // pointer to free.
  try {
    std::string path;
    const HRESULT hr = detail::RegistryFilePath(&path);
    if (FAILED(hr)) return hr;
    return detail::GiveText(path, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT velkor_RegistryListing(BSTR* out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    detail::RegistryTree tree;
    const HRESULT hr = detail::ReadRegistry(&tree);
    if (FAILED(hr)) return hr;
    const std::string root = std::string(detail::kClassesRoot) + '\\';
    std::string text;
    for (const std::string& name : tree.SubKeys(detail::kClassesRoot)) {
      const auto clsid = tree.GetValue(root + name + "\\CLSID");
      // The CLSID key sits under the same root as the ProgIDs and is skipped by name. The
      // missing-value test comes first because the next line dereferences the value.
      if (!clsid || name == "CLSID") continue;  // only ProgIDs name a class
      // A class with no registered server still gets its line, with a placeholder in the third
      // column.
      const auto server = tree.GetValue(root + "CLSID\\" + *clsid + "\\InprocServer32");
      text += name + '\t' + *clsid + '\t' + server.value_or("(no server)") + '\n';
    }
    return detail::GiveText(text, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT velkor_DrawDesignTimePng(const char* component, int width, int height,
                                 const char* pngPath) {
  const detail::ClassEntry* c = detail::FindComponent(component);
  if (c == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  if (pngPath == nullptr) return E_POINTER;
  try {
    // No context for this width and height is reported as a bad argument, before anything is
    // drawn.
    auto dc = DrawingContext::Create(width, height);
    if (!dc) return E_INVALIDARG;
    const HRESULT hr = DrawDesignTime(*c->clsid, dc.get(), {0, 0, width, height});
    if (FAILED(hr)) return hr;
    // The file is written only after drawing succeeded, so a failed draw leaves the path
    // untouched.
    return dc->WritePng(pngPath) ? S_OK : STG_E_WRITEFAULT;
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

std::uint32_t velkor_LoadBitmapResource(int resource, std::uint8_t* buffer, std::uint32_t capacity) {
  try {
    const std::vector<std::uint8_t> bitmap = detail::ToolboxBitmap(resource);
    // A null buffer asks only for the size. The full size is returned even when the copy was cut
    // short: a 200-byte bitmap with capacity 64 copies 64 bytes and returns 200, which tells the
    // caller to retry with more room.
    if (buffer != nullptr) {
      std::memcpy(buffer, bitmap.data(), std::min<std::size_t>(capacity, bitmap.size()));
    }
    return static_cast<std::uint32_t>(bitmap.size());
  } catch (...) {
    return 0;
  }
}

}  // extern "C"
