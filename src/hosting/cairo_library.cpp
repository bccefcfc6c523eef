#include "hosting/cairo_library.h"

#include <dlfcn.h>

#include <cstring>

namespace velkor::detail {

namespace {

// The name cairo's releases have kept since 1.0.
constexpr char kCairoLibraryName[] = "libcairo.so.2";

// A function's address from dlsym into a function pointer of its type.
template <class Function>
bool Look(void* handle, const char* name, Function& out) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) return false;
  static_assert(sizeof address == sizeof out);
  std::memcpy(&out, &address, sizeof out);
  return true;
}

const CairoLibrary* Load() {
  void* handle = ::dlopen(kCairoLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  static CairoLibrary library;
  bool complete = true;
#define VELKOR_CAIRO_LOOK(name) complete = Look(handle, "cairo_" #name, library.name) && complete;
  VELKOR_CAIRO_FUNCTIONS(VELKOR_CAIRO_LOOK)
#undef VELKOR_CAIRO_LOOK
  if (!complete) {
    ::dlclose(handle);
    return nullptr;
  }
  return &library;  // the handle stays open: the library is used until the process ends
}

}  // namespace

const CairoLibrary* LoadCairo() {
  static const CairoLibrary* const library = Load();
  return library;
}

}  // namespace velkor::detail
