// The OLE side of an embeddable control, in the classic slot order: the OLE object (sizing by
// SetExtent / GetExtent, client site, verbs), the control, in-place activation in the windowless
// form and the active object, quick activation, the data object and the property-page list.
// The controls are invisible at run time and have no window, clipboard format or property page:
// each interface gives its standard minimal answer (control.h says which).
//
// Window-system types that these signatures name are opaque here: handles are pointers, and a
// RECT is a RECTL (the same four 32-bit numbers).
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/design_time.h>

#include <cstdint>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

using HWND = void*;
using HACCEL = void*;
using HPALETTE = void*;
using OLE_COLOR = std::uint32_t;
using CLIPFORMAT = std::uint16_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

struct MSG;
struct LOGPALETTE;
struct DVTARGETDEVICE;
struct IAdviseSink;
struct IBindHost;
struct IDropTarget;
struct IEnumOLEVERB;
struct IEnumSTATDATA;
struct IFont;
struct IMoniker;
struct IOleContainer;
struct IOleControlSite;
struct IOleInPlaceUIWindow;
struct IOleUndoManager;
struct IPropertyNotifySink;
struct IServiceProvider;
struct IDataObject;

// OLEIVERB_*: the standard verbs.
inline constexpr std::int32_t OLEIVERB_PRIMARY = 0, OLEIVERB_SHOW = -1, OLEIVERB_OPEN = -2,
                              OLEIVERB_HIDE = -3, OLEIVERB_UIACTIVATE = -4,
                              OLEIVERB_INPLACEACTIVATE = -5, OLEIVERB_DISCARDUNDOSTATE = -6;

inline constexpr HRESULT OLE_E_ADVISENOTSUPPORTED = MakeHresult(0x80040003u);
inline constexpr HRESULT OLE_S_USEREG = MakeHresult(0x00040000u);
inline constexpr HRESULT OLEOBJ_E_NOVERBS = MakeHresult(0x80040180u);
inline constexpr HRESULT OLEOBJ_S_INVALIDVERB = MakeHresult(0x00040180u);
inline constexpr HRESULT DV_E_FORMATETC = MakeHresult(0x80040064u);
inline constexpr HRESULT DV_E_DVASPECT = MakeHresult(0x8004006Bu);
inline constexpr HRESULT INPLACE_E_NOTUNDOABLE = MakeHresult(0x800401A0u);

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(std::uint32_t assign, std::uint32_t whichMoniker, IMoniker** out) = 0;
  virtual HRESULT GetContainer(IOleContainer** out) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(int show) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;
};

struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** out) = 0;
  virtual HRESULT SetHostNames(const char16_t* application, const char16_t* object) = 0;
  virtual HRESULT Close(std::uint32_t saveOption) = 0;
  virtual HRESULT SetMoniker(std::uint32_t whichMoniker, IMoniker* moniker) = 0;
  virtual HRESULT GetMoniker(std::uint32_t assign, std::uint32_t whichMoniker, IMoniker** out) = 0;
  virtual HRESULT InitFromData(IDataObject* data, int creation, std::uint32_t reserved) = 0;
  virtual HRESULT GetClipboardData(std::uint32_t reserved, IDataObject** out) = 0;
  virtual HRESULT DoVerb(std::int32_t verb, MSG* message, IOleClientSite* activeSite,
                         std::int32_t index, HWND parent, const RECTL* position) = 0;
  virtual HRESULT EnumVerbs(IEnumOLEVERB** out) = 0;
  virtual HRESULT Update() = 0;
  virtual HRESULT IsUpToDate() = 0;
  virtual HRESULT GetUserClassID(CLSID* out) = 0;
  virtual HRESULT GetUserType(std::uint32_t form, char16_t** out) = 0;
  // The extent in HIMETRIC (hundredths of a millimetre), of DVASPECT_CONTENT.
  virtual HRESULT SetExtent(std::uint32_t aspect, SIZEL* extent) = 0;
  virtual HRESULT GetExtent(std::uint32_t aspect, SIZEL* extent) = 0;
  virtual HRESULT Advise(IAdviseSink* sink, std::uint32_t* connection) = 0;
  virtual HRESULT Unadvise(std::uint32_t connection) = 0;
  virtual HRESULT EnumAdvise(IEnumSTATDATA** out) = 0;
  virtual HRESULT GetMiscStatus(std::uint32_t aspect, std::uint32_t* status) = 0;
  virtual HRESULT SetColorScheme(LOGPALETTE* palette) = 0;
};

struct CONTROLINFO {
  std::uint32_t cb;
  HACCEL hAccel;
  std::uint16_t cAccel;
  std::uint32_t dwFlags;
};

