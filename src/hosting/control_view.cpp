/*
 * Answers what a host asks about a control it holds: its class information, its default event
 * interface, its design-time picture and its extent. Each answer comes from the class entry and
 * extent in the shared state, and nothing here changes that state. Drawing and type information
 * are passed on to DrawDesignTime and the type library. Calls without support clear their result
 * pointer before they return their code.
 */
#include "hosting/control_view.h"

#include "automation/type_info_lookup.h"

namespace velkor::detail {

HRESULT ViewAndClassInfo::GetClassInfo(ITypeInfo** info) {
  return ClassTypeInfoByInterface(*state_.entry.interfaceId, info);
}

// The only kind answered is the default source dispinterface; for another kind `out` stays
// unwritten.
HRESULT ViewAndClassInfo::GetGUID(std::uint32_t kind, GUID* out) {
  if (out == nullptr) return E_POINTER;
  if (kind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) return E_INVALIDARG;
  *out = *state_.entry.eventsId;
  return S_OK;
}

HRESULT ViewAndClassInfo::Draw(std::uint32_t aspect, std::int32_t, void*, void*, void*,
                               void* drawContext, const RECTL* bounds, const RECTL*,
                               int (*)(std::uintptr_t), std::uintptr_t) {
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  if (drawContext == nullptr || bounds == nullptr) return E_INVALIDARG;
  return DrawDesignTime(*state_.entry.clsid, static_cast<DrawingContext*>(drawContext), *bounds);
}

HRESULT ViewAndClassInfo::GetColorSet(std::uint32_t, std::int32_t, void*, void*, void*,
                                      void** colorSet) {
  if (colorSet != nullptr) *colorSet = nullptr;
  return S_FALSE;  // no palette of its own
}

HRESULT ViewAndClassInfo::Freeze(std::uint32_t, std::int32_t, void*, std::uint32_t* freeze) {
  if (freeze != nullptr) *freeze = 0;
  return E_NOTIMPL;
}

HRESULT ViewAndClassInfo::GetAdvise(std::uint32_t*, std::uint32_t*, IAdviseSink** sink) {
  if (sink != nullptr) *sink = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT ViewAndClassInfo::GetExtent(std::uint32_t aspect, std::int32_t, void*, SIZEL* extent) {
  if (extent == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *extent = state_.extent;
  return S_OK;
}

// Only the component's own main interface reports rich errors; S_FALSE is a plain no, not a
// failure.
HRESULT ViewAndClassInfo::InterfaceSupportsErrorInfo(const IID& iid) {
  return iid == *state_.entry.interfaceId ? S_OK : S_FALSE;
}

}  // namespace velkor::detail
