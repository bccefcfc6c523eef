// The registration tool as a user runs it: the module it is given registers itself under the
// name given (made absolute, links kept), and the registry's texts print as UTF-8.
#include <gtest/gtest.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <string>

#include "automation/guid_text.h"
#include "automation/registry_store.h"
#include "support/child_process.h"
#include "support/scoped_registry.h"
#include "support/shared_module.h"

namespace velkor::detail {
namespace {

namespace fs = std::filesystem;

std::string Key(const std::string& below) { return std::string(kClassesRoot) + '\\' + below; }

std::string RegisteredServer() {
  RegistryTree tree;
  EXPECT_EQ(ReadRegistry(&tree), S_OK);
  return tree.GetValue(Key("CLSID\\" + GuidToText(CLSID_DIRIR)) + "\\InprocServer32")
      .value_or("<none>");
}

test::CommandResult Regsvr(const std::string& command, const std::string& argument = {}) {
  std::vector<std::string> argv{"/bin/sh", "-c", "", "sh", test::SharedModule::RegistrationTool(),
                                command};
  argv[2] = "cd \"$(dirname \"$1\")\" 2>/dev/null; exec \"$@\"";  // cd: room for relative names
  if (!argument.empty()) argv.push_back(argument);
  return test::RunCommand(argv);
}

// A library update installs a new file and moves the versioned link: hosts that recorded the
// link load the new file, hosts that recorded the file would fail.
TEST(HostingRegsvr, RecordsTheModuleByTheNameItWasGiven) {
  test::ScopedRegistry registry;
  const std::string real = fs::canonical(test::SharedModule::Built().path()).string();
  const std::string link = registry.folder() + "/libvelkorftp.so.1";
  fs::create_symlink(real, link);
  const test::CommandResult byLink = Regsvr("register", link);
  ASSERT_EQ(byLink.exitCode, 0) << byLink.output;
  EXPECT_EQ(RegisteredServer(), link);
  EXPECT_NE(byLink.output.find("registered " + link + " in " + registry.path()), std::string::npos)
      << byLink.output;

  // A name relative to the tool's folder is made absolute there, the link still kept.
  const std::string tool = test::SharedModule::RegistrationTool();
  const std::string toolFolder = fs::path(tool).parent_path().string();
  const std::string relative = fs::relative(link, toolFolder).string();
  ASSERT_EQ(relative.front(), '.');
  const test::CommandResult byRelative = Regsvr("register", relative);
  ASSERT_EQ(byRelative.exitCode, 0) << byRelative.output;
  EXPECT_EQ(fs::path(RegisteredServer()), fs::path(toolFolder) / relative);
  EXPECT_EQ(RegisteredServer().front(), '/');
}

TEST(HostingRegsvr, ListPrintsCharactersBeyondTheBasicPlaneAsUtf8) {
  test::ScopedRegistry registry;
  const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600, a surrogate pair in UTF-16
  const std::string clsid = GuidToText(CLSID_DIRIR);
  ASSERT_EQ(UpdateRegistry([&](RegistryTree& tree) {
              tree.SetValue(Key("Smile" + smile + ".Thing\\CLSID"), "", clsid);
              tree.SetValue(Key("CLSID\\" + clsid + "\\InprocServer32"), "",
                            "/opt/caf\xC3\xA9" + smile + "/x.so");
              return S_OK;
            }),
            S_OK);
  const test::CommandResult list = Regsvr("list");
  ASSERT_EQ(list.exitCode, 0) << list.output;
  EXPECT_NE(list.output.find("Smile" + smile + ".Thing\t" + clsid + "\t/opt/caf\xC3\xA9" + smile +
                             "/x.so\n"),
            std::string::npos)
      << list.output;
}

}  // namespace
}  // namespace velkor::detail
