// The VARIANT string outputs of DIRIR's methods.
#pragma once

#include <velkorftp/automation.h>

#include <string>

#include "automation/bstr_text.h"

namespace velkor::detail {

// A string already made, which `out` takes over, as type VT_BSTR (a null one is a null string);
// what was there is not read.
inline void GiveTextOutput(VARIANT* out, BSTR text) {
  if (out == nullptr) {
    SysFreeString(text);
    return;
  }
  VariantInit(out);
  out->vt = VT_BSTR;
  out->bstrVal = text;
}

// A new string, or a null string, of type VT_BSTR; what was there is not read.
inline void SetTextOutput(VARIANT* out, const std::string* text) {
  if (out == nullptr) return;
  GiveTextOutput(out, text ? ToBstr(*text) : nullptr);
}

}  // namespace velkor::detail
