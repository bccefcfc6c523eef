// velkorftp-regsvr: registers and unregisters a component module, lists the registry, and shows
// the module's version, type library and result codes.
//
//   velkorftp-regsvr register   MODULE       calls the module's DllRegisterServer
//   velkorftp-regsvr unregister MODULE       calls the module's DllUnregisterServer
//   velkorftp-regsvr list                    the registry file and the classes it holds
//   velkorftp-regsvr version    [MODULE]     version and description of the module
//   velkorftp-regsvr typelib                 the type library as IDL-like text
//   velkorftp-regsvr codes      [--markdown] every component's result codes with their meaning
//
// Exit codes: 0 done, 1 the module reported a failure, 2 wrong usage, 3 the module could not
// be loaded or lacks the entry point.
#include <dlfcn.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <velkorftp/c_api.h>
#include <velkorftp/velkorftp.h>

namespace {

constexpr int kDone = 0;
constexpr int kModuleFailed = 1;
constexpr int kUsage = 2;
constexpr int kNotLoaded = 3;

struct KnownCode {
  velkor::HRESULT hr;
  const char* text;
};

constexpr KnownCode kKnownCodes[] = {
    {velkor::E_REGISTRY_DAMAGED, "the registry file is damaged; it was left as it is"},
    {velkor::REGDB_E_READREGDB, "the registry file could not be read"},
    {velkor::REGDB_E_WRITEREGDB, "the registry file could not be written (or stayed locked)"},
    {velkor::E_REGISTRY_NO_HOME,
     "no place for the registry: the user has no home folder; set VELKORFTP_REGISTRY or HOME"},
    {velkor::E_REGISTRY_NOT_TRUSTED,
     "refused: the registry file, its folder or a link to it is writable by other users or owned "
     "by another user (only the caller's own and root's are used)"},
    {velkor::E_REGISTRY_READ_ONLY,
     "refused: the registry file is read-only to you (or owned by root); it was left as it is"},
    {velkor::E_OUTOFMEMORY, "out of memory"},
    {velkor::E_UNEXPECTED, "the module could not find its own path"},
    {velkor::E_NOTIMPL, "the module does not implement this"},
};

int Usage() {
  std::fputs(
      "usage: velkorftp-regsvr register MODULE | unregister MODULE | list | version [MODULE] |\n"
      "                        typelib | codes [--markdown]\n",
      stderr);
  return kUsage;
}

void ReportFailure(const char* what, velkor::HRESULT hr) {
  const char* text = "failed";
  for (const KnownCode& known : kKnownCodes) {
    if (known.hr == hr) text = known.text;
  }
  std::fprintf(stderr, "velkorftp-regsvr: %s: 0x%08X: %s\n", what, static_cast<unsigned>(hr),
               text);
}

std::string Text(velkor::BSTR owned) {
  std::string out;
  // The runtime's strings are UTF-16; these texts are ASCII, except paths, kept as bytes.
  std::u16string_view view(owned, velkor_SysStringLen(owned));
  for (char16_t c : view) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  velkor_SysFreeString(owned);
  return out;
}

// The registry file in use, for the tool's own messages.
std::string RegistryPath() {
  velkor::BSTR path = nullptr;
  if (velkor::FAILED(velkor_RegistryPath(&path))) return "(no registry)";
  return Text(path);
}

// Loads MODULE by its path (never through the library search path) and finds `symbol`.
void* LoadEntry(const char* module, const char* symbol) {
  char resolved[PATH_MAX];
  if (::realpath(module, resolved) == nullptr) {
    std::fprintf(stderr, "velkorftp-regsvr: %s: %s\n", module, std::strerror(errno));
    return nullptr;
  }
  void* handle = ::dlopen(resolved, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "velkorftp-regsvr: cannot load %s: %s\n", resolved, ::dlerror());
    return nullptr;
  }
  void* entry = ::dlsym(handle, symbol);
  if (entry == nullptr) {
    std::fprintf(stderr, "velkorftp-regsvr: %s has no %s: it is not a component module\n",
                 resolved, symbol);
  }
  return entry;
}

