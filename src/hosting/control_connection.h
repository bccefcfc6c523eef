// The connection points of a control: one, for the class's event interface. It advises into the
// component's sink list, which the component fires; sinks are held until Unadvise (or until the
// component goes).
#pragma once

#include <velkorftp/com_ptr.h>
#include <velkorftp/control.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "hosting/control_part.h"

namespace velkor::detail {

class EventsConnection final : public ControlPart<IConnectionPointContainer> {
 public:
  explicit EventsConnection(ControlState& state) : ControlPart(state), point_(state, *this) {}

  IConnectionPoint* point() { return &point_; }

  HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) override;
  HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) override;

 private:
  // A connection point is an object of its own: it answers IUnknown and IConnectionPoint with
  // itself (and nothing else), and lives as long as the component it belongs to.
  class Point final : public IConnectionPoint {
   public:
    Point(ControlState& state, IConnectionPointContainer& container)
        : state_(state), container_(container) {}
    Point(const Point&) = delete;
    Point& operator=(const Point&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override { return state_.outer->AddRef(); }
    std::uint32_t Release() override { return state_.outer->Release(); }

    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) override;
    HRESULT Unadvise(std::uint32_t cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

   private:
    ControlState& state_;
    IConnectionPointContainer& container_;
  };

  Point point_;
};

}  // namespace velkor::detail
