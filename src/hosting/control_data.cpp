/*
 * Answers a host's data-transfer and property-page questions for a control that has neither. Out
 * parameters are cleared even where the answer is a failure, so a host that reads them anyway
 * finds null or zero. The one object made here is NoFormats, an empty enumerator that
 * EnumFormatEtc hands out and that can clone itself.
 */
#include "hosting/control_data.h"

#include <velkorftp/guids.h>

#include <new>

#include "automation/module_lifetime.h"
#include "automation/ref_counted.h"

namespace velkor::detail {
namespace {

// The enumeration of no formats; it holds the module while a host keeps it.
class NoFormats final : public RefCounted<IEnumFORMATETC> {
 public:
  NoFormats() noexcept { ObjectCreated(); }
  ~NoFormats() override { ObjectDestroyed(); }

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IEnumFORMATETC) {
      *object = static_cast<IEnumFORMATETC*>(this);
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  HRESULT Next(std::uint32_t count, FORMATETC*, std::uint32_t* fetched) override {
    if (fetched != nullptr) *fetched = 0;
    // Fewer items than asked for means S_FALSE, so Next(3) gives S_FALSE with 0 fetched, while
    // Next(0) got all it wanted and gives S_OK.
    return count == 0 ? S_OK : S_FALSE;
  }
  HRESULT Skip(std::uint32_t count) override { return count == 0 ? S_OK : S_FALSE; }
  HRESULT Reset() override { return S_OK; }
  // There is no position to copy, so a fresh enumerator is as good as a clone.
  HRESULT Clone(IEnumFORMATETC** out) override { return Make(out); }

  static HRESULT Make(IEnumFORMATETC** out) {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) NoFormats;
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
};

}  // namespace

HRESULT NoDataTransfer::GetData(FORMATETC*, STGMEDIUM* medium) {
  if (medium != nullptr) *medium = STGMEDIUM{0, nullptr, nullptr};
  return DV_E_FORMATETC;
}

HRESULT NoDataTransfer::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* canonical) {
  if (canonical != nullptr) canonical->ptd = nullptr;
  return DV_E_FORMATETC;
}

HRESULT NoDataTransfer::EnumFormatEtc(std::uint32_t direction, IEnumFORMATETC** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  // Both directions get the same empty enumerator; other values, including the two combined, are
  // refused.
  if (direction != DATADIR_GET && direction != DATADIR_SET) return E_INVALIDARG;
  return NoFormats::Make(out);
}

HRESULT NoDataTransfer::DAdvise(FORMATETC*, std::uint32_t, IAdviseSink*,
                                std::uint32_t* connection) {
  if (connection != nullptr) *connection = 0;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT NoDataTransfer::EnumDAdvise(IEnumSTATDATA** out) {
  if (out != nullptr) *out = nullptr;
  return OLE_E_ADVISENOTSUPPORTED;
}

HRESULT NoDataTransfer::GetPages(CAUUID* pages) {
  if (pages == nullptr) return E_POINTER;
  pages->cElems = 0;
  pages->pElems = nullptr;
  // An empty list is a success, and the null pElems leaves the host nothing to free.
  return S_OK;
}

}  // namespace velkor::detail
