#include "hosting/registration.h"

#include <dlfcn.h>
#include <velkorftp/guids.h>

#include <filesystem>
#include <system_error>

#include "automation/guid_text.h"
#include "hosting/class_table.h"

namespace velkor::detail {
namespace {

std::string Root(std::string_view below) { return std::string(kClassesRoot) + '\\' + std::string(below); }
std::string ClsidRoot() { return Root("CLSID"); }
std::string ClassKey(const ClassEntry& c) { return ClsidRoot() + '\\' + GuidToText(*c.clsid); }
std::string TypeLibKey() { return Root("TypeLib\\") + GuidToText(LIBID_VELKORFTPLib); }
std::string InterfaceKey(const IID& iid) { return Root("Interface\\") + GuidToText(iid); }

void RegisterClass(RegistryTree& tree, const ClassEntry& c, const std::string& modulePath) {
  const std::string clsid = GuidToText(*c.clsid);
  const std::string progId = Root(c.progId);
  const std::string independent = Root(c.independentProgId);
  tree.DeleteTree(progId);
  tree.DeleteTree(independent);
  tree.SetValue(progId, "", c.description);
  tree.SetValue(progId + "\\CLSID", "", clsid);
  tree.SetValue(independent, "", c.description);
  tree.SetValue(independent + "\\CLSID", "", clsid);
  tree.SetValue(independent + "\\CurVer", "", c.progId);

  // The class key is replaced as a whole, so nothing of an older registration lingers.
  const std::string key = ClassKey(c);
  tree.DeleteTree(key);
  tree.SetValue(key, "", c.description);
  tree.SetValue(key + "\\ProgID", "", c.progId);
  tree.SetValue(key + "\\VersionIndependentProgID", "", c.independentProgId);
  for (const char* empty : {"\\Programmable", "\\Control", "\\Insertable"}) {
    tree.CreateKey(key + empty);
  }
  tree.SetValue(key + "\\InprocServer32", "", modulePath);
  tree.SetValue(key + "\\InprocServer32", "ThreadingModel", "Apartment");
  tree.SetValue(key + "\\ToolboxBitmap32", "", modulePath + ", " + std::to_string(c.toolboxBitmap));
  tree.SetValue(key + "\\MiscStatus", "", "0");
  tree.SetValue(key + "\\MiscStatus\\1", "", std::to_string(kMiscStatus));
  tree.SetValue(key + "\\TypeLib", "", GuidToText(LIBID_VELKORFTPLib));
  tree.SetValue(key + "\\Version", "", kTypeLibraryVersion);
}

void RegisterInterface(RegistryTree& tree, const IID& iid, const char* name) {
  const std::string key = InterfaceKey(iid);
  tree.DeleteTree(key);
  tree.SetValue(key, "", name);
  tree.SetValue(key + "\\TypeLib", "", GuidToText(LIBID_VELKORFTPLib));
  tree.SetValue(key + "\\TypeLib", "Version", kTypeLibraryVersion);
}

void RegisterTypeLibrary(RegistryTree& tree, const std::string& modulePath) {
  const std::string key = TypeLibKey();
  tree.DeleteTree(key);
  const std::string version = key + '\\' + kTypeLibraryVersion;
  tree.SetValue(version, "", "VelkorFTP 1.0 Type Library");
  // The type library is built into the module; "0" is the neutral locale.
  tree.SetValue(version + "\\0\\posix", "", modulePath);
  tree.SetValue(version + "\\FLAGS", "", "0");
  const auto slash = modulePath.rfind('/');
  tree.SetValue(version + "\\HELPDIR", "",
                slash == std::string::npos ? std::string() : modulePath.substr(0, slash));
}

}  // namespace

std::string ModulePath() {
  // dladdr on a function of this copy names this copy, also when another copy of the module is
  // loaded in the process. The name is the one the module was loaded by: a host that loaded the
  // versioned link (libvelkorftp.so.1) keeps working when an update moves that link.
  Dl_info info{};
  if (::dladdr(reinterpret_cast<void*>(&ModulePath), &info) == 0 || info.dli_fname == nullptr ||
      *info.dli_fname == '\0') {
    return {};
  }
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(info.dli_fname, error);
  return error ? std::string() : absolute.string();
}

HRESULT RegisterModule(RegistryTree& tree, const std::string& modulePath) {
  if (modulePath.empty() || modulePath.front() != '/') return E_UNEXPECTED;
  tree.CreateKey(ClsidRoot());
  for (const ClassEntry& c : Classes()) {
    if (c.create == nullptr) continue;  // not built: a host could not create it
    RegisterClass(tree, c, modulePath);
    RegisterInterface(tree, *c.interfaceId, c.interfaceName);
    RegisterInterface(tree, *c.eventsId, c.eventsName);
  }
  RegisterTypeLibrary(tree, modulePath);
  return S_OK;
}

HRESULT UnregisterModule(RegistryTree& tree) {
  for (const ClassEntry& c : Classes()) {
    tree.DeleteTree(Root(c.progId));
    tree.DeleteTree(Root(c.independentProgId));
    tree.DeleteTree(ClassKey(c));
    tree.DeleteTree(InterfaceKey(*c.interfaceId));
    tree.DeleteTree(InterfaceKey(*c.eventsId));
  }
  tree.DeleteTree(TypeLibKey());
  tree.CreateKey(ClsidRoot());  // the CLSID root belongs to every server, never removed
  return S_OK;
}

}  // namespace velkor::detail
