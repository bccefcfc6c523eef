/*
 * Plays the embedded-object role a container expects, mostly by accepting calls that need no
 * action and refusing those that would need a window, verb list or moniker. Real state is small:
 * the client site kept here, and the extent in the shared ControlState, which persistence saves.
 * QuickActivate bundles what a host could do in separate calls: it sets the site, reports status
 * and connects the event sink through the control's connection point.
 */
#include "hosting/control_ole.h"

#include <cstddef>

namespace velkor::detail {
namespace {

// Shared answer for methods with no object to give: a null out is E_POINTER, otherwise out is
// cleared and hr returned. hr need not be a failure, as GetUserType shows.
template <class T>
HRESULT NoObject(T** out, HRESULT hr) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  return hr;
}

}  // namespace

HRESULT OleActivation::SetClientSite(IOleClientSite* site) {
  // Replaces the site held before; a null site leaves none held.
  site_ = ComPtr<IOleClientSite>(site);
  return S_OK;
}

HRESULT OleActivation::GetClientSite(IOleClientSite** out) {
  if (out == nullptr) return E_POINTER;
  *out = site_.get();
  // The caller gets a reference of its own to release. With no site set the answer is still S_OK,
  // with null.
  if (*out != nullptr) (*out)->AddRef();
  return S_OK;
}

HRESULT OleActivation::GetMoniker(std::uint32_t, std::uint32_t, IMoniker** out) {
  return NoObject(out, E_NOTIMPL);
}

HRESULT OleActivation::GetClipboardData(std::uint32_t, IDataObject** out) {
  return NoObject(out, E_NOTIMPL);
}

// Activation shows nothing: the control is invisible at run time and has no window.
HRESULT OleActivation::DoVerb(std::int32_t verb, MSG*, IOleClientSite*, std::int32_t, HWND,
                              const RECTL*) {
  switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_OPEN:
    case OLEIVERB_HIDE:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
    case OLEIVERB_DISCARDUNDOSTATE:
      return S_OK;
    default:
      // A success code, so a host testing only SUCCEEDED goes on as if the verb had run.
      return OLEOBJ_S_INVALIDVERB;
  }
}

HRESULT OleActivation::EnumVerbs(IEnumOLEVERB** out) { return NoObject(out, OLEOBJ_E_NOVERBS); }

HRESULT OleActivation::GetUserClassID(CLSID* out) {
  if (out == nullptr) return E_POINTER;
  *out = *state_.entry.clsid;
  return S_OK;
}

// The registry's description of the class says it.
HRESULT OleActivation::GetUserType(std::uint32_t, char16_t** out) {
  // OLE_S_USEREG is a success code that comes with a null string, so a host must check for it
  // before using the string.
  return NoObject(out, OLE_S_USEREG);
}

HRESULT OleActivation::SetExtent(std::uint32_t aspect, SIZEL* extent) {
  if (extent == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  // The state marks itself dirty only on a real change: setting 5292 x 1588 on a new control
  // leaves it clean, 5292 x 1600 makes it dirty.
  state_.SetExtent(*extent);
  return S_OK;
}

HRESULT OleActivation::GetExtent(std::uint32_t aspect, SIZEL* extent) {
  if (extent == nullptr) return E_POINTER;
  if (aspect != DVASPECT_CONTENT) return DV_E_DVASPECT;
  *extent = state_.extent;
  return S_OK;
}

HRESULT OleActivation::Advise(IAdviseSink*, std::uint32_t* connection) {
  if (connection != nullptr) *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;  // nothing of the object ever changes by itself
}

HRESULT OleActivation::EnumAdvise(IEnumSTATDATA** out) {
  return NoObject(out, OLE_E_ADVISENOTSUPPORTED);
}

HRESULT OleActivation::GetMiscStatus(std::uint32_t, std::uint32_t* status) {
  if (status == nullptr) return E_POINTER;
  *status = kMiscStatus;
  return S_OK;
}

HRESULT OleActivation::GetControlInfo(CONTROLINFO* info) {
  if (info == nullptr) return E_POINTER;
  info->hAccel = nullptr;
  info->cAccel = 0;
  info->dwFlags = 0;
  return S_OK;
}

HRESULT OleActivation::GetWindow(HWND* out) { return NoObject(out, E_FAIL); }

HRESULT OleActivation::SetObjectRects(const RECTL* position, const RECTL*) {
  return position != nullptr ? S_OK : E_POINTER;
}

HRESULT OleActivation::OnWindowMessage(std::uint32_t, WPARAM, LPARAM, LRESULT* result) {
  if (result != nullptr) *result = 0;
  return S_FALSE;  // not handled: there is nothing to click or type into
}

HRESULT OleActivation::GetDropTarget(IDropTarget** out) { return NoObject(out, E_NOTIMPL); }

HRESULT OleActivation::QuickActivate(QACONTAINER* container, QACONTROL* control) {
  if (container == nullptr || control == nullptr) return E_POINTER;
  // Sizes are checked before any other field is touched, so a structure too short for these
  // layouts is neither read nor written past its end. Larger ones pass.
  if (container->cbSize < sizeof(QACONTAINER) || control->cbSize < sizeof(QACONTROL)) {
    return E_INVALIDARG;
  }
  // The site is in place before the sink is connected below.
  SetClientSite(container->pClientSite);
  control->dwMiscStatus = kMiscStatus;
  control->dwViewStatus = 0;
  control->dwEventCookie = 0;
  control->dwPropNotifyCookie = 0;  // no property notifies
  control->dwPointerActivationPolicy = 0;
  if (container->pUnkEventSink != nullptr) {
    // A sink that takes neither the event interface nor IDispatch is the container's concern;
    // activation goes on without it, as the separate Advise would.
    std::uint32_t cookie = 0;
    if (SUCCEEDED(events_.Advise(container->pUnkEventSink, &cookie))) {
      // Copied only on success, so a dwEventCookie of 0 tells the container that its sink was not
      // connected. Any other value is what it later gives to Unadvise.
      control->dwEventCookie = cookie;
    }
  }
  return S_OK;
}

HRESULT OleActivation::SetContentExtent(SIZEL* extent) {
  return SetExtent(DVASPECT_CONTENT, extent);
}

HRESULT OleActivation::GetContentExtent(SIZEL* extent) {
  return GetExtent(DVASPECT_CONTENT, extent);
}

}  // namespace velkor::detail
