// The OLE object, control, in-place and quick-activation side of a control. The controls are
// invisible at run time and windowless: activation shows nothing, GetWindow fails as the
// windowless form answers, the extent a host sets is the one the control draws and persists,
// and quick activation takes the container's site and event sink in one call.
#pragma once

#include <velkorftp/com_ptr.h>
#include <velkorftp/control.h>

#include <cstdint>

#include "hosting/control_part.h"

namespace velkor::detail {

class OleActivation final : public ControlPart<IOleObject, IOleControl, IOleInPlaceObjectWindowless,
                                               IOleInPlaceActiveObject, IQuickActivate> {
 public:
  OleActivation(ControlState& state, IConnectionPoint& events)
      : ControlPart(state), events_(events) {}

  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** out) override;
  HRESULT SetHostNames(const char16_t*, const char16_t*) override { return S_OK; }
  HRESULT Close(std::uint32_t) override { return S_OK; }
  HRESULT SetMoniker(std::uint32_t, IMoniker*) override { return E_NOTIMPL; }
  HRESULT GetMoniker(std::uint32_t, std::uint32_t, IMoniker** out) override;
  HRESULT InitFromData(IDataObject*, int, std::uint32_t) override { return E_NOTIMPL; }
  HRESULT GetClipboardData(std::uint32_t, IDataObject** out) override;
  HRESULT DoVerb(std::int32_t verb, MSG*, IOleClientSite*, std::int32_t, HWND,
                 const RECTL*) override;
  HRESULT EnumVerbs(IEnumOLEVERB** out) override;
  HRESULT Update() override { return S_OK; }
  HRESULT IsUpToDate() override { return S_OK; }
  HRESULT GetUserClassID(CLSID* out) override;
  HRESULT GetUserType(std::uint32_t, char16_t** out) override;
  HRESULT SetExtent(std::uint32_t aspect, SIZEL* extent) override;
  HRESULT GetExtent(std::uint32_t aspect, SIZEL* extent) override;
  HRESULT Advise(IAdviseSink*, std::uint32_t* connection) override;
  HRESULT Unadvise(std::uint32_t) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumAdvise(IEnumSTATDATA** out) override;
  HRESULT GetMiscStatus(std::uint32_t aspect, std::uint32_t* status) override;
  HRESULT SetColorScheme(LOGPALETTE*) override { return E_NOTIMPL; }

  // IOleControl: no mnemonics, no ambient property it reads, no events to freeze.
  HRESULT GetControlInfo(CONTROLINFO* info) override;
  HRESULT OnMnemonic(MSG*) override { return S_OK; }
  HRESULT OnAmbientPropertyChange(DISPID) override { return S_OK; }
  HRESULT FreezeEvents(int) override { return S_OK; }

  // IOleWindow, of the in-place object and the active object: there is no window.
  HRESULT GetWindow(HWND* out) override;
  HRESULT ContextSensitiveHelp(int) override { return E_NOTIMPL; }

  // IOleInPlaceObject and its windowless form
  HRESULT InPlaceDeactivate() override { return S_OK; }
  HRESULT UIDeactivate() override { return S_OK; }
  HRESULT SetObjectRects(const RECTL* position, const RECTL* clip) override;
  HRESULT ReactivateAndUndo() override { return INPLACE_E_NOTUNDOABLE; }
  HRESULT OnWindowMessage(std::uint32_t, WPARAM, LPARAM, LRESULT* result) override;
  HRESULT GetDropTarget(IDropTarget** out) override;

  // IOleInPlaceActiveObject: no accelerators, no frame tools.
  HRESULT TranslateAccelerator(MSG*) override { return S_FALSE; }
  HRESULT OnFrameWindowActivate(int) override { return S_OK; }
  HRESULT OnDocWindowActivate(int) override { return S_OK; }
  HRESULT ResizeBorder(const RECTL*, IOleInPlaceUIWindow*, int) override { return S_OK; }
  HRESULT EnableModeless(int) override { return S_OK; }

  // IQuickActivate
  HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) override;
  HRESULT SetContentExtent(SIZEL* extent) override;
  HRESULT GetContentExtent(SIZEL* extent) override;

 private:
  IConnectionPoint& events_;
  ComPtr<IOleClientSite> site_;
};

}  // namespace velkor::detail
