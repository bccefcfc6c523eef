// Registration as a host meets it: DllRegisterServer writes the class and type-library entries
// into the registry file, ProgIDs resolve, classes are created through the registered module,
// and DllUnregisterServer takes it all away again, leaving the CLSID root and everything else.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <string>
#include <vector>

#include "automation/guid_text.h"
#include "automation/registry_store.h"
#include "hosting/class_table.h"
#include "hosting/registration.h"
#include "platform/text_convert.h"
#include "support/scoped_registry.h"
#include "support/shared_module.h"
#include "support/test_files.h"

namespace velkor::detail {
namespace {

// Through the built module: registering from the test program would name the program.
HRESULT Register() { return test::SharedModule::Built().Register(); }
// Goes through the same built module as Register, so both work under the same module path.
HRESULT Unregister() { return test::SharedModule::Built().Unregister(); }

// Turns a path below the classes root into the full path RegistryTree expects, so the tests can
// write keys as they appear under HKEY_CLASSES_ROOT.
std::string Key(const std::string& below) { return std::string(kClassesRoot) + '\\' + below; }

HRESULT Resolve(const std::string& progId, CLSID* clsid) {
  return CLSIDFromProgID(Utf8ToUtf16(progId).c_str(), clsid);
}

// Returns a snapshot: later registrations do not change a tree already read. A failed read is
// recorded, but the tree is returned all the same, so further checks may fail after it.
RegistryTree ReadTree() {
  RegistryTree tree;
  EXPECT_EQ(ReadRegistry(&tree), S_OK);
  return tree;
}

// Gathers the entries that have a creation function. The pointers lead into the class table
// itself, so they are good only while that table lives.
std::vector<const ClassEntry*> BuiltClasses() {
  std::vector<const ClassEntry*> built;
  for (const ClassEntry& c : Classes()) {
    if (c.create != nullptr) built.push_back(&c);
  }
  return built;
}

TEST(HostingRegistration, RegisterResolveCreateUnregister) {
  // Comes before any registry call, because registration, lookup and creation in this test all
  // have to work on the file it sets up.
  test::ScopedRegistry registry;
  // Another server's entries share the file and the CLSID root.
  ASSERT_EQ(UpdateRegistry([](RegistryTree& tree) {
              // These entries must survive both registering and unregistering; they are looked for
              // again at the end of the test.
              tree.SetValue(Key("CLSID\\{00000000-1111-2222-3333-444444444444}"), "", "Other");
              tree.SetValue(Key("Other.Thing"), "", "Other Thing");
              return S_OK;
            }),
            S_OK);

  ASSERT_EQ(Register(), S_OK);
  ASSERT_EQ(Register(), S_OK);  // twice is the same as once
  const RegistryTree tree = ReadTree();
  // The module is recorded by the name it was loaded under: the versioned link, which an update
  // moves to the new file, never the file it points at now.
  const std::string module = test::SharedModule::Built().path();
  // Takes the last five characters, the length of ".so.1". A path with a longer version number
  // after ".so.1" would fail here.
  ASSERT_EQ(module.substr(module.size() - 5), ".so.1");

  for (const ClassEntry* c : BuiltClasses()) {
    SCOPED_TRACE(c->className);
    const std::string clsid = GuidToText(*c->clsid);
    const std::string key = Key("CLSID\\" + clsid);
    // One value the registration must have written. An empty name stands for the default value of
    // the key at `path`.
    struct Expected {
      std::string path;
      const char* name;
      std::string value;
    };
    const Expected values[] = {
        {Key(c->progId), "", c->description},
        {Key(c->progId) + "\\CLSID", "", clsid},
        {Key(c->independentProgId), "", c->description},
        {Key(c->independentProgId) + "\\CLSID", "", clsid},
        {Key(c->independentProgId) + "\\CurVer", "", c->progId},
        {key, "", c->description},
        {key + "\\ProgID", "", c->progId},
        {key + "\\VersionIndependentProgID", "", c->independentProgId},
        {key + "\\InprocServer32", "", module},
        {key + "\\InprocServer32", "ThreadingModel", "Apartment"},
        {key + "\\ToolboxBitmap32", "", module + ", " + std::to_string(c->toolboxBitmap)},
        {key + "\\MiscStatus", "", "0"},
        {key + "\\MiscStatus\\1", "", "140689"},
        {key + "\\TypeLib", "", GuidToText(LIBID_VELKORFTPLib)},
        {key + "\\Version", "", "1.0"},
    };
    for (const Expected& e : values) {
      // A missing value is compared as "<missing>", so it fails with a readable message and the
      // remaining values are still checked.
      EXPECT_EQ(tree.GetValue(e.path, e.name).value_or("<missing>"), e.value) << e.path;
    }
    // These keys say what they mean by existing. They need no value, so only their presence is
    // checked.
    for (const char* empty : {"\\Programmable", "\\Control", "\\Insertable"}) {
      EXPECT_TRUE(tree.HasKey(key + empty)) << empty;
    }

    // Both ProgIDs resolve (case does not matter), and the class is made through the module.
    for (const std::string& progId :
         {std::string(c->progId), std::string(c->independentProgId)}) {
      CLSID resolved{};
      ASSERT_EQ(Resolve(progId, &resolved), S_OK) << progId;
      EXPECT_EQ(resolved, *c->clsid);
      // Nothing but the class id is passed here, so the module has to be found through the
      // InprocServer32 path checked above.
      ComPtr<IDispatch> object;
      ASSERT_EQ(CoCreateInstance(resolved, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                 object.put_void()),
                S_OK);
      // A call on the new object shows that it answers from within the module, beyond the creation
      // having returned S_OK.
      std::uint32_t count = 0;
      EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    }
  }
  EXPECT_EQ(tree.GetValue(Key("TypeLib\\" + GuidToText(LIBID_VELKORFTPLib)) + "\\1.0"),
            "VelkorFTP 1.0 Type Library");
  CLSID resolved{};
  EXPECT_EQ(Resolve("velkorftp.dirir", &resolved), S_OK);
  // No ProgID says SiteToSite: the third class is registered as SideToSide.
  for (const auto& [path, values] : tree.Keys()) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test without scanning the rest of the path.
    if (path.rfind(Key("VelkorFTP."), 0) == 0) {
      EXPECT_EQ(path.find("SiteToSite"), std::string::npos) << path;
    }
  }

