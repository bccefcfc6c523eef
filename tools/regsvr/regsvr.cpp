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
// MODULE is loaded by the name given (made absolute), and registers itself under that name; the
// other commands load the library the tool was installed with.
//
// Exit codes: 0 done, 1 the module reported a failure, 2 wrong usage, 3 the module could not
// be loaded or lacks the entry point.
#include <dlfcn.h>
#include <velkorftp/c_api.h>
#include <velkorftp/runtime.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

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

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string Utf8(std::u16string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    const bool high = c >= 0xD800 && c <= 0xDBFF;
    const bool low = c >= 0xDC00 && c <= 0xDFFF;
    if (high && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(c - 0xD800) << 10) | (text[++i] - 0xDC00)));
    } else if (high || low) {
      out += '?';
    } else {
      AppendUtf8(out, c);
    }
  }
  return out;
}

// A module loaded for the whole run, and the runtime's C functions in it. The tool does not link
// the library: the one module in the process is the one named, loaded by the name given, so that
// it registers itself under that name.
class Module {
 public:
  // MODULE as given, made absolute (never through the library search path, links kept); null:
  // the library the tool was installed with, through its run path.
  static std::optional<Module> Load(const char* module) {
    std::string name = module != nullptr ? module : DefaultLibrary();
    if (module != nullptr && name.front() != '/') {
      std::error_code error;
      name = std::filesystem::absolute(name, error).string();
    }
    void* handle = ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      std::fprintf(stderr, "velkorftp-regsvr: cannot load %s: %s\n", name.c_str(), ::dlerror());
      return std::nullopt;
    }
    return Module(std::move(name), handle);
  }

  const std::string& name() const { return name_; }

  // The entry point `symbol`, of type F; null (and a message) when it is missing. The type is
  // named with decltype so that the tool never refers to the symbol itself: it links no module.
  template <class F>
  F* Find(const char* symbol) const {
    void* entry = ::dlsym(handle_, symbol);
    if (entry == nullptr) {
      std::fprintf(stderr, "velkorftp-regsvr: %s has no %s: it is not a component module\n",
                   name_.c_str(), symbol);
    }
    return reinterpret_cast<F*>(entry);
  }

  // The module's UTF-16 string as UTF-8 (pairs of surrogates as one character, a lone one as
  // "?"), and the string freed.
  std::string Text(velkor::BSTR owned) const {
    auto length = Find<decltype(velkor_SysStringLen)>("velkor_SysStringLen");
    auto release = Find<decltype(velkor_SysFreeString)>("velkor_SysFreeString");
    if (owned == nullptr || length == nullptr || release == nullptr) return {};
    std::string out = Utf8(std::u16string_view(owned, length(owned)));
    release(owned);
    return out;
  }

  // The registry file in use, for the tool's messages.
  std::string RegistryPath() const {
    auto path = Find<decltype(velkor_RegistryPath)>("velkor_RegistryPath");
    velkor::BSTR text = nullptr;
    if (path == nullptr || velkor::FAILED(path(&text))) return "(no registry)";
    return Text(text);
  }

 private:
  static constexpr char kDefaultLibrary[] = "libvelkorftp.so.1";
  // The library the tool was installed with (bin/../<libdir>/) or built beside (the build
  // tree's top), found from the tool's own file; else the bare name, through the run path. The
  // run path alone is not enough: a dlopen made through a sanitizer's interceptor searches the
  // interceptor's run path, not the tool's.
  static std::string DefaultLibrary() {
    std::error_code error;
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) {
      const std::filesystem::path above = tool.parent_path().parent_path();
      for (const std::filesystem::path& candidate :
           {above / VELKORFTP_INSTALL_LIBDIR / kDefaultLibrary, above / kDefaultLibrary}) {
        if (std::filesystem::exists(candidate, error)) return candidate.string();
      }
    }
    return kDefaultLibrary;
  }
  Module(std::string name, void* handle) : name_(std::move(name)), handle_(handle) {}
  std::string name_;
  void* handle_;  // never closed: the module's objects and texts are used until the tool ends
};

