#include "automation/event_sinks.h"

#include <velkorftp/guids.h>
#include <velkorftp/holders.h>

#include <algorithm>
#include <new>

#include "automation/bstr_text.h"

namespace velkor::detail {

namespace {

// Whatever a failing sink wrote into its exception record is freed here.
void FreeException(EXCEPINFO& info) noexcept {
  SysFreeString(info.bstrSource);
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrHelpFile);
}

}  // namespace

HRESULT EventSinks::Advise(IUnknown* sink, const IID& eventsId, std::uint32_t* cookie) noexcept {
  if (cookie == nullptr) return E_POINTER;
  *cookie = 0;
  if (sink == nullptr) return E_POINTER;
  // Both answers are dispatch interfaces: the event interface is a dispinterface.
  ComPtr<IDispatch> held;
  if (FAILED(sink->QueryInterface(eventsId, held.put_void())) &&
      FAILED(sink->QueryInterface(IID_IDispatch, held.put_void()))) {
    return CONNECT_E_CANNOTCONNECT;
  }
  try {
    sinks_.emplace_back(lastCookie_ + 1, std::move(held));
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  *cookie = ++lastCookie_;
  return S_OK;
}

HRESULT EventSinks::Unadvise(std::uint32_t cookie) noexcept {
  auto it = std::find_if(sinks_.begin(), sinks_.end(),
                         [cookie](const auto& sink) { return sink.first == cookie; });
  if (it == sinks_.end()) return CONNECT_E_NOCONNECTION;
  sinks_.erase(it);
  return S_OK;
}

template <class Before, class After>
void EventSinks::Deliver(DISPID id, DISPPARAMS& params, Before&& before, After&& after) noexcept {
  // A copy: a sink may unadvise itself or others, or advise new ones, while it is called. Each
  // copied reference keeps its sink alive until the delivery is over.
  std::vector<std::pair<std::uint32_t, ComPtr<IDispatch>>> listeners;
  try {
    listeners = sinks_;
  } catch (...) {
    return;  // no memory for the event: it is not delivered
  }
  ++delivering_;
  for (auto& [cookie, sink] : listeners) {
    const bool advised = std::any_of(sinks_.begin(), sinks_.end(),
                                     [c = cookie](const auto& s) { return s.first == c; });
    if (!advised) continue;  // unadvised by an earlier sink of this event
    before();
    EXCEPINFO exception{};
    Variant result;
    std::uint32_t argErr = 0;
    HRESULT hr = E_FAIL;
    try {
      hr = sink->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, result.get(), &exception,
                        &argErr);
    } catch (...) {
      hr = E_UNEXPECTED;  // a sink's failure is its own
    }
    FreeException(exception);
    after(SUCCEEDED(hr));
  }
  --delivering_;
}

bool EventSinks::TransferProgress(DISPID id, std::string_view path, double done,
                                  double total) noexcept {
  if (sinks_.empty()) return false;
  try {
    Bstr text = Bstr::Adopt(ToBstr(path));
    VARIANT_BOOL cancel = VARIANT_FALSE;   // what the sinks so far have left
    VARIANT_BOOL offered = VARIANT_FALSE;  // the one sink at a time writes here
    VARIANT args[4];
    for (VARIANT& arg : args) VariantInit(&arg);
    DISPPARAMS params{args, nullptr, 4, 0};
    Deliver(
        id, params,
        [&] {
          offered = cancel;
          // Last to first; set for each sink, as one may have changed its by-value arguments.
          args[0].vt = VT_BYREF | VT_BOOL;
          args[0].pboolVal = &offered;
          args[3].vt = VT_BSTR;
          args[3].bstrVal = text.get();
          args[2].vt = args[1].vt = VT_R8;
          args[2].dblVal = done;
          args[1].dblVal = total;
        },
        [&](bool succeeded) {
          if (succeeded) cancel = offered != VARIANT_FALSE ? VARIANT_TRUE : VARIANT_FALSE;
        });
    return cancel != VARIANT_FALSE;
  } catch (...) {
    return false;  // no memory for the path: no event, no cancel
  }
}

void EventSinks::ItemDone(DISPID id, std::string_view path, std::int32_t result) noexcept {
  if (sinks_.empty()) return;
  try {
    Bstr text = Bstr::Adopt(ToBstr(path));
    VARIANT args[2];
    for (VARIANT& arg : args) VariantInit(&arg);
    DISPPARAMS params{args, nullptr, 2, 0};
    Deliver(
        id, params,
        [&] {
          args[1].vt = VT_BSTR;
          args[1].bstrVal = text.get();
          args[0].vt = VT_I4;
          args[0].lVal = result;
        },
        [](bool) {});
  } catch (...) {
  }
}

}  // namespace velkor::detail
