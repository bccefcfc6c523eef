// Where the registry file is and which files are refused: the registry names the modules that
// creation loads, so a file, folder or link that another user can change is never used, and a
// change goes through links to their target and leaves read-only files alone. Each case runs in
// a temp HOME of its own.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "automation/registry_store.h"
#include "support/shared_module.h"
#include "support/temp_folder.h"
#include "support/test_files.h"

namespace velkor::detail {
namespace {

// Through the built module: registering from the test program would name the program.
HRESULT Register() { return test::SharedModule::Built().Register(); }
HRESULT Unregister() { return test::SharedModule::Built().Unregister(); }

namespace fs = std::filesystem;

constexpr const char* kChoosers[] = {"VELKORFTP_REGISTRY", "XDG_DATA_HOME", "HOME"};
constexpr char kBelowHome[] = "/.local/share/velkorftp/registry";

// The variables that choose the registry, restored when it ends; null unsets.
class RegistryEnvironment {
 public:
  RegistryEnvironment() {
    for (int i = 0; i < 3; ++i) {
      if (const char* v = std::getenv(kChoosers[i])) saved_[i] = v;
    }
  }
  ~RegistryEnvironment() {
    for (int i = 0; i < 3; ++i) Set(kChoosers[i], saved_[i] ? saved_[i]->c_str() : nullptr);
  }
  RegistryEnvironment(const RegistryEnvironment&) = delete;
  RegistryEnvironment& operator=(const RegistryEnvironment&) = delete;

  static void Set(const char* name, const char* value) {
    if (value != nullptr) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }

 private:
  std::optional<std::string> saved_[3];
};

// A home folder of the test's own, the only chooser set while it lives.
class TempHome {
 public:
  TempHome() : folder_("velkorftp-home") {
    RegistryEnvironment::Set("VELKORFTP_REGISTRY", nullptr);
    RegistryEnvironment::Set("XDG_DATA_HOME", nullptr);
    RegistryEnvironment::Set("HOME", folder_.path().c_str());
  }
  std::string Path(const std::string& below) const { return folder_.path() + below; }
  std::string registry() const { return Path(kBelowHome); }
  std::string folder() const { return fs::path(registry()).parent_path().string(); }

