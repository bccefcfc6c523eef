/*
 * Loads a shared library and calls its exported functions by name; a failed load is kept as text,
 * and later calls then give null or E_UNEXPECTED.
 */
#include "support/shared_module.h"

#include <dlfcn.h>

#include <utility>

namespace velkor::test {

SharedModule::SharedModule(std::string path, Scope scope) : path_(std::move(path)) {
  handle_ =
      ::dlopen(path_.c_str(), RTLD_NOW | (scope == Scope::kGlobal ? RTLD_GLOBAL : RTLD_LOCAL));
  // Read straight after the failed dlopen, before another dl call can replace the message.
  if (handle_ == nullptr) error_ = ::dlerror();
}

const SharedModule& SharedModule::Built() {
  static const SharedModule built(VELKORFTP_MODULE_FILE, Scope::kGlobal);
  return built;
}

std::string SharedModule::RegistrationTool() { return VELKORFTP_REGSVR_FILE; }

void* SharedModule::Entry(const char* symbol) const {
  return handle_ != nullptr ? ::dlsym(handle_, symbol) : nullptr;
}

HRESULT SharedModule::Call(const char* symbol) const {
  auto entry = reinterpret_cast<HRESULT (*)()>(Entry(symbol));
  // Entry gives null for a missing symbol too, so that case also returns E_UNEXPECTED.
  return entry != nullptr ? entry() : E_UNEXPECTED;
}

HRESULT SharedModule::Register() const { return Call("DllRegisterServer"); }
HRESULT SharedModule::Unregister() const { return Call("DllUnregisterServer"); }

}  // namespace velkor::test
