// The control companion of every component: the interfaces a host of embeddable controls asks
// for, in one object made on first need, whose pieces share one state and whose IUnknown is the
// component's. Its connection point advises into the component's own sink list, which the
// component fires; nothing here opens windows, the controls are invisible at run time.
#include <velkorftp/control.h>
#include <velkorftp/guids.h>

#include <new>

#include "automation/control_hook.h"
#include "hosting/class_table.h"
#include "hosting/control_connection.h"
#include "hosting/control_data.h"
#include "hosting/control_ole.h"
#include "hosting/control_part.h"
#include "hosting/control_persistence.h"
#include "hosting/control_view.h"

namespace velkor::detail {

class ControlSurface {
 public:
  ControlSurface(IUnknown* outer, const ClassEntry& entry, EventSinks& events)
      : state_(outer, entry, events),
        connection_(state_),
        persistence_(state_),
        view_(state_),
        ole_(state_, *connection_.point()),
        data_(state_) {}

  // The interface `iid` of the companion, or null when the control does not offer it.
  void* Find(const IID& iid) {
    IOleInPlaceObject* inPlace = &ole_;
    const struct {
      const IID& iid;
      void* object;
    } offered[] = {
        {IID_IConnectionPointContainer, static_cast<IConnectionPointContainer*>(&connection_)},
        {IID_IProvideClassInfo, static_cast<IProvideClassInfo2*>(&view_)},
        {IID_IProvideClassInfo2, static_cast<IProvideClassInfo2*>(&view_)},
        {IID_IViewObject, static_cast<IViewObject2*>(&view_)},
        {IID_IViewObject2, static_cast<IViewObject2*>(&view_)},
        {IID_ISupportErrorInfo, static_cast<ISupportErrorInfo*>(&view_)},
        {IID_IPersist, static_cast<IPersistStreamInit*>(&persistence_)},
        {IID_IPersistStreamInit, static_cast<IPersistStreamInit*>(&persistence_)},
        {IID_IPersistStream, static_cast<IPersistStream*>(&persistence_)},
        {IID_IPersistPropertyBag, static_cast<IPersistPropertyBag*>(&persistence_)},
        {IID_IPersistStorage, static_cast<IPersistStorage*>(&persistence_)},
        {IID_IOleObject, static_cast<IOleObject*>(&ole_)},
        {IID_IOleControl, static_cast<IOleControl*>(&ole_)},
        {IID_IOleWindow, static_cast<IOleWindow*>(inPlace)},
        {IID_IOleInPlaceObject, inPlace},
        {IID_IOleInPlaceObjectWindowless, static_cast<IOleInPlaceObjectWindowless*>(&ole_)},
        {IID_IOleInPlaceActiveObject, static_cast<IOleInPlaceActiveObject*>(&ole_)},
        {IID_IQuickActivate, static_cast<IQuickActivate*>(&ole_)},
        {IID_IDataObject, static_cast<IDataObject*>(&data_)},
        {IID_ISpecifyPropertyPages, static_cast<ISpecifyPropertyPages*>(&data_)},
    };
    for (const auto& offer : offered) {
      if (offer.iid == iid) return offer.object;
    }
    return nullptr;
  }

 private:
  ControlState state_;
  EventsConnection connection_;
  ExtentPersistence persistence_;
  ViewAndClassInfo view_;
  OleActivation ole_;
  NoDataTransfer data_;
};

ControlSurface* CreateControlSurface(IUnknown* outer, const IID& defaultIid,
                                     EventSinks& events) noexcept {
  const ClassEntry* entry = FindClassByInterface(defaultIid);
  if (entry == nullptr || outer == nullptr) return nullptr;
  return new (std::nothrow) ControlSurface(outer, *entry, events);
}

void DestroyControlSurface(ControlSurface* surface) noexcept { delete surface; }

void* FindControlInterface(ControlSurface* surface, const IID& iid) noexcept {
  return surface != nullptr ? surface->Find(iid) : nullptr;
}

}  // namespace velkor::detail
