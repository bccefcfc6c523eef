// Class, interface and library identifiers. They were chosen once and never change:
// hosts and registrations keep them.
#pragma once

#include <velkorftp/automation.h>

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

// Outgoing (event) dispatch interfaces; they have no members and nothing is ever fired.
extern const IID DIID__IVKFTPEvents;
extern const IID DIID__IVKFTPProxyEvents;
extern const IID DIID__IVKFTPSiteToSiteEvents;

extern const GUID LIBID_VELKORFTPLib;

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