 private:
  RegistryEnvironment environment_;
  test::ScratchFolder folder_;
};

std::string PasswordHome() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

// Runs `body` in a child process under `uid`/`gid`; true when it returned true.
bool RunAs(uid_t uid, gid_t gid, const std::function<bool()>& body) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    const bool switched = ::setgroups(0, nullptr) == 0 && ::setgid(gid) == 0 && ::setuid(uid) == 0;
    ::_exit(switched && body() ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

uid_t Nobody() {
  const passwd* entry = ::getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

// The outcomes a host meets: resolving, creating, registering.
struct Outcomes {
  HRESULT resolve;
  HRESULT create;
  HRESULT reg;
};

Outcomes Try() {
  CLSID clsid{};
  ComPtr<IDispatch> object;
  const HRESULT resolve = CLSIDFromProgID(u"VelkorFTP.DIRIR", &clsid);
  const HRESULT create = CoCreateInstance(CLSID_DIRIR, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                          object.put_void());
  return {resolve, create, Register()};
}

void ExpectRefused(const Outcomes& o, HRESULT hr) {
  EXPECT_EQ(o.resolve, hr);
  EXPECT_EQ(o.create, hr);
  EXPECT_EQ(o.reg, hr);
}

TEST(HostingRegistryTrust, LocationComesFromTheEnvironmentThenThePasswordDatabase) {
  RegistryEnvironment environment;
  const std::string fromDatabase = PasswordHome() + kBelowHome;
  ASSERT_EQ(fromDatabase.front(), '/');
  struct Case {
    const char* chosen;
    const char* data;
    const char* home;
    std::string expected;
  };
  const Case cases[] = {
      {"/x/chosen", "/x/data", "/x/home", "/x/chosen"},
      {"", "/x/data", "/x/home", "/x/data/velkorftp/registry"},
      {nullptr, "relative", "/x/home", std::string("/x/home") + kBelowHome},  // XDG: ignored
      // Services and `env -i`: never a shared folder, the home of the password database.
      {nullptr, nullptr, nullptr, fromDatabase},
      {nullptr, "", "", fromDatabase},
      {nullptr, nullptr, "relative", fromDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    RegistryEnvironment::Set("VELKORFTP_REGISTRY", c.chosen);
    RegistryEnvironment::Set("XDG_DATA_HOME", c.data);
    RegistryEnvironment::Set("HOME", c.home);
    std::string path;
    EXPECT_EQ(RegistryFilePath(&path), S_OK);
    EXPECT_EQ(path, c.expected);
  }
}

TEST(HostingRegistryTrust, AUserWithoutAHomeHasNoRegistry) {
  if (::geteuid() != 0) FAIL() << "run the tests as root (to become a user unknown to the system)";
  uid_t stranger = 0x7ffffff0;
  while (::getpwuid(stranger) != nullptr) --stranger;
  RegistryEnvironment environment;
  for (const char* name : kChoosers) RegistryEnvironment::Set(name, nullptr);
  EXPECT_TRUE(RunAs(stranger, stranger, [] {
    std::string path;
    CLSID clsid{};
    return RegistryFilePath(&path) == E_REGISTRY_NO_HOME &&
           CLSIDFromProgID(u"VelkorFTP.DIRIR", &clsid) == E_REGISTRY_NO_HOME &&
           Register() == E_REGISTRY_NO_HOME;
  }));
}

// Each case starts from a good registration in a fresh home, then lets others in.
TEST(HostingRegistryTrust, ARegistryOthersCanWriteIsNeverUsed) {
  struct Case {
    const char* what;
    const char* target;  // "file" or "folder"
    mode_t mode;
  };
  const Case cases[] = {
      {"file writable by others", "file", 0646},
      {"file writable by its group", "file", 0664},
      {"folder writable by others", "folder", 0777},
      {"shared folder with the sticky bit", "folder", 01777},
      {"folder writable by its group", "folder", 0770},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    ASSERT_EQ(Register(), S_OK);
    const std::string before = test::ReadFileBytes(home.registry());
    ASSERT_EQ(::chmod((std::string(c.target) == "file" ? home.registry() : home.folder()).c_str(),
                      c.mode),
              0);
    ExpectRefused(Try(), E_REGISTRY_NOT_TRUSTED);
    EXPECT_EQ(test::ReadFileBytes(home.registry()), before);
  }
}

TEST(HostingRegistryTrust, ARegistryOfAnotherUserIsNeverUsed) {
  if (::geteuid() != 0) FAIL() << "run the tests as root (to give files to another user)";
  const uid_t other = Nobody();
  // `plant` hands one piece of a good registration to another user (or points a link there).
  struct Case {
    const char* what;
    std::function<void(const TempHome&)> plant;
  };
  const auto linkTo = [](const TempHome& home, const std::string& real) {
    fs::create_directories(fs::path(real).parent_path());
    ::chmod(fs::path(real).parent_path().c_str(), 0700);
    fs::rename(home.registry(), real);
    fs::create_symlink(real, home.registry());
  };
  const Case cases[] = {
      // The reported fault: root created by ProgID through a file another user planted.
      {"file of another user",
       [&](const TempHome& h) { ::chown(h.registry().c_str(), other, -1); }},
      {"folder of another user",
       [&](const TempHome& h) { ::chown(h.folder().c_str(), other, -1); }},
      {"link of another user",
       [&](const TempHome& h) {
         linkTo(h, h.Path("/real/registry"));
         ::lchown(h.registry().c_str(), other, -1);
       }},
      {"link to a file of another user",
       [&](const TempHome& h) {
         linkTo(h, h.Path("/real/registry"));
         ::chown(h.Path("/real/registry").c_str(), other, -1);
       }},
      {"link into a folder writable by others",
       [&](const TempHome& h) {
         linkTo(h, h.Path("/shared/registry"));
         ::chmod(h.Path("/shared").c_str(), 01777);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    ASSERT_EQ(Register(), S_OK);
    ASSERT_EQ(Try().create, S_OK);  // the same registry, untouched, is used
    c.plant(home);
    const std::string before = test::ReadFileBytes(home.registry());
    ExpectRefused(Try(), E_REGISTRY_NOT_TRUSTED);
    EXPECT_EQ(test::ReadFileBytes(home.registry()), before);
  }
}

// Root's own registry serves every user, and stays root's: another user reads it, never writes.
TEST(HostingRegistryTrust, RootsRegistryIsReadByOthersAndLeftAlone) {
  if (::geteuid() != 0) FAIL() << "run the tests as root (to run as another user)";
  TempHome home;
  ASSERT_EQ(Register(), S_OK);
  const uid_t other = Nobody();
  ASSERT_EQ(::chown(home.Path("").c_str(), other, other), 0);
  for (const fs::path& p : {fs::path(home.Path("/.local")), fs::path(home.Path("/.local/share"))}) {
    ASSERT_EQ(::chown(p.c_str(), other, other), 0);
  }
  ASSERT_EQ(::chown(home.folder().c_str(), other, other), 0);
  const std::string before = test::ReadFileBytes(home.registry());
  EXPECT_TRUE(RunAs(other, other, [] {
    const Outcomes o = Try();
    return o.resolve == S_OK && o.create == S_OK && o.reg == E_REGISTRY_READ_ONLY &&
           Unregister() == E_REGISTRY_READ_ONLY;
  }));
  EXPECT_EQ(test::ReadFileBytes(home.registry()), before);
}

std::string ServerOf(const std::string& registry) {
  const std::string text = test::ReadFileBytes(registry);
  return text.find("InprocServer32") != std::string::npos ? "registered" : "not registered";
}

TEST(HostingRegistryTrust, ChangesWriteThroughLinksToTheirTarget) {
  const struct {
    const char* what;
    bool relative;
  } cases[] = {{"absolute link", false}, {"relative link", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempHome home;
    const std::string real = home.Path("/real/registry");
    fs::create_directories(home.folder());
    fs::create_directories(home.Path("/real"));
    ::chmod(home.folder().c_str(), 0700);
    ::chmod(home.Path("/real").c_str(), 0700);
    fs::create_symlink(c.relative ? "../../../real/registry" : real, home.registry());

    ASSERT_EQ(Register(), S_OK);
    EXPECT_TRUE(fs::is_symlink(home.registry()));
    EXPECT_EQ(ServerOf(real), "registered");
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"VelkorFTP.DIRIR", &clsid), S_OK);
    ASSERT_EQ(Unregister(), S_OK);
    EXPECT_TRUE(fs::is_symlink(home.registry()));
    EXPECT_EQ(ServerOf(real), "not registered");
    EXPECT_FALSE(fs::exists(home.folder() + "/registry.lock"));  // the lock lies beside the target
  }
}

TEST(HostingRegistryTrust, AReadOnlyRegistryIsLeftAsItIsAndModesAreKept) {
  TempHome home;
  ASSERT_EQ(Register(), S_OK);
  const auto modeOf = [&] {
    struct stat st {};
    ::stat(home.registry().c_str(), &st);
    return st.st_mode & 07777;
  };
  ASSERT_EQ(::chmod(home.registry().c_str(), 0600), 0);
  ASSERT_EQ(Register(), S_OK);
  EXPECT_EQ(modeOf(), 0600u);

  ASSERT_EQ(::chmod(home.registry().c_str(), 0444), 0);
  const std::string before = test::ReadFileBytes(home.registry());
  EXPECT_EQ(Unregister(), E_REGISTRY_READ_ONLY);  // root too: the mode says no
  EXPECT_EQ(Register(), E_REGISTRY_READ_ONLY);
  EXPECT_EQ(test::ReadFileBytes(home.registry()), before);
  EXPECT_EQ(modeOf(), 0444u);
  CLSID clsid{};
  EXPECT_EQ(CLSIDFromProgID(u"VelkorFTP.DIRIR", &clsid), S_OK);
}

// A FIFO in the registry's place must not hang the host that creates a component.
TEST(HostingRegistryTrust, ARegistryThatIsNoFileIsRefusedAtOnce) {
  TempHome home;
  fs::create_directories(home.folder());
  ::chmod(home.folder().c_str(), 0700);
  ASSERT_EQ(::mkfifo(home.registry().c_str(), 0600), 0);
  ExpectRefused(Try(), REGDB_E_READREGDB);
}

}  // namespace
}  // namespace velkor::detail
