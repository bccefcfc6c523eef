// The body of DIRIR's common frame, shared by the files that hold DIRIR's methods.
#pragma once

#include <string>
#include <vector>

#include "client/dirir.h"
#include "client/dirir_result_codes.h"
#include "engine/result_codes.h"

namespace velkor::detail {

template <class Checks, class Ahead, class Body, class NotConnected>
HRESULT DIRIR::FramedAhead(int* pRetVal, Checks&& checks, Ahead&& ahead, Body&& body,
                           NotConnected&& notConnected) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  try {
    // The argument checks send nothing: they run before the NOOP goes out, so that the commands
    // they let through can go out with it. Their code still counts only after the NOOP's.
    int argumentCheck = dirir_code::kOk;
    std::vector<std::string> sentAhead;
    if (engine_.loggedIn()) {
      argumentCheck = checks();
      if (argumentCheck == dirir_code::kOk) sentAhead = ahead();
    }
    if (!frame_.CheckConnection(sentAhead)) {
      engine_.SetLoggedIn(false);
      notConnected();
      *pRetVal = dirir_code::kNotConnected;
    } else {
      *pRetVal = argumentCheck != dirir_code::kOk ? argumentCheck : body();
    }
  } catch (...) {
    *pRetVal = code::kInternalFailure;  // a failure raised inside the method
  }
  // A call that stopped early still reads what it sent ahead: the next call starts in step.
  engine_.SettleOwedReplies();
  return S_OK;
}

template <class Body, class NotConnected>
HRESULT DIRIR::Framed(int* pRetVal, Body&& body, NotConnected&& notConnected) {
  return FramedAhead(
      pRetVal, [] { return dirir_code::kOk; }, [] { return std::vector<std::string>{}; },
      static_cast<Body&&>(body), static_cast<NotConnected&&>(notConnected));
}

}  // namespace velkor::detail
