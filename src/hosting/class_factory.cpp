/*
 * Turns a row of the class table into a COM class factory. GetClassFactory refuses a row whose
 * create pointer is null, wraps the pointer in a new ClassFactory and asks that for the interface
 * the caller wants. CreateInstance later calls the same pointer, so what gets built depends wholly
 * on the row.
 */
#include "hosting/class_factory.h"

#include <cstdint>
#include <new>

#include <velkorftp/com_ptr.h>
#include <velkorftp/guids.h>

#include "automation/module_lifetime.h"
#include "automation/ref_counted.h"

namespace velkor::detail {
namespace {

// Factories are not counted as objects: a host keeps the module with LockServer instead.
class ClassFactory final : public RefCounted<IClassFactory> {
 public:
  explicit ClassFactory(CreateFunction create) noexcept : create_(create) {}

  HRESULT QueryInterface(const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
      *object = static_cast<IClassFactory*>(this);
      this->AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }

  HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }

  HRESULT LockServer(bool lock) override {
    LockModule(lock);
    return S_OK;
  }

 private:
  ~ClassFactory() override = default;

  CreateFunction create_;
};

}  // namespace

HRESULT GetClassFactory(const ClassEntry& entry, const IID& iid, void** out) noexcept {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (entry.create == nullptr) return CLASS_E_CLASSNOTAVAILABLE;
  ComPtr<ClassFactory> factory;
  // Attach takes over the reference the new object starts with. If QueryInterface then refuses
  // iid, the release on return destroys the factory; if it succeeds, the caller's own reference
  // keeps it alive.
  factory.Attach(new (std::nothrow) ClassFactory(entry.create));
  if (!factory) return E_OUTOFMEMORY;
  return factory->QueryInterface(iid, out);
}

}  // namespace velkor::detail
