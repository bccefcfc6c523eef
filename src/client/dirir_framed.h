// The body of DIRIR's common frame, shared by the files that hold DIRIR's methods.
#pragma once

#include <string>
#include <vector>

#include "client/dirir.h"
#include "client/dirir_result_codes.h"

namespace velkor::detail {

template <class Plan, class Body, class NotConnected>
HRESULT DIRIR::FramedAhead(int* pRetVal, Plan&& plan, Body&& body, NotConnected&& notConnected) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  try {
    const std::vector<std::string> ahead = engine_.loggedIn() ? plan() : std::vector<std::string>{};
    if (!frame_.CheckConnection(ahead)) {
      engine_.SetLoggedIn(false);
      notConnected();
      *pRetVal = dirir_code::kNotConnected;
    } else {
      *pRetVal = body();
    }
  } catch (...) {
    *pRetVal = 110;  // a failure raised inside the method
  }
  // A call that stopped early still reads what it sent ahead: the next call starts in step.
  engine_.SettleOwedReplies();
  return S_OK;
}

template <class Body, class NotConnected>
HRESULT DIRIR::Framed(int* pRetVal, Body&& body, NotConnected&& notConnected) {
  return FramedAhead(
      pRetVal, [] { return std::vector<std::string>{}; }, static_cast<Body&&>(body),
      static_cast<NotConnected&&>(notConnected));
}

}  // namespace velkor::detail
