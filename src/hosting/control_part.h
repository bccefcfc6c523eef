// The pieces of a component's control companion (control_surface.cpp puts them together). Each
// piece answers one group of the control interfaces over the companion's one state, and answers
// IUnknown with the component's, so every interface leads back to the one object.
#pragma once

#include <velkorftp/control.h>

#include <cstdint>

#include "automation/event_sinks.h"
#include "hosting/class_table.h"

namespace velkor::detail {

// 200 x 60 pixels at 96 dots per inch, in hundredths of a millimetre.
inline constexpr SIZEL kDefaultExtent = {5292, 1588};

// What the control keeps: its extent, the only thing it persists.
struct ControlState {
  ControlState(IUnknown* component, const ClassEntry& row, EventSinks& sinks)
      : outer(component), entry(row), events(sinks) {}
  IUnknown* outer;  // not held: the component owns its companion
  const ClassEntry& entry;
  EventSinks& events;  // the component's, which it fires
  SIZEL extent = kDefaultExtent;
  bool dirty = false;

  void SetExtent(const SIZEL& to) {
    if (to.cx != extent.cx || to.cy != extent.cy) dirty = true;
    extent = to;
  }
};

template <class... Interfaces>
class ControlPart : public Interfaces... {
 public:
  explicit ControlPart(ControlState& state) : state_(state) {}
  ControlPart(const ControlPart&) = delete;
  ControlPart& operator=(const ControlPart&) = delete;

  HRESULT QueryInterface(const IID& iid, void** object) override {
    return state_.outer->QueryInterface(iid, object);
  }
  std::uint32_t AddRef() override { return state_.outer->AddRef(); }
  std::uint32_t Release() override { return state_.outer->Release(); }

 protected:
  ~ControlPart() = default;  // a member of the companion, never deleted through an interface
  ControlState& state_;
};

}  // namespace velkor::detail