struct IOleControl : IUnknown {
  virtual HRESULT GetControlInfo(CONTROLINFO* info) = 0;
  virtual HRESULT OnMnemonic(MSG* message) = 0;
  virtual HRESULT OnAmbientPropertyChange(DISPID id) = 0;
  virtual HRESULT FreezeEvents(int freeze) = 0;
};

struct IOleWindow : IUnknown {
  virtual HRESULT GetWindow(HWND* out) = 0;
  virtual HRESULT ContextSensitiveHelp(int enterMode) = 0;
};

struct IOleInPlaceObject : IOleWindow {
  virtual HRESULT InPlaceDeactivate() = 0;
  virtual HRESULT UIDeactivate() = 0;
  virtual HRESULT SetObjectRects(const RECTL* position, const RECTL* clip) = 0;
  virtual HRESULT ReactivateAndUndo() = 0;
};

struct IOleInPlaceObjectWindowless : IOleInPlaceObject {
  virtual HRESULT OnWindowMessage(std::uint32_t message, WPARAM wParam, LPARAM lParam,
                                  LRESULT* result) = 0;
  virtual HRESULT GetDropTarget(IDropTarget** out) = 0;
};

struct IOleInPlaceActiveObject : IOleWindow {
  virtual HRESULT TranslateAccelerator(MSG* message) = 0;
  virtual HRESULT OnFrameWindowActivate(int activate) = 0;
  virtual HRESULT OnDocWindowActivate(int activate) = 0;
  virtual HRESULT ResizeBorder(const RECTL* border, IOleInPlaceUIWindow* window,
                               int frameWindow) = 0;
  virtual HRESULT EnableModeless(int enable) = 0;
};

struct QACONTAINER {
  std::uint32_t cbSize;
  IOleClientSite* pClientSite;
  IAdviseSink* pAdviseSink;
  IPropertyNotifySink* pPropertyNotifySink;
  IUnknown* pUnkEventSink;  // advised to the class's event interface
  std::uint32_t dwAmbientFlags;
  OLE_COLOR colorFore;
  OLE_COLOR colorBack;
  IFont* pFont;
  IOleUndoManager* pUndoMgr;
  std::uint32_t dwAppearance;
  std::int32_t lcid;
  HPALETTE hpal;
  IBindHost* pBindHost;
  IOleControlSite* pOleControlSite;
  IServiceProvider* pServiceProvider;
};

struct QACONTROL {
  std::uint32_t cbSize;
  std::uint32_t dwMiscStatus;
  std::uint32_t dwViewStatus;
  std::uint32_t dwEventCookie;
  std::uint32_t dwPropNotifyCookie;
  std::uint32_t dwPointerActivationPolicy;
};

struct IQuickActivate : IUnknown {
  virtual HRESULT QuickActivate(QACONTAINER* container, QACONTROL* control) = 0;
  virtual HRESULT SetContentExtent(SIZEL* extent) = 0;
  virtual HRESULT GetContentExtent(SIZEL* extent) = 0;
};

struct FORMATETC {
  CLIPFORMAT cfFormat;
  DVTARGETDEVICE* ptd;
  std::uint32_t dwAspect;
  std::int32_t lindex;
  std::uint32_t tymed;
};

struct STGMEDIUM {
  std::uint32_t tymed;
  void* data;  // the handle, file name, stream or storage that `tymed` says
  IUnknown* pUnkForRelease;
};

struct IEnumFORMATETC : IUnknown {
  virtual HRESULT Next(std::uint32_t count, FORMATETC* formats, std::uint32_t* fetched) = 0;
  virtual HRESULT Skip(std::uint32_t count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC** out) = 0;
};

inline constexpr std::uint32_t DATADIR_GET = 1, DATADIR_SET = 2;

struct IDataObject : IUnknown {
  virtual HRESULT GetData(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT GetDataHere(FORMATETC* format, STGMEDIUM* medium) = 0;
  virtual HRESULT QueryGetData(FORMATETC* format) = 0;
  virtual HRESULT GetCanonicalFormatEtc(FORMATETC* format, FORMATETC* canonical) = 0;
  virtual HRESULT SetData(FORMATETC* format, STGMEDIUM* medium, int release) = 0;
  virtual HRESULT EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** out) = 0;
  virtual HRESULT DAdvise(FORMATETC* format, std::uint32_t flags, IAdviseSink* sink,
                          std::uint32_t* connection) = 0;
  virtual HRESULT DUnadvise(std::uint32_t connection) = 0;
  virtual HRESULT EnumDAdvise(IEnumSTATDATA** out) = 0;
};

// A counted array of GUIDs; `pElems` is the caller's to free with std::free.
struct CAUUID {
  std::uint32_t cElems;
  GUID* pElems;
};

struct ISpecifyPropertyPages : IUnknown {
  virtual HRESULT GetPages(CAUUID* pages) = 0;
};

}  // namespace velkor

#pragma GCC visibility pop
