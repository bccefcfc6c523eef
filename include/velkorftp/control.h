// The control surface a host of embeddable controls needs here, in the classic slot order:
// connection points for the event interface (<velkorftp/event_sink.h>), the class-info query,
// persistence of the extent only ("_cx", "_cy"), the design-time drawing and error-info support;
// the OLE object, control, in-place and data interfaces are in ole_control.h.
//
// Offered by every component: IConnectionPointContainer, IConnectionPoint (from it, an object of
//   its own), IProvideClassInfo, IProvideClassInfo2, IPersist, IPersistStreamInit,
//   IPersistStream, IPersistStorage, IPersistPropertyBag, IViewObject, IViewObject2,
//   ISupportErrorInfo, IOleObject, IOleControl, IOleWindow, IOleInPlaceObject,
//   IOleInPlaceObjectWindowless, IOleInPlaceActiveObject, IQuickActivate, IDataObject,
//   ISpecifyPropertyPages. There are no windows, clipboard formats or property pages on this
//   platform: GetWindow fails (windowless), the data object offers no formats and the
//   property-page list is empty.
#pragma once

#include <velkorftp/automation.h>
#include <velkorftp/design_time.h>
#include <velkorftp/ole_control.h>
#include <velkorftp/type_info.h>

#include <cstdint>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

struct IEnumConnectionPoints;  // enumerations are not offered: E_NOTIMPL
struct IEnumConnections;
struct IErrorLog;
struct IAdviseSink;
struct IConnectionPoint;

struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** out) = 0;
};

struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* iid) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  virtual HRESULT Advise(IUnknown* sink, std::uint32_t* cookie) = 0;
  virtual HRESULT Unadvise(std::uint32_t cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;
};

inline constexpr std::uint32_t GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(std::uint32_t kind, GUID* out) = 0;
};

struct IPersist : IUnknown {
  virtual HRESULT GetClassID(CLSID* out) = 0;
};

struct ISequentialStream : IUnknown {
  virtual HRESULT Read(void* data, std::uint32_t size, std::uint32_t* read) = 0;
  virtual HRESULT Write(const void* data, std::uint32_t size, std::uint32_t* written) = 0;
};

struct IStream : ISequentialStream {
  virtual HRESULT Seek(std::int64_t move, std::uint32_t origin, std::uint64_t* position) = 0;
  virtual HRESULT SetSize(std::uint64_t size) = 0;
  virtual HRESULT CopyTo(IStream* target, std::uint64_t size, std::uint64_t* read,
                         std::uint64_t* written) = 0;
  virtual HRESULT Commit(std::uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t type) = 0;
  virtual HRESULT UnlockRegion(std::uint64_t offset, std::uint64_t size, std::uint32_t type) = 0;
  virtual HRESULT Stat(void* stat, std::uint32_t flags) = 0;
  virtual HRESULT Clone(IStream** out) = 0;
};

// Stream form: a 32-bit version (0x00010000), then "_cx" and "_cy" as 32-bit numbers.
struct IPersistStreamInit : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, int clearDirty) = 0;
  virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
  virtual HRESULT InitNew() = 0;
};

// The same stream form, for hosts that save and load without InitNew.
struct IPersistStream : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, int clearDirty) = 0;
  virtual HRESULT GetSizeMax(std::uint64_t* size) = 0;
};

struct IEnumSTATSTG;
struct STATSTG;
struct FILETIME;
using SNB = char16_t**;

inline constexpr std::uint32_t STGM_READ = 0x0, STGM_WRITE = 0x1, STGM_READWRITE = 0x2,
                               STGM_SHARE_EXCLUSIVE = 0x10, STGM_CREATE = 0x1000;

