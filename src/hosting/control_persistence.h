// Persistence of a control: only its extent, in every form a host may ask for. A property bag
// holds "_cx" and "_cy"; a stream holds a 32-bit version (0x00010000), then "_cx" and "_cy" as
// 32-bit numbers; a storage holds that stream as its stream "Contents".
#pragma once

#include <velkorftp/control.h>

#include <cstdint>

#include "hosting/control_part.h"

namespace velkor::detail {

class ExtentPersistence final
    : public ControlPart<IPersistStreamInit, IPersistStream, IPersistPropertyBag, IPersistStorage> {
 public:
  using ControlPart::ControlPart;

  // IPersist, of every form
  HRESULT GetClassID(CLSID* out) override;
  HRESULT IsDirty() override;

  // IPersistStreamInit and IPersistStream
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, int clearDirty) override;
  HRESULT GetSizeMax(std::uint64_t* size) override;
  HRESULT InitNew() override;  // also IPersistPropertyBag's

  // IPersistPropertyBag
  HRESULT Load(IPropertyBag* bag, IErrorLog* log) override;
  HRESULT Save(IPropertyBag* bag, int clearDirty, int saveAllProperties) override;

  // IPersistStorage
  HRESULT InitNew(IStorage* storage) override;
  HRESULT Load(IStorage* storage) override;
  HRESULT Save(IStorage* storage, int sameAsLoad) override;
  HRESULT SaveCompleted(IStorage* storage) override;
  HRESULT HandsOffStorage() override;
};

}  // namespace velkor::detail