int CallEntry(const char* module, const char* symbol, const char* done) {
  const auto loaded = Module::Load(module);
  if (!loaded) return kNotLoaded;
  auto entry = loaded->Find<decltype(DllRegisterServer)>(symbol);  // both entries have this type
  if (entry == nullptr) return kNotLoaded;
  const velkor::HRESULT hr = entry();
  if (velkor::FAILED(hr)) {
    ReportFailure(symbol, hr);
    return kModuleFailed;
  }
  std::printf("velkorftp-regsvr: %s %s in %s\n", done, loaded->name().c_str(),
              loaded->RegistryPath().c_str());
  return kDone;
}

int List(const Module& library) {
  auto path = library.Find<decltype(velkor_RegistryPath)>("velkor_RegistryPath");
  auto listing = library.Find<decltype(velkor_RegistryListing)>("velkor_RegistryListing");
  if (path == nullptr || listing == nullptr) return kNotLoaded;
  velkor::BSTR text = nullptr;
  velkor::HRESULT hr = path(&text);
  if (velkor::FAILED(hr)) {
    ReportFailure("list", hr);
    return kModuleFailed;
  }
  std::printf("registry: %s\n", library.Text(text).c_str());
  hr = listing(&text);
  if (velkor::FAILED(hr)) {
    ReportFailure("list", hr);
    return kModuleFailed;
  }
  const std::string classes = library.Text(text);
  std::fputs(classes.empty() ? "(no classes registered)\n" : classes.c_str(), stdout);
  return kDone;
}

int Version(const Module& library) {
  auto version = library.Find<decltype(velkor_ModuleVersion)>("velkor_ModuleVersion");
  auto description = library.Find<decltype(velkor_ModuleDescription)>("velkor_ModuleDescription");
  if (version == nullptr || description == nullptr) return kNotLoaded;
  std::printf("%s\n%s\n", version(), description());
  return kDone;
}

int TypeLibrary(const Module& library) {
  auto typeLibrary = library.Find<decltype(velkor_TypeLibraryText)>("velkor_TypeLibraryText");
  if (typeLibrary == nullptr) return kNotLoaded;
  velkor::BSTR text = nullptr;
  const velkor::HRESULT hr = typeLibrary(&text);
  if (velkor::FAILED(hr)) {
    ReportFailure("typelib", hr);
    return kModuleFailed;
  }
  std::fputs(library.Text(text).c_str(), stdout);
  return kDone;
}

// The table of every component's codes; with --markdown the README's form.
int Codes(const Module& library, bool markdown) {
  auto classAt = library.Find<decltype(velkor_ClassAt)>("velkor_ClassAt");
  auto resultCodeAt = library.Find<decltype(velkor_ResultCodeAt)>("velkor_ResultCodeAt");
  if (classAt == nullptr || resultCodeAt == nullptr) return kNotLoaded;
  const char* className = nullptr;
  int built = 0;
  for (std::uint32_t c = 0; classAt(c, &className, nullptr, nullptr, &built); ++c) {
    int code = 0;
    const char* name = nullptr;
    const char* meaning = nullptr;
    if (!resultCodeAt(className, 0, &code, &name, &meaning)) continue;
    if (markdown) {
      std::printf("#### %s\n\n| code | constant | meaning |\n|---:|---|---|\n", className);
    } else {
      std::printf("%s\n", className);
    }
    for (std::uint32_t i = 0; resultCodeAt(className, i, &code, &name, &meaning); ++i) {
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

// The commands that read the library the tool was installed with (version: or MODULE).
int WithLibrary(const char* module, int (*command)(const Module&)) {
  const auto library = Module::Load(module);
  return library ? command(*library) : kNotLoaded;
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
  if (command == "list" && argc == 2) return WithLibrary(nullptr, List);
  if (command == "version" && argc <= 3) {
    return WithLibrary(argc == 3 ? argv[2] : nullptr, Version);
  }
  if (command == "typelib" && argc == 2) return WithLibrary(nullptr, TypeLibrary);
  if (command == "codes" && argc == 2) {
    return WithLibrary(nullptr, [](const Module& library) { return Codes(library, false); });
  }
  if (command == "codes" && argc == 3 && std::string_view(argv[2]) == "--markdown") {
    return WithLibrary(nullptr, [](const Module& library) { return Codes(library, true); });
  }
  return Usage();
}
