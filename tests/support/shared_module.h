// The built module as a host loads it. The test programs hold the library's code themselves
// (statically, with its internals), so whatever must name a loadable module (registration,
// creation by ProgID) goes through a module loaded here, by the path it is given.
#pragma once

#include <velkorftp/automation.h>

#include <string>

namespace velkor::test {

class SharedModule {
 public:
  // A module loaded into the global scope is as good as linked: other modules' references to
  // names it exports find it (RTLD_GLOBAL), as they find a library the host links.
  enum class Scope { kLocal, kGlobal };
  // Never unloaded: its objects may outlive it.
  explicit SharedModule(std::string path, Scope scope = Scope::kLocal);
  SharedModule(const SharedModule&) = delete;
  SharedModule& operator=(const SharedModule&) = delete;

  // The build's libvelkorftp.so.1, by its versioned link as hosts name it, in the global scope.
  static const SharedModule& Built();
  // The build's velkorftp-regsvr.
  static std::string RegistrationTool();

  const std::string& path() const { return path_; }
  bool loaded() const { return handle_ != nullptr; }
  const std::string& error() const { return error_; }  // why it did not load
  void* Entry(const char* symbol) const;               // null when missing

  HRESULT Register() const;    // its DllRegisterServer; E_UNEXPECTED when it did not load
  HRESULT Unregister() const;  // its DllUnregisterServer

 private:
  HRESULT Call(const char* symbol) const;
  std::string path_;
  std::string error_;
  void* handle_ = nullptr;
};

}  // namespace velkor::test
