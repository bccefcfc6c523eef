// How a component finds the type description of its interface and of its class. The module's
// type library answers these (src/hosting); the automation layer only asks.
#pragma once

#include <velkorftp/type_info.h>

namespace velkor::detail {

// The description of the interface `iid`, or TYPE_E_ELEMENTNOTFOUND.
HRESULT InterfaceTypeInfo(const IID& iid, ITypeInfo** out) noexcept;
// The description of the class whose default interface is `iid` (the class-info query).
HRESULT ClassTypeInfoByInterface(const IID& iid, ITypeInfo** out) noexcept;

}  // namespace velkor::detail