int CallEntry(const char* module, const char* symbol, const char* done) {
  auto entry = reinterpret_cast<velkor::HRESULT (*)()>(LoadEntry(module, symbol));
  if (entry == nullptr) return kNotLoaded;
  const velkor::HRESULT hr = entry();
  if (velkor::FAILED(hr)) {
    ReportFailure(symbol, hr);
    return kModuleFailed;
  }
  std::printf("velkorftp-regsvr: %s %s in %s\n", done, module, RegistryPath().c_str());
  return kDone;
}

int List() {
  velkor::BSTR path = nullptr;
  velkor::HRESULT hr = velkor_RegistryPath(&path);
  if (velkor::FAILED(hr)) {
    ReportFailure("list", hr);
    return kModuleFailed;
  }
  std::printf("registry: %s\n", Text(path).c_str());
  velkor::BSTR listing = nullptr;
  hr = velkor_RegistryListing(&listing);
  if (velkor::FAILED(hr)) {
    ReportFailure("list", hr);
    return kModuleFailed;
  }
  const std::string text = Text(listing);
  std::fputs(text.empty() ? "(no classes registered)\n" : text.c_str(), stdout);
  return kDone;
}

int Version(const char* module) {
  auto version = &velkor_ModuleVersion;
  auto description = &velkor_ModuleDescription;
  if (module != nullptr) {
    version = reinterpret_cast<const char* (*)()>(LoadEntry(module, "velkor_ModuleVersion"));
    description =
        reinterpret_cast<const char* (*)()>(LoadEntry(module, "velkor_ModuleDescription"));
    if (version == nullptr || description == nullptr) return kNotLoaded;
  }
  std::printf("%s\n%s\n", version(), description());
  return kDone;
}

int TypeLibrary() {
  velkor::BSTR text = nullptr;
  const velkor::HRESULT hr = velkor_TypeLibraryText(&text);
  if (velkor::FAILED(hr)) {
    ReportFailure("typelib", hr);
    return kModuleFailed;
  }
  std::fputs(Text(text).c_str(), stdout);
  return kDone;
}

// The table of every component's codes; with --markdown the README's form.
int Codes(bool markdown) {
  const char* className = nullptr;
  int built = 0;
  for (std::uint32_t c = 0; velkor_ClassAt(c, &className, nullptr, nullptr, &built); ++c) {
    int code = 0;
    const char* name = nullptr;
    const char* meaning = nullptr;
    if (!velkor_ResultCodeAt(className, 0, &code, &name, &meaning)) continue;
    if (markdown) {
      std::printf("#### %s\n\n| code | constant | meaning |\n|---:|---|---|\n", className);
    } else {
      std::printf("%s\n", className);
    }
    for (std::uint32_t i = 0; velkor_ResultCodeAt(className, i, &code, &name, &meaning); ++i) {
      if (markdown) {
        std::printf("| %d | `%s` | %s |\n", code, name, meaning);
      } else {
        std::printf("  %4d  %s\n", code, meaning);
      }
    }
    std::printf("\n");
  }
  return kDone;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string_view command = argv[1];
  if (command == "register" && argc == 3) {
    return CallEntry(argv[2], "DllRegisterServer", "registered");
  }
  if (command == "unregister" && argc == 3) {
    return CallEntry(argv[2], "DllUnregisterServer", "unregistered");
  }
  if (command == "list" && argc == 2) return List();
  if (command == "version" && argc <= 3) return Version(argc == 3 ? argv[2] : nullptr);
  if (command == "typelib" && argc == 2) return TypeLibrary();
  if (command == "codes" && argc == 2) return Codes(false);
  if (command == "codes" && argc == 3 && std::string_view(argv[2]) == "--markdown") {
    return Codes(true);
  }
  return Usage();
}