struct IStorage : IUnknown {
  virtual HRESULT CreateStream(const char16_t* name, std::uint32_t mode, std::uint32_t reserved1,
                               std::uint32_t reserved2, IStream** out) = 0;
  virtual HRESULT OpenStream(const char16_t* name, void* reserved1, std::uint32_t mode,
                             std::uint32_t reserved2, IStream** out) = 0;
  virtual HRESULT CreateStorage(const char16_t* name, std::uint32_t mode, std::uint32_t reserved1,
                                std::uint32_t reserved2, IStorage** out) = 0;
  virtual HRESULT OpenStorage(const char16_t* name, IStorage* priority, std::uint32_t mode,
                              SNB exclude, std::uint32_t reserved, IStorage** out) = 0;
  virtual HRESULT CopyTo(std::uint32_t excludedCount, const IID* excluded, SNB excludedNames,
                         IStorage* target) = 0;
  virtual HRESULT MoveElementTo(const char16_t* name, IStorage* target, const char16_t* newName,
                                std::uint32_t flags) = 0;
  virtual HRESULT Commit(std::uint32_t flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT EnumElements(std::uint32_t reserved1, void* reserved2, std::uint32_t reserved3,
                               IEnumSTATSTG** out) = 0;
  virtual HRESULT DestroyElement(const char16_t* name) = 0;
  virtual HRESULT RenameElement(const char16_t* oldName, const char16_t* newName) = 0;
  virtual HRESULT SetElementTimes(const char16_t* name, const FILETIME* created,
                                  const FILETIME* accessed, const FILETIME* modified) = 0;
  virtual HRESULT SetClass(const CLSID& clsid) = 0;
  virtual HRESULT SetStateBits(std::uint32_t bits, std::uint32_t mask) = 0;
  virtual HRESULT Stat(STATSTG* stat, std::uint32_t flags) = 0;
};

// Storage form: the stream form in the storage's stream "Contents".
struct IPersistStorage : IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT InitNew(IStorage* storage) = 0;
  virtual HRESULT Load(IStorage* storage) = 0;
  virtual HRESULT Save(IStorage* storage, int sameAsLoad) = 0;
  virtual HRESULT SaveCompleted(IStorage* storage) = 0;
  virtual HRESULT HandsOffStorage() = 0;
};

struct IPropertyBag : IUnknown {
  virtual HRESULT Read(const char16_t* name, VARIANT* value, IErrorLog* log) = 0;
  virtual HRESULT Write(const char16_t* name, VARIANT* value) = 0;
};

struct IPersistPropertyBag : IPersist {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* log) = 0;
  virtual HRESULT Save(IPropertyBag* bag, int clearDirty, int saveAllProperties) = 0;
};

inline constexpr std::uint32_t DVASPECT_CONTENT = 1;
// The drawing context is passed where a device context would be: a DrawingContext*.
struct IViewObject : IUnknown {
  virtual HRESULT Draw(std::uint32_t aspect, std::int32_t index, void* aspectInfo,
                       void* targetDevice, void* targetContext, void* drawContext,
                       const RECTL* bounds, const RECTL* windowBounds,
                       int (*keepGoing)(std::uintptr_t), std::uintptr_t keepGoingArgument) = 0;
  virtual HRESULT GetColorSet(std::uint32_t aspect, std::int32_t index, void* aspectInfo,
                              void* targetDevice, void* targetContext, void** colorSet) = 0;
  virtual HRESULT Freeze(std::uint32_t aspect, std::int32_t index, void* aspectInfo,
                         std::uint32_t* freeze) = 0;
  virtual HRESULT Unfreeze(std::uint32_t freeze) = 0;
  virtual HRESULT SetAdvise(std::uint32_t aspects, std::uint32_t flags, IAdviseSink* sink) = 0;
  virtual HRESULT GetAdvise(std::uint32_t* aspects, std::uint32_t* flags, IAdviseSink** sink) = 0;
};

// The extent in HIMETRIC (hundredths of a millimetre).
struct IViewObject2 : IViewObject {
  virtual HRESULT GetExtent(std::uint32_t aspect, std::int32_t index, void* targetDevice,
                            SIZEL* extent) = 0;
};

struct ISupportErrorInfo : IUnknown {
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;
};

}  // namespace velkor

#pragma GCC visibility pop
