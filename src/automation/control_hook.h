// The control interfaces of a component (connection points, persistence, drawing, class info)
// live in a companion object made on first need; the module's hosting layer provides it, the
// automation layer only asks for it. The companion's IUnknown is the component's.
#pragma once

#include <velkorftp/automation.h>

namespace velkor::detail {

class ControlSurface;
class EventSinks;

// Null when the module has no class whose default interface is `defaultIid`. The connection
// point advises into `events`, which the component owns and fires.
ControlSurface* CreateControlSurface(IUnknown* outer, const IID& defaultIid,
                                     EventSinks& events) noexcept;
void DestroyControlSurface(ControlSurface* surface) noexcept;
// The companion's pointer for `iid` (no reference taken), or null when it is not offered.
void* FindControlInterface(ControlSurface* surface, const IID& iid) noexcept;

}  // namespace velkor::detail