  ASSERT_EQ(Unregister(), S_OK);
  const RegistryTree after = ReadTree();
  // Goes through all classes of the table, not just those that can be created, since none of them
  // may leave an entry behind.
  for (const ClassEntry& c : Classes()) {
    for (const char* progId : {c.progId, c.independentProgId}) {
      EXPECT_EQ(Resolve(progId, &resolved), CO_E_CLASSSTRING) << progId;
      EXPECT_FALSE(after.HasKey(Key(progId)));
    }
    EXPECT_FALSE(after.HasKey(Key("CLSID\\" + GuidToText(*c.clsid))));
    EXPECT_EQ(CoCreateInstance(*c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               reinterpret_cast<void**>(&resolved)),
              REGDB_E_CLASSNOTREG);
  }
  EXPECT_FALSE(after.HasKey(Key("TypeLib\\" + GuidToText(LIBID_VELKORFTPLib))));
  // The CLSID root is shared with other servers. Deleting it with the module's own keys would take
  // away the foreign class written at the start.
  EXPECT_TRUE(after.HasKey(Key("CLSID")));
  EXPECT_EQ(after.GetValue(Key("CLSID\\{00000000-1111-2222-3333-444444444444}")), "Other");
  EXPECT_EQ(after.GetValue(Key("Other.Thing")), "Other Thing");
}

// A second copy of the module beside a first one that is linked (another version, a copy a host
// chose) registers itself, not the first, and the objects made through it run its own code.
TEST(HostingRegistration, ACopyOfTheModuleRegistersAndServesItself) {
  test::ScopedRegistry registry;
  const test::SharedModule& first = test::SharedModule::Built();
  ASSERT_TRUE(first.loaded()) << first.error();
  const std::string copyPath = registry.folder() + "/libvelkorftp.so.1";
  // Follows the link to the real file and copies its content, but under the linked name ending in
  // ".so.1". The two modules then have equal contents and differ only in their folder.
  std::filesystem::copy_file(std::filesystem::canonical(first.path()), copyPath);
  const test::SharedModule copy(copyPath);
  ASSERT_TRUE(copy.loaded()) << copy.error();

  // Reads the registry afresh at each call, so it shows which module registered last.
  const auto server = [] {
    return ReadTree()
        .GetValue(Key("CLSID\\" + GuidToText(CLSID_DIRIR)) + "\\InprocServer32")
        .value_or("<none>");
  };
  // The first word of a COM object is the pointer to its vtable, and dladdr names the loaded file
  // that contains that address. The answer is the module whose code runs, whatever the registry
  // says.
  const auto codeOf = [](IUnknown* object) {
    Dl_info info{};
    ::dladdr(*reinterpret_cast<void**>(object), &info);  // where its vtable lives
    return std::string(info.dli_fname != nullptr ? info.dli_fname : "<unknown>");
  };
  // The copy goes first, while the original is already loaded. A lookup by file name alone, or
  // symbols bound to the first module, would show the original's path here. The second round
  // checks that the original can take the entry back.
  for (const test::SharedModule* module : {&copy, &first}) {
    SCOPED_TRACE(module->path());
    ASSERT_EQ(module->Register(), S_OK);
    EXPECT_EQ(server(), module->path());
    ComPtr<IDispatch> object;
    ASSERT_EQ(CoCreateInstance(CLSID_DIRIR, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                               object.put_void()),
              S_OK);
    EXPECT_EQ(codeOf(object.get()), module->path());
  }
}

TEST(HostingRegistration, CurVerLeadsTheVersionIndependentProgId) {
  test::ScopedRegistry registry;
  ASSERT_EQ(Register(), S_OK);
  // This id has no entry of its own under CLSID. Resolving a ProgID only translates a name, so it
  // must succeed without the class being registered.
  const GUID later = {0xABCDEF01, 0x2345, 0x6789, {1, 2, 3, 4, 5, 6, 7, 8}};
  ASSERT_EQ(UpdateRegistry([&later](RegistryTree& tree) {
              tree.SetValue(Key("VelkorFTP.DIRIR.2\\CLSID"), "", GuidToText(later));
              // The traced path is VelkorFTP.DIRIR, then CurVer, then VelkorFTP.DIRIR.2, then its
              // CLSID, which is `later`. The CLSID that Register wrote directly under
              // VelkorFTP.DIRIR is still there and must lose to CurVer.
              tree.SetValue(Key("VelkorFTP.DIRIR\\CurVer"), "", "VelkorFTP.DIRIR.2");
              // Loop.A leads to Loop.B and back again, so following CurVer needs an end. The CLSID
              // text under Loop.B is no GUID either, so neither way can give a class.
              tree.SetValue(Key("Loop.A\\CurVer"), "", "Loop.B");
              tree.SetValue(Key("Loop.B\\CurVer"), "", "Loop.A");
              tree.SetValue(Key("Loop.B\\CLSID"), "", "not a guid");
              return S_OK;
            }),
            S_OK);
  CLSID clsid{};
  ASSERT_EQ(Resolve("VelkorFTP.DIRIR", &clsid), S_OK);
  EXPECT_EQ(clsid, later);
  // The versioned name has no CurVer to follow and keeps naming the class it was registered with.
  ASSERT_EQ(Resolve("VelkorFTP.DIRIR.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_DIRIR);

  struct Case {
    const char16_t* progId;
    HRESULT hr;
  };
  // "CLSID" exists as a key but is no ProgID, and a name with a backslash would reach into a
  // subkey. Both must be refused like an unknown name, while an empty or null name is an argument
  // error.
  const Case cases[] = {{u"Loop.A", CO_E_CLASSSTRING},  {u"Nobody.Here", CO_E_CLASSSTRING},
                        {u"CLSID", CO_E_CLASSSTRING},   {u"VelkorFTP.DIRIR\\CLSID", CO_E_CLASSSTRING},
                        {u"", E_INVALIDARG},           {nullptr, E_INVALIDARG}};
  for (const Case& c : cases) {
    EXPECT_EQ(CLSIDFromProgID(c.progId, &clsid), c.hr);
    // `clsid` still holds CLSID_DIRIR when the loop begins, so the first case shows that a failure
    // clears the result instead of leaving the last class in it.
    EXPECT_EQ(clsid, IID_NULL);
  }
  EXPECT_EQ(CLSIDFromProgID(u"VelkorFTP.DIRIR", nullptr), E_POINTER);
}

TEST(HostingRegistration, CreationFailsWithComCodes) {
  test::ScopedRegistry registry;
  ASSERT_EQ(Register(), S_OK);
  // Two made-up classes, each registered below with a server path that fails at a different stage:
  // loading the file, and finding the entry point in it.
  const GUID missingModule = {0x11111111, 0x2222, 0x3333, {4, 4, 4, 4, 4, 4, 4, 4}};
  const GUID noEntryPoint = {0x11111111, 0x2222, 0x3333, {5, 5, 5, 5, 5, 5, 5, 5}};
  ASSERT_EQ(UpdateRegistry([&](RegistryTree& tree) {
              tree.SetValue(Key("CLSID\\" + GuidToText(missingModule) + "\\InprocServer32"), "",
                            registry.folder() + "/gone.so");
              // A real shared object that serves no classes.
              tree.SetValue(Key("CLSID\\" + GuidToText(noEntryPoint) + "\\InprocServer32"), "",
                            "libm.so.6");
              return S_OK;
            }),
            S_OK);
  // What is asked for and the code expected. The cases follow the steps of creation: finding the
  // entry, accepting the context, loading the module and finding its entry point.
  struct Case {
    const char* what;
    GUID clsid;
    std::uint32_t context;
    HRESULT hr;
  };
  const Case cases[] = {
      {"not registered", {0x99, 0, 0, {}}, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
      {"out-of-process only", CLSID_DIRIR, 0x4, REGDB_E_CLASSNOTREG},
      {"module missing", missingModule, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
      {"no DllGetClassObject", noEntryPoint, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
  };
  for (const Case& c : cases) {
    // Starts as non-null, so each failing case also proves that the result pointer is cleared.
    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IDispatch, &out), c.hr) << c.what;
    EXPECT_EQ(out, nullptr);
  }
  ComPtr<IVKFTP> ftp;
  // `ftp` is still null when passed as the outer object, so this is an ordinary creation. It fills
  // `ftp` for the next call.
  EXPECT_EQ(CoCreateInstance(CLSID_DIRIR, ftp.get(), CLSCTX_INPROC_SERVER, IID_IVKFTP,
                             ftp.put_void()),
            S_OK);
  ComPtr<IUnknown> inner;
  // Now `ftp` is a real outer object, which makes the call a request for aggregation. IUnknown is
  // asked for because COM allows an aggregated creation to ask for nothing else, so the refusal is
  // about aggregation itself.
  EXPECT_EQ(CoCreateInstance(CLSID_DIRIR, ftp.get(), CLSCTX_INPROC_SERVER, IID_IUnknown,
                             inner.put_void()),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_DIRIR, nullptr, CLSCTX_INPROC_SERVER, IID_IVKFTP, nullptr),
            E_POINTER);
}

TEST(HostingRegistration, ADamagedRegistryIsReportedAndNeverOverwritten) {
  // Each text breaks one rule: no header line, a value before any key, a string without its
  // closing quote, an empty part in a key path, an empty value name (the default is written "@"),
  // an unknown escape, and a key line without its bracket.
  const char* damaged[] = {
      "not a registry\n",
      "VelkorFTP registry 1\n@=\"value before any key\"\n",
      "VelkorFTP registry 1\n[HKEY_CLASSES_ROOT\\VelkorFTP.DIRIR]\n@=\"cut in the mid",
      "VelkorFTP registry 1\n[HKEY_CLASSES_ROOT\\\\Empty]\n",
      "VelkorFTP registry 1\n[HKEY_CLASSES_ROOT\\X]\n\"\"=\"empty name\"\n",
      "VelkorFTP registry 1\n[HKEY_CLASSES_ROOT\\X]\n@=\"bad \\q escape\"\n",
      "VelkorFTP registry 1\n[HKEY_CLASSES_ROOT\\X\n",
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    // A new registry for each text, so one damaged file cannot affect the next case.
    test::ScopedRegistry registry;
    test::WriteFileBytes(registry.path(), text);
    EXPECT_EQ(Register(), E_REGISTRY_DAMAGED);
    // Unregistering must fail as well. Treating a damaged file as empty would let it report
    // success, or write a new file over entries that might still be rescued.
    EXPECT_EQ(Unregister(), E_REGISTRY_DAMAGED);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VelkorFTP.DIRIR", &clsid), E_REGISTRY_DAMAGED);
    // Compares the file byte for byte after two attempts to write and one to read, so even a
    // partial rewrite would be seen.
    EXPECT_EQ(test::ReadFileBytes(registry.path()), text);
  }
}

TEST(HostingRegistration, TextFormReadsBackWhatWasWritten) {
  RegistryTree tree;
  // Holds the characters that would end a quoted string or a line if they were written as they
  // are: quote, backslash, newline and carriage return, with the tab besides.
  tree.SetValue(Key("A\\B"), "", "quote \" backslash \\ newline \n tab \t cr \r end");
  tree.SetValue(Key("A\\B"), "Named Value", "x");
  // A key without values has nothing else to show it in the text, so it must be written for its
  // own sake or it would be lost on reading.
  tree.CreateKey(Key("A\\Empty"));
  const auto back = RegistryTree::FromText(tree.ToText());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, tree);
  EXPECT_TRUE(back->HasKey(Key("a\\empty")));  // ancestors exist, case does not matter
  EXPECT_EQ(back->GetValue(Key("a\\b"), "named value"), "x");
  // Gives only the direct children, by their own names and in the case they were written with.
  EXPECT_EQ(back->SubKeys(Key("A")), (std::vector<std::string>{"B", "Empty"}));
  // Deletes from a copy, which leaves `back` as it was read. Removing "a" takes "A\B" with it but
  // must stop below the classes root.
  RegistryTree copy = *back;
  copy.DeleteTree(Key("a"));
  EXPECT_FALSE(copy.HasKey(Key("A\\B")));
  EXPECT_TRUE(copy.HasKey(kClassesRoot));
}

// Two processes changing the registry at once take turns: neither change is lost, and the file
// is a whole registry at every moment.
TEST(HostingRegistration, TwoProcessesRegisteringAtOnceLeaveAWholeFile) {
  test::ScopedRegistry registry;
  constexpr int kRounds = 40;
  // Filled by the parent alone, one process for each writer.
  pid_t children[2];
  for (int child = 0; child < 2; ++child) {
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves through _exit at the end of this block. It must not return into the test,
    // where it would run the parent's remaining checks and the destructor of `registry` while the
    // other processes still use the file.
    if (pid == 0) {
      // A failed expectation in a child would not reach the parent's results, so the child counts
      // its failures and reports them as its exit status.
      int failures = 0;
      for (int i = 0; i < kRounds; ++i) {
        failures += Register() != S_OK;
        // Each round adds a key of its own, such as "Test\1\17". If both processes read the same
        // old tree and then wrote it back, one of these keys would vanish.
        failures += UpdateRegistry([&](RegistryTree& tree) {
                      tree.SetValue(Key("Test\\" + std::to_string(child) + "\\" +
                                        std::to_string(i)),
                                    "", "x");
                      return S_OK;
                    }) != S_OK;
        // Reads while the other process may be writing. A half-written file would be reported as
        // damaged and counted.
        RegistryTree seen;
        failures += ReadRegistry(&seen) != S_OK;
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
    children[child] = pid;
  }
  // Both children have to finish before the tree is read, or keys not yet written would look like
  // lost ones.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // The first condition rules out a child ended by a signal, whose status holds no exit code to
    // compare.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  const RegistryTree tree = ReadTree();
  // Looks for all 2 × 40 = 80 keys, so a single lost change is enough to fail.
  for (int child = 0; child < 2; ++child) {
    for (int i = 0; i < kRounds; ++i) {
      EXPECT_TRUE(tree.HasKey(Key("Test\\" + std::to_string(child) + "\\" + std::to_string(i))));
    }
  }
  CLSID clsid{};
  EXPECT_EQ(Resolve("VelkorFTP.DIRIR", &clsid), S_OK);
}

}  // namespace
}  // namespace velkor::detail
