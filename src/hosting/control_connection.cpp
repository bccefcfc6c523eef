/*
 * Gives a host the way to hook its sink to a component's events: it asks FindConnectionPoint for
 * the class's event interface, then calls Advise on the point it gets. The point keeps no list
 * itself but passes sinks to the component's EventSinks, and the cookie from Advise is what
 * Unadvise takes back.
 */
#include "hosting/control_connection.h"

#include <velkorftp/guids.h>

namespace velkor::detail {

HRESULT EventsConnection::EnumConnectionPoints(IEnumConnectionPoints** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;  // enumerations are not offered
}

HRESULT EventsConnection::FindConnectionPoint(const IID& iid, IConnectionPoint** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!(iid == *state_.entry.eventsId)) return CONNECT_E_NOCONNECTION;
  *out = &point_;
  // The point counts through the component, so this reference keeps the whole component alive, not
  // just the point.
  point_.AddRef();
  return S_OK;
}

HRESULT EventsConnection::Point::QueryInterface(const IID& iid, void** object) {
  if (object == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == IID_IConnectionPoint) {
    *object = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventsConnection::Point::GetConnectionInterface(IID* iid) {
  if (iid == nullptr) return E_POINTER;
  *iid = *state_.entry.eventsId;
  return S_OK;
}

HRESULT EventsConnection::Point::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (out == nullptr) return E_POINTER;
  *out = &container_;
  container_.AddRef();
  return S_OK;
}

HRESULT EventsConnection::Point::Advise(IUnknown* sink, std::uint32_t* cookie) {
  // The event interface id goes along so that the sink list knows which interface this connection
  // is for.
  return state_.events.Advise(sink, *state_.entry.eventsId, cookie);
}

HRESULT EventsConnection::Point::Unadvise(std::uint32_t cookie) {
  return state_.events.Unadvise(cookie);
}

HRESULT EventsConnection::Point::EnumConnections(IEnumConnections** out) {
  if (out != nullptr) *out = nullptr;
  return E_NOTIMPL;
}

}  // namespace velkor::detail
