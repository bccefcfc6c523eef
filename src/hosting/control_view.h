// What a control shows and tells of itself: the design-time picture drawn through the view
// object, its extent, its class information and which interface reports errors.
#pragma once

#include <velkorftp/control.h>

#include <cstdint>

#include "hosting/control_part.h"

namespace velkor::detail {

class ViewAndClassInfo final
    : public ControlPart<IProvideClassInfo2, IViewObject2, ISupportErrorInfo> {
 public:
  using ControlPart::ControlPart;

  // IProvideClassInfo2
  HRESULT GetClassInfo(ITypeInfo** info) override;
  HRESULT GetGUID(std::uint32_t kind, GUID* out) override;

  // IViewObject2: the design-time picture into the host's drawing context.
  HRESULT Draw(std::uint32_t aspect, std::int32_t, void*, void*, void*, void* drawContext,
               const RECTL* bounds, const RECTL*, int (*)(std::uintptr_t), std::uintptr_t) override;
  HRESULT GetColorSet(std::uint32_t, std::int32_t, void*, void*, void*, void** colorSet) override;
  HRESULT Freeze(std::uint32_t, std::int32_t, void*, std::uint32_t* freeze) override;
  HRESULT Unfreeze(std::uint32_t) override { return E_NOTIMPL; }
  HRESULT SetAdvise(std::uint32_t, std::uint32_t, IAdviseSink*) override {
    return OLE_E_ADVISENOTSUPPORTED;  // the picture never changes
  }
  HRESULT GetAdvise(std::uint32_t*, std::uint32_t*, IAdviseSink** sink) override;
  HRESULT GetExtent(std::uint32_t aspect, std::int32_t, void*, SIZEL* extent) override;

  // ISupportErrorInfo
  HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;
};

}  // namespace velkor::detail
