// The body of DIRIR's common frame, shared by the files that hold DIRIR's methods.
#pragma once

#include "client/dirir.h"
#include "client/dirir_result_codes.h"

namespace velkor::detail {

template <class Body, class NotConnected>
HRESULT DIRIR::Framed(int* pRetVal, Body&& body, NotConnected&& notConnected) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  if (pRetVal == nullptr) return E_POINTER;
  try {
    if (!frame_.CheckConnection()) {
      engine_.SetLoggedIn(false);
      notConnected();
      *pRetVal = dirir_code::kNotConnected;
      return S_OK;
    }
    *pRetVal = body();
  } catch (...) {
    *pRetVal = 110;  // a failure raised inside the method
  }
  return S_OK;
}

}  // namespace velkor::detail
