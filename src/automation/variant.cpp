/*
 * Initialises, releases and duplicates VARIANT values by their type tag: a plain VT_BSTR owns its
 * string, a plain VT_UNKNOWN or VT_DISPATCH holds one reference, VT_BYREF values own nothing, and
 * VariantCopy relies on VariantClear, which ends in VariantInit.
 */
#include <velkorftp/automation.h>

namespace velkor {

void VariantInit(VARIANT* value) {
  if (value == nullptr) return;
  value->vt = VT_EMPTY;
  value->wReserved1 = value->wReserved2 = value->wReserved3 = 0;
  value->brecVal = {nullptr, nullptr};
}

HRESULT VariantClear(VARIANT* value) {
  if (value == nullptr) return E_INVALIDARG;
  if ((value->vt & VT_BYREF) == 0) {
    switch (value->vt) {
      case VT_BSTR:
        SysFreeString(value->bstrVal);
        break;
      case VT_UNKNOWN:
      case VT_DISPATCH:
        if (value->punkVal != nullptr) value->punkVal->Release();
        break;
      default:
        // Other plain tags of this layer own nothing; arrays and records are not used here.
        if ((value->vt & ~VT_TYPEMASK) != 0) return DISP_E_BADVARTYPE;
        break;
    }
  }
  VariantInit(value);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
  if (target == nullptr || source == nullptr) return E_INVALIDARG;
  if (target == source) return S_OK;
  if ((source->vt & ~(VT_TYPEMASK | VT_BYREF)) != 0) return DISP_E_BADVARTYPE;
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal != nullptr) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
  } else if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) &&
             source->punkVal != nullptr) {
    source->punkVal->AddRef();
  }
  // The duplicate is complete before the target is cleared, so running out of memory leaves the
  // target as it was. If the target's tag cannot be cleared, the duplicate's own string or
  // reference is given back.
  const HRESULT hr = VariantClear(target);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *target = copy;
  return S_OK;
}

}  // namespace velkor
