// Class, interface and library identifiers. They were chosen once and never change:
// hosts and registrations keep them.
#pragma once

#include <velkorftp/automation.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

extern const CLSID CLSID_DIRIR;
extern const CLSID CLSID_DIRIRProxy;
extern const CLSID CLSID_DIRIRSiteToSite;

extern const IID IID_NULL;
extern const IID IID_IUnknown;
extern const IID IID_IDispatch;
extern const IID IID_IClassFactory;

extern const IID IID_IVKFTP;
extern const IID IID_IVKFTPProxy;
extern const IID IID_IVKFTPSiteToSite;

// Outgoing (event) dispatch interfaces, fired to the sinks a host advises
// (<velkorftp/event_sink.h>).
extern const IID DIID__IVKFTPEvents;
extern const IID DIID__IVKFTPProxyEvents;
extern const IID DIID__IVKFTPSiteToSiteEvents;

extern const GUID LIBID_VELKORFTPLib;

// Standard interfaces of type information and of an embeddable control.
extern const IID IID_ITypeInfo, IID_ITypeLib, IID_IProvideClassInfo, IID_IProvideClassInfo2;
extern const IID IID_IConnectionPointContainer, IID_IConnectionPoint;
extern const IID IID_IPersist, IID_IPersistStream, IID_IPersistStreamInit, IID_IPersistStorage,
    IID_IPersistPropertyBag;
extern const IID IID_IViewObject, IID_IViewObject2, IID_IDataObject, IID_IOleObject,
    IID_IOleControl, IID_IOleInPlaceObject, IID_IOleInPlaceObjectWindowless,
    IID_IOleInPlaceActiveObject, IID_ISpecifyPropertyPages, IID_IQuickActivate,
    IID_ISupportErrorInfo, IID_IOleWindow, IID_IOleClientSite, IID_IEnumFORMATETC;

// Which IID names an interface type: InterfaceId<IDispatch>::Get() is IID_IDispatch.
template <class Interface>
struct InterfaceId;

template <>
struct InterfaceId<IUnknown> {
  static const IID& Get() { return IID_IUnknown; }
};
template <>
struct InterfaceId<IDispatch> {
  static const IID& Get() { return IID_IDispatch; }
};
template <>
struct InterfaceId<IClassFactory> {
  static const IID& Get() { return IID_IClassFactory; }
};

template <class Interface>
const IID& IidOf() {
  return InterfaceId<Interface>::Get();
}

}  // namespace velkor

#pragma GCC visibility pop
