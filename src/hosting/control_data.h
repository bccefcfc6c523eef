// The data object and the property-page list of a control. A control here offers no clipboard
// format and has no property page: the data object answers every format with DV_E_FORMATETC and
// enumerates none, and the page list is empty.
#pragma once

#include <velkorftp/control.h>

#include <cstdint>

#include "hosting/control_part.h"

namespace velkor::detail {

class NoDataTransfer final : public ControlPart<IDataObject, ISpecifyPropertyPages> {
 public:
  using ControlPart::ControlPart;

  // IDataObject
  HRESULT GetData(FORMATETC*, STGMEDIUM* medium) override;
  HRESULT GetDataHere(FORMATETC*, STGMEDIUM*) override { return DV_E_FORMATETC; }
  HRESULT QueryGetData(FORMATETC*) override { return DV_E_FORMATETC; }
  HRESULT GetCanonicalFormatEtc(FORMATETC*, FORMATETC* canonical) override;
  HRESULT SetData(FORMATETC*, STGMEDIUM*, int) override { return E_NOTIMPL; }
  HRESULT EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** out) override;
  HRESULT DAdvise(FORMATETC*, std::uint32_t, IAdviseSink*, std::uint32_t* connection) override;
  HRESULT DUnadvise(std::uint32_t) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT EnumDAdvise(IEnumSTATDATA** out) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;
};

}  // namespace velkor::detail
