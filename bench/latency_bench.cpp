// Latency benchmark: DIRIR against Debian's curl and lftp on one local vsftpd behind a forwarder
// that delays every chunk (DelayForwarder: a network of a given round trip on loopback), plain
// session, passive mode. Each work runs at each round trip with the clients side by side and
// interleaved (A B C A B C ...), each run a process of its own, whole process timed (start,
// login, work, logout); the medians are printed with the ratio to the row's reference client
// and, for every client, the commands it sent and the waits it made (bursts of commands that
// each waited for an answer) in all and per item.
//
// The rows: N downloads and N uploads of 4 KiB files in one session (N = 20 through the
// forwarder, 200 on plain loopback), N GetFileSize calls (against curl -I), N rounds of the
// folder queries and MakeFile (DIRIR against itself with Pipelining 0), a LIST of 20,000 names,
// a 100-file tree down and up (against lftp's mirror: curl has none), and DIRIRProxy's Login to a 4 KiB file through a
// squid in front of the forwarder (against curl --proxy; the counts are then squid's FTP
// commands and waits). "loopback" is the direct run, no forwarder between.
//
//   latency_bench [--rtt LIST] [--rounds N] [--only TEXT] [--files N] [--loopback-files N]
//                 [--folder DIR]
//
// Adding a row: a Row names its work, the items it counts (files, listings), its clients (the
// first is the reference of the ratio) and a check of what arrived; see Plan(). A client is a
// label and the command line of one run at one Setting (the host and port to use, forwarded or
// direct). A row that needs a peer of its own (a proxy in front of the forwarder) starts it in
// Main() and routes it with DelayForwarder::Listen.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <velkorftp/velkorftp.h>

#include <algorithm>
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_process.h"
#include "delay_forwarder.h"
#include "support/real_servers.h"

namespace velkor::bench {
namespace {

namespace fs = std::filesystem;

constexpr char kServerHost[] = "127.0.0.1";
constexpr char kForwarderHost[] = "127.0.0.2";  // the clients' side of the delayed path
constexpr int kPassivePorts = 64;               // vsftpd's passive range, each port forwarded
constexpr std::size_t kFileBytes = 4096;
constexpr int kNames = 20000;
constexpr int kTreeFolders = 10;  // the tree: top/dI/fK.bin, 10 folders of 10 files
constexpr int kTreeFilesPerFolder = 10;
constexpr auto kRunBound = std::chrono::minutes(10);
constexpr char kChildFlag[] = "--child";
constexpr char kProxyChildFlag[] = "--proxy-child";
constexpr char kPasswordVariable[] = "VELKORFTP_BENCH_PASSWORD";
constexpr int kChildBadArgs = 200;
constexpr int kChildNoInstance = 201;
constexpr int kChildLoginFailed = 202;
constexpr int kChildWorkFailed = 203;
constexpr int kChildBadProperty = 204;

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string RemoteFile(int i) { return "s" + std::to_string(i); }
std::string UploadName(int i) { return "u" + std::to_string(i); }
std::string TextFile(int i) { return "t" + std::to_string(i); }
// The calls of one round of the "queries" row's DIRIR work.
constexpr int kCallsPerQueryRound = 5;

// ---- child role: one DIRIR session, one work ---------------------------------------------------

// "Name=Value": an integer property set by name through late binding, as a script host would.
bool SetProperty(IVKFTP& ftp, const std::string& assignment) {
  const auto eq = assignment.find('=');
  if (eq == std::string::npos) return false;
  std::u16string name = Widen(assignment.substr(0, eq));
  char16_t* names[] = {name.data()};
  DISPID id = 0;
  if (ftp.GetIDsOfNames(IID_NULL, names, 1, 0, &id) != S_OK) return false;
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = std::atoi(assignment.c_str() + eq + 1);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &put, 1, 1};
  return ftp.Invoke(id, IID_NULL, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr) ==
         S_OK;
}

// argv: --child work host port user a b [Name=Value ...]
//   down N localFolder | up N localFolder | sizes N - | queries N - | list folder lines |
//   treedown remote local | treeup local remote
int RunDirirChild(int argc, char** argv) {
  const char* secret = std::getenv(kPasswordVariable);
  if (argc < 8 || secret == nullptr) return kChildBadArgs;
  const std::string work = argv[2];
  const std::string a = argv[6], b = argv[7];
  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK || !ftp) {
    return kChildNoInstance;
  }
  ftp->put_ClientPort(std::atoi(argv[4]));
  ftp->put_Mode(1);
  ftp->put_TimeOut(60);
  for (int i = 8; i < argc; ++i) {
    if (!SetProperty(*ftp, argv[i])) {
      std::fprintf(stderr, "DIRIR: cannot set %s\n", argv[i]);
      return kChildBadProperty;
    }
  }
  int rc = -1;
  const Bstr host(Widen(argv[3])), user(Widen(argv[5])), password(Widen(secret));
  ftp->Login(host.get(), user.get(), password.get(), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "DIRIR Login: %d\n", rc);
    return kChildLoginFailed;
  }
  auto failed = [&](const std::string& what) {
    Bstr reply;
    ftp->get_FTPServerResponse(reply.put());
    std::string text;
    for (char16_t c : reply.View()) text += c < 0x80 ? static_cast<char>(c) : '?';
    std::fprintf(stderr, "DIRIR %s: %d (%s)\n", what.c_str(), rc, text.c_str());
    return kChildWorkFailed;
  };
  if (work == "down" || work == "up") {
    for (int i = 0, n = std::atoi(a.c_str()); i < n; ++i) {
      if (work == "down") {
        const Bstr remote(Widen("/" + RemoteFile(i))), local(Widen(b + "/" + RemoteFile(i)));
        ftp->DownloadFile(remote.get(), local.get(), &rc);
      } else {
        const Bstr local(Widen(b + "/" + UploadName(i))), remote(Widen("/\\" + UploadName(i)));
        ftp->UploadFile(local.get(), remote.get(), &rc);
      }
      if (rc != 0) return failed(work + " " + std::to_string(i));
    }
  } else if (work == "sizes") {
    for (int i = 0, n = std::atoi(a.c_str()); i < n; ++i) {
      const Bstr remote(Widen("/" + RemoteFile(i)));
      std::int32_t size = -1;
      ftp->GetFileSize(remote.get(), &size, &rc);
      if (rc != 0 || size != static_cast<std::int32_t>(kFileBytes)) {
        return failed("size of " + RemoteFile(i) + " " + std::to_string(size));
      }
    }
  } else if (work == "queries") {
    // Each round: into a folder, where am I, back up, which system, a small text file.
    for (int i = 0, n = std::atoi(a.c_str()); i < n; ++i) {
      const Bstr tree(u"/tree"), made(Widen("/" + TextFile(i))), text(u"made");
      Bstr where;
      Variant system;
      ftp->CurrentWorkingDir(tree.get(), &rc);
      if (rc != 0) return failed("CurrentWorkingDir");
      ftp->PresentDirectory(where.put(), &rc);
      if (rc != 0 || where.View() != u"/tree") return failed("PresentDirectory");
      ftp->ChangeToParentDirectory(&rc);
      if (rc != 0) return failed("ChangeToParentDirectory");
      ftp->OperatingSystemType(system.get(), &rc);
      if (rc != 0) return failed("OperatingSystemType");
      ftp->MakeFile(made.get(), text.get(), &rc);
      if (rc != 0) return failed("MakeFile");
    }
  } else if (work == "list") {
    const Bstr folder(Widen(a));
    Variant listing;
    ftp->DirInfoToString(folder.get(), listing.get(), &rc);
    const std::size_t lines =
        listing->vt == VT_BSTR && listing->bstrVal != nullptr
            ? CountLineEnds({listing->bstrVal, SysStringLen(listing->bstrVal)})
            : 0;
    if (rc != 0 || lines != std::strtoul(b.c_str(), nullptr, 10)) {
      return failed("listing of " + std::to_string(lines) + " lines");
    }
  } else if (work == "treedown" || work == "treeup") {
    const Bstr source(Widen(a)), destination(Widen(b));
    if (work == "treedown") {
      ftp->DownloadDirectory(source.get(), destination.get(), &rc);
    } else {
      ftp->UploadDirectory(source.get(), destination.get(), &rc);
    }
    if (rc != 0) return failed(work);
  } else {
    return kChildBadArgs;
  }
  int logoutRc = -1;
  ftp->Logout(&logoutRc);
  return 0;
}

// argv: --proxy-child proxyHost proxyPort target user localPath: one DIRIRProxy Login to a file
// into localPath, then Logout.
int RunProxyChild(int argc, char** argv) {
  const char* secret = std::getenv(kPasswordVariable);
  if (argc != 7 || secret == nullptr) return kChildBadArgs;
  ComPtr<IVKFTPProxy> proxy;
  if (CreateInstance(CLSID_DIRIRProxy, IID_IVKFTPProxy, proxy.put_void()) != S_OK || !proxy) {
    return kChildNoInstance;
  }
  const Bstr proxyHost(Widen(argv[2])), local(Widen(argv[6]));
  proxy->put_ProxyHost(proxyHost.get());
  proxy->put_ProxyPort(std::atoi(argv[3]));
  proxy->put_TimeOut(60);
  proxy->put_LocalPath(local.get());
  int rc = -1;
  const Bstr target(Widen(argv[4])), user(Widen(argv[5])), password(Widen(secret));
  proxy->Login(target.get(), user.get(), password.get(), &rc);
  if (rc != 0) {
    std::fprintf(stderr, "DIRIRProxy Login: %d\n", rc);
    return kChildLoginFailed;
  }
  int logoutRc = -1;
  proxy->Logout(&logoutRc);
  return 0;
}

// ---- files -------------------------------------------------------------------------------------

struct Owner {
  uid_t uid;
  gid_t gid;
};

void WriteFile(const std::string& path, std::size_t size, int seed, const Owner& owner) {
  std::string content(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    content[i] = static_cast<char>((i * 31 + static_cast<std::size_t>(seed) * 7919) % 251);
  }
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(size));
  if (::chown(path.c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("chown " + path);
}

void MakeFolder(const std::string& path, const Owner& owner) {
  fs::create_directories(path);
  if (::chown(path.c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("chown " + path);
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// Empty when every pair holds the same bytes, else what differs.
std::string CompareFiles(const std::vector<std::pair<std::string, std::string>>& pairs) {
  for (const auto& [got, reference] : pairs) {
    if (!fs::exists(got)) return got + " missing";
    if (ReadFile(got) != ReadFile(reference)) return got + " differs";
  }
  return {};
}

std::map<std::string, std::string> TreeContents(const std::string& top) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(top)) {
    const std::string rel = fs::relative(e.path(), top).string();
    entries[e.is_directory() ? rel + "/" : rel] = e.is_directory() ? "" : ReadFile(e.path());
  }
  return entries;
}

std::string CompareTrees(const std::string& got, const std::string& reference) {
  if (!fs::is_directory(got)) return got + " missing";
  return TreeContents(got) == TreeContents(reference) ? std::string() : got + " differs";
}

std::size_t FileLines(const std::string& path) {
  const std::string text = ReadFile(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// ---- the plan ----------------------------------------------------------------------------------

// One network: a round trip through the forwarder, or the direct loopback path.
struct Setting {
  std::string name;  // "20 ms round trip", "loopback"
  bool direct = false;
  int rttMs = 0;
  std::string host;
  uint16_t port = 0;
  int files = 0;  // small files per session
};

// What a run needs to know of the bench: the server, the folders, the password file.
struct Context {
  const test::RealServer* server = nullptr;
  const test::RealProxy* squid = nullptr;  // in front of the forwarder (or the server, direct)
  std::string local;                       // the client side's folder
  std::string netrc;
  std::string user, password;
  std::string Local(const std::string& name) const { return local + "/" + name; }
  std::string Root(const std::string& name) const { return server->root() + "/" + name; }
};

// One client's run: its command line at a setting; `own` is a local folder of the client's own
// (named after its label), for what it downloads.
using Command =
    std::function<std::vector<std::string>(const Context&, const Setting&, const std::string& own)>;

struct Client {
  std::string label;
  bool self = false;  // this binary's DIRIR child role (`properties` set first); else a program
  Command command;
  std::vector<std::string> properties = {};  // "Name=Value", set by name before the login
};

struct Row {
  std::string title;                         // with "{N}" for the setting's file count
  std::string key;                           // what --only and the targets name
  std::function<int(const Setting&)> items;  // what the per-item figures divide by
  std::vector<Client> clients;               // the first is the reference of the ratio
  // Before each run: a clean destination. After: empty when what arrived is right.
  std::function<void(const Context&, const std::string& own)> prepare;
  std::function<std::string(const Context&, const Setting&, const std::string& own)> check;
};

std::string Url(const Setting& s, const std::string& path) {
  return "ftp://" + s.host + ":" + std::to_string(s.port) + path;
}

std::vector<std::string> Curl(const Context& c) {
  return {"curl", "-s", "-S", "--netrc-file", c.netrc};
}

// The lftp script of one run: the password stays out of every command line.
std::vector<std::string> Lftp(const Context& c, const Setting& s, const std::string& work) {
  const std::string path = c.Local("lftp.script");
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot write " + path);
  const std::string text =
      "set cmd:fail-exit yes\nset ftp:ssl-allow no\nset ftp:passive-mode on\n"
      "set ftp:prefer-epsv no\nset ftp:ignore-pasv-address yes\nset net:max-retries 1\n"
      "set net:timeout 60\nset xfer:clobber on\nset mirror:parallel-transfer-count 1\n"
      "open -u " +
      c.user + "," + c.password + " -p " + std::to_string(s.port) + " " + s.host + "\n" + work +
      "\nquit\n";
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  if (!written) throw std::runtime_error("cannot write " + path);
  return {"lftp", "-f", path};
}

std::vector<std::string> Dirir(const Context& c, const Setting& s, const std::string& work,
                               const std::string& a, const std::string& b) {
  return {"latency_bench", kChildFlag, work, s.host, std::to_string(s.port), c.user, a, b};
}

// A client's own folder name: its label with '-' for what is not a letter or digit.
std::string Folder(const std::string& label) {
  std::string name;
  for (char ch : label) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '-';
  return name;
}

// The remote folder a tree upload makes: "/up-" and the name of the client's own folder.
std::string RemoteOwn(const std::string& own) { return "/up-" + own.substr(own.rfind('/') + 1); }

std::vector<Row> Plan() {
  std::vector<Row> rows;
  auto files = [](const Setting& s) { return s.files; };
  auto one = [](const Setting&) { return 1; };

  Row down;
  down.title = "{N} downloads of 4 KiB in one session";
  down.key = "downloads";
  down.items = files;
  down.clients = {
      {"curl", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         std::vector<std::string> args = Curl(c);
         for (int i = 0; i < s.files; ++i) {
           args.insert(args.end(), {"-o", own + "/" + RemoteFile(i), Url(s, "/" + RemoteFile(i))});
         }
         return args;
       }},
      {"lftp", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         std::string get = "get -O " + own;
         for (int i = 0; i < s.files; ++i) get += " /" + RemoteFile(i);
         return Lftp(c, s, get);
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string& own) {
         return Dirir(c, s, "down", std::to_string(s.files), own);
       }},
  };
  down.prepare = [](const Context&, const std::string& own) {
    fs::remove_all(own);
    fs::create_directories(own);
  };
  down.check = [](const Context& c, const Setting& s, const std::string& own) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < s.files; ++i) {
      pairs.push_back({own + "/" + RemoteFile(i), c.Root(RemoteFile(i))});
    }
    return CompareFiles(pairs);
  };
  rows.push_back(down);

  Row up;
  up.title = "{N} uploads of 4 KiB in one session";
  up.key = "uploads";
  up.items = files;
  up.clients = {
      {"curl", false,
       [](const Context& c, const Setting& s, const std::string&) {
         std::vector<std::string> args = Curl(c);
         std::string list = "{";
         for (int i = 0; i < s.files; ++i) list += (i ? "," : "") + c.Local("up/" + UploadName(i));
         args.insert(args.end(), {"-T", list + "}", Url(s, "/")});
         return args;
       }},
      {"lftp", false,
       [](const Context& c, const Setting& s, const std::string&) {
         std::string put = "put -O /";
         for (int i = 0; i < s.files; ++i) put += " " + c.Local("up/" + UploadName(i));
         return Lftp(c, s, put);
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string&) {
         return Dirir(c, s, "up", std::to_string(s.files), c.Local("up"));
       }},
  };
  up.prepare = [](const Context& c, const std::string&) {
    for (int i = 0; i < 1000; ++i) fs::remove(c.Root(UploadName(i)));
  };
  up.check = [](const Context& c, const Setting& s, const std::string&) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int i = 0; i < s.files; ++i) {
      pairs.push_back({c.Root(UploadName(i)), c.Local("up/" + UploadName(i))});
    }
    return CompareFiles(pairs);
  };
  rows.push_back(up);

  Row sizes;
  sizes.title = "{N} file sizes in one session";
  sizes.key = "sizes";
  sizes.items = files;
  sizes.clients = {
      {"curl -I", false,
       [](const Context& c, const Setting& s, const std::string&) {
         std::vector<std::string> args = Curl(c);
         args.push_back("-I");
         for (int i = 0; i < s.files; ++i) {
           args.insert(args.end(), {"-o", "/dev/null", Url(s, "/" + RemoteFile(i))});
         }
         return args;
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string&) {
         return Dirir(c, s, "sizes", std::to_string(s.files), "-");
       }},
  };
  sizes.prepare = [](const Context&, const std::string&) {};
  sizes.check = [](const Context&, const Setting&, const std::string&) {
    return std::string();  // DIRIR's child checks each size
  };
  rows.push_back(sizes);

  // No peer client has these calls: the row compares DIRIR with itself sending one at a time.
  Row queries;
  queries.title =
      "{N} rounds of CurrentWorkingDir, PresentDirectory, ChangeToParentDirectory, "
      "OperatingSystemType, MakeFile";
  queries.key = "queries";
  queries.items = [](const Setting& s) { return s.files * kCallsPerQueryRound; };
  queries.clients = {
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string&) {
         return Dirir(c, s, "queries", std::to_string(s.files), "-");
       }},
  };
  queries.prepare = [](const Context& c, const std::string&) {
    for (int i = 0; i < 1000; ++i) fs::remove(c.Root(TextFile(i)));
  };
  queries.check = [](const Context& c, const Setting& s, const std::string&) {
    for (int i = 0; i < s.files; ++i) {
      std::ifstream in(c.Root(TextFile(i)));
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text != "made") return TextFile(i) + " holds \"" + text + "\"";
    }
    return std::string();
  };
  rows.push_back(queries);

  Row list;
  list.title = "LIST of " + std::to_string(kNames) + " names";
  list.key = "listing";
  list.items = one;
  list.clients = {
      {"curl", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         std::vector<std::string> args = Curl(c);
         args.insert(args.end(), {"-o", own + ".txt", Url(s, "/many/")});
         return args;
       }},
      {"lftp", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         return Lftp(c, s, "ls /many/ > " + own + ".txt");
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string&) {
         return Dirir(c, s, "list", "/many", std::to_string(kNames));
       }},
  };
  list.prepare = [](const Context&, const std::string& own) { fs::remove(own + ".txt"); };
  list.check = [](const Context&, const Setting&, const std::string& own) {
    if (!fs::exists(own + ".txt")) return std::string();  // DIRIR's child counts its own lines
    const std::size_t lines = FileLines(own + ".txt");
    return lines == static_cast<std::size_t>(kNames) ? std::string()
                                                     : std::to_string(lines) + " lines listed";
  };
  rows.push_back(list);

  const int treeFiles = kTreeFolders * kTreeFilesPerFolder;
  auto treeFilesOf = [treeFiles](const Setting&) { return treeFiles; };
  Row treeDown;
  treeDown.title = "tree of " + std::to_string(treeFiles) + " files down (mirror)";
  treeDown.key = "tree down";
  treeDown.items = treeFilesOf;
  treeDown.clients = {
      {"lftp", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         return Lftp(c, s, "mirror --no-perms /tree " + own + "/tree");
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string& own) {
         // DownloadDirectory makes the tree's own folder inside the destination.
         return Dirir(c, s, "treedown", "/tree", own);
       }},
  };
  treeDown.prepare = [](const Context&, const std::string& own) {
    fs::remove_all(own);
    fs::create_directories(own);
  };
  treeDown.check = [](const Context& c, const Setting&, const std::string& own) {
    return CompareTrees(own + "/tree", c.Local("tree"));
  };
  rows.push_back(treeDown);

  Row treeUp;
  treeUp.title = "tree of " + std::to_string(treeFiles) + " files up (mirror -R)";
  treeUp.key = "tree up";
  treeUp.items = treeFilesOf;
  treeUp.clients = {
      {"lftp", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         return Lftp(c, s, "mirror -R --no-perms " + c.Local("tree") + " " + RemoteOwn(own));
       }},
      {"DIRIR", true,
       [](const Context& c, const Setting& s, const std::string& own) {
         return Dirir(c, s, "treeup", c.Local("tree"), RemoteOwn(own));
       }},
  };
  treeUp.prepare = [](const Context& c, const std::string& own) {
    fs::remove_all(c.Root(RemoteOwn(own).substr(1)));
  };
  treeUp.check = [](const Context& c, const Setting&, const std::string& own) {
    return CompareTrees(c.Root(RemoteOwn(own).substr(1)), c.Local("tree"));
  };
  rows.push_back(treeUp);

  Row proxy;
  proxy.title = "DIRIRProxy Login to a 4 KiB file through squid";
  proxy.key = "proxy";
  proxy.items = one;
  proxy.clients = {
      {"curl --proxy", false,
       [](const Context& c, const Setting& s, const std::string& own) {
         std::vector<std::string> args = Curl(c);
         args.insert(
             args.end(),
             {"--proxy", "http://" + c.squid->host() + ":" + std::to_string(c.squid->port()), "-o",
              own + "/" + RemoteFile(0), Url(s, "/" + RemoteFile(0))});
         return args;
       }},
      {"DIRIRProxy", true,
       [](const Context& c, const Setting& s, const std::string& own) {
         return std::vector<std::string>{
             "latency_bench",
             kProxyChildFlag,
             c.squid->host(),
             std::to_string(c.squid->port()),
             s.host + ":" + std::to_string(s.port) + "/" + RemoteFile(0),
             c.user,
             own + "/" + RemoteFile(0)};
       }},
  };
  proxy.prepare = down.prepare;
  proxy.check = [](const Context& c, const Setting&, const std::string& own) {
    return CompareFiles({{own + "/" + RemoteFile(0), c.Root(RemoteFile(0))}});
  };
  rows.push_back(proxy);

  // Beside each DIRIR client, the same work sent one command at a time.
  for (Row& row : rows) {
    for (std::size_t i = 0; i < row.clients.size(); ++i) {
      if (row.clients[i].label != "DIRIR") continue;
      Client oneByOne = row.clients[i];
      oneByOne.label = "DIRIR Pipelining 0";
      oneByOne.properties = {"Pipelining=0"};
      row.clients.insert(row.clients.begin() + static_cast<std::ptrdiff_t>(i) + 1, oneByOne);
      break;
    }
  }
  return rows;
}

// The targets: a row's DIRIR client against its reference at one setting.
struct Target {
  std::string rowKey;
  std::string setting;
  double maxRatio;
};
const Target kTargets[] = {
    {"downloads", "20 ms round trip", 1.0}, {"uploads", "20 ms round trip", 1.0},
    {"downloads", "loopback", 1.0},         {"uploads", "loopback", 1.0},
    {"listing", "loopback", 1.0},           {"proxy", "20 ms round trip", 1.0},
};

struct Samples {
  std::vector<double> seconds, cpuSeconds;
  std::vector<long> commands, waits, dataConnections;
  int failures = 0;
};

struct Options {
  std::vector<std::string> rtts = {"loopback", "0", "10", "20", "50"};
  int rounds = 3;
  std::string only;
  int files = 20;
  int loopbackFiles = 200;
  std::string folder;
  test::ServerKind server = test::ServerKind::kVsftpd;
  int dataConnectDelayMs = 0;
};

class Bench {
 public:
  Bench(const Options& options, Context context, DelayForwarder& forwarder, uint16_t forwardedPort)
      : options_(options),
        c_(std::move(context)),
        forwarder_(forwarder),
        forwardedPort_(forwardedPort) {}

  Setting SettingFor(const std::string& rtt) const {
    Setting s;
    if (rtt == "loopback") {
      s.name = "loopback";
      s.direct = true;
      s.host = kServerHost;
      s.port = c_.server->port();
      s.files = options_.loopbackFiles;
    } else {
      s.rttMs = std::atoi(rtt.c_str());
      s.name = std::to_string(s.rttMs) + " ms round trip";
      s.host = kForwarderHost;
      s.port = forwardedPort_;
      s.files = options_.files;
    }
    return s;
  }

  void RunRow(const Row& row, const Setting& s) {
    std::string title = row.title;
    if (auto at = title.find("{N}"); at != std::string::npos) {
      title.replace(at, 3, std::to_string(s.files));
    }
    std::printf("%s, %s, %d round(s)\n", title.c_str(), s.name.c_str(), options_.rounds);
    std::fflush(stdout);
    forwarder_.SetOneWayDelay(std::chrono::microseconds(s.rttMs * 500));
    std::vector<Samples> samples(row.clients.size());
    for (int round = 0; round < options_.rounds; ++round) {
      for (std::size_t i = 0; i < row.clients.size(); ++i) {
        const Client& client = row.clients[i];
        const std::string own = c_.Local(Folder(client.label));
        row.prepare(c_, own);
        std::vector<std::string> command = client.command(c_, s, own);
        command.insert(command.end(), client.properties.begin(), client.properties.end());
        forwarder_.TakeCounts();
        Measured m = RunProcess(command, client.self, kRunBound);
        const WireCounts counts = forwarder_.TakeCounts();
        if (m.ok) {
          const std::string wrong = row.check(c_, s, own);
          if (!wrong.empty()) {
            m.ok = false;
            m.failure = "wrong result: " + wrong;
          }
        }
        Samples& out = samples[i];
        if (!m.ok) {
          std::printf("    FAILED %s: %s\n", client.label.c_str(), m.failure.c_str());
          ++out.failures;
          continue;
        }
        out.seconds.push_back(m.seconds);
        out.cpuSeconds.push_back(m.cpuSeconds);
        out.commands.push_back(counts.commands);
        out.waits.push_back(counts.waits);
        out.dataConnections.push_back(counts.dataConnections);
      }
    }
    Print(row, s, samples);
  }

  void Print(const Row& row, const Setting& s, const std::vector<Samples>& samples) {
    const int items = row.items(s);
    std::printf("  %-22s %9s %8s %7s %9s %7s %10s %10s %6s\n", "client", "whole s", "ratio",
                "CPU s", "commands", "waits", "cmds/item", "waits/item", "data");
    const double reference = Median(samples[0].seconds);
    for (std::size_t i = 0; i < row.clients.size(); ++i) {
      const Samples& x = samples[i];
      const double seconds = Median(x.seconds);
      const double ratio = reference > 0 ? seconds / reference : 0;
      std::printf("  %-22s %9.3f %7.2fx %7.3f", row.clients[i].label.c_str(), seconds, ratio,
                  Median(x.cpuSeconds));
      if (s.direct) {
        std::printf(" %9s %7s %10s %10s %6s", "-", "-", "-", "-", "-");
      } else {
        const long commands = Median(x.commands), waits = Median(x.waits);
        std::printf(" %9ld %7ld %10.1f %10.1f %6ld", commands, waits,
                    static_cast<double>(commands) / items, static_cast<double>(waits) / items,
                    Median(x.dataConnections));
      }
      if (x.failures) std::printf("  (%d failed)", x.failures);
      std::printf("\n");
      for (const Target& t : kTargets) {
        if (t.rowKey != row.key || t.setting != s.name || !row.clients[i].self ||
            !row.clients[i].properties.empty()) {
          continue;
        }
        char text[200];
        std::snprintf(text, sizeof text, "%s, %s: %s %.2fx %s (<= %.1fx)", row.key.c_str(),
                      s.name.c_str(), row.clients[i].label.c_str(), ratio,
                      row.clients[0].label.c_str(), t.maxRatio);
        targets_.Add(text, x.failures == 0 && samples[0].failures == 0 && ratio <= t.maxRatio);
      }
    }
    std::printf("\n");
    std::fflush(stdout);
  }

  int PrintTargets() const { return targets_.Print(); }

 private:
  const Options& options_;
  Context c_;
  DelayForwarder& forwarder_;
  uint16_t forwardedPort_;
  Targets targets_;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options o;
  struct stat shm {};
  if (::stat("/dev/shm", &shm) == 0 && S_ISDIR(shm.st_mode)) o.folder = "/dev/shm";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--rtt" && hasValue) {
      o.rtts.clear();
      std::stringstream list(argv[++i]);
      for (std::string item; std::getline(list, item, ',');) o.rtts.push_back(item);
    } else if (arg == "--rounds" && hasValue) {
      o.rounds = std::atoi(argv[++i]);
    } else if (arg == "--only" && hasValue) {
      o.only = argv[++i];
    } else if (arg == "--files" && hasValue) {
      o.files = std::atoi(argv[++i]);
    } else if (arg == "--loopback-files" && hasValue) {
      o.loopbackFiles = std::atoi(argv[++i]);
    } else if (arg == "--folder" && hasValue) {
      o.folder = argv[++i];
    } else if (arg == "--server" && hasValue) {
      const std::string name = argv[++i];
      bool known = false;
      for (test::ServerKind kind : test::kAllServerKinds) {
        if (name == test::ServerName(kind)) o.server = kind, known = true;
      }
      if (!known) return std::nullopt;
    } else if (arg == "--data-connect-delay-ms" && hasValue) {
      o.dataConnectDelayMs = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: %s [--rtt LIST] [--rounds N] [--only TEXT] [--files N] "
                   "[--loopback-files N] [--folder DIR]\n"
                   "  --rtt LIST          round trips in ms, comma-separated; \"loopback\" is the "
                   "direct path (default loopback,0,10,20,50)\n"
                   "  --rounds N          rounds per client, interleaved (default 3)\n"
                   "  --only TEXT         only the rows whose key has TEXT (downloads, uploads, "
                   "sizes, queries, listing, tree down, tree up, proxy)\n"
                   "  --files N           small files per session through the forwarder "
                   "(default 20)\n"
                   "  --loopback-files N  the same on the direct path (default 200)\n"
                   "  --folder DIR        where the server root and the local files live "
                   "(default /dev/shm)\n"
                   "  --server NAME       vsftpd (default), proftpd or pureftpd\n"
                   "  --data-connect-delay-ms N  data connections reach the server N ms after "
                   "their transfer command could (default 0)\n",
                   argv[0]);
      return std::nullopt;
    }
  }
  if (o.rounds < 1 || o.files < 1 || o.loopbackFiles < 1 || o.files > 1000 ||
      o.loopbackFiles > 1000) {
    return std::nullopt;
  }
  return o;
}

// A passive range whose every port is free on both addresses: the forwarder listens on the
// clients' side, vsftpd on the server's.
// The range lies below the kernel's usual ephemeral ports (32768 and up), which every connect
// on the machine takes from; a port that only ended connections hold (TIME_WAIT) is free to
// listen on, as vsftpd and the forwarder both listen with SO_REUSEADDR.
uint16_t FreePassiveRange() {
  constexpr int kLowest = 20000;
  constexpr int kBelowEphemeral = 32768;
  std::mt19937 random(std::random_device{}());
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto low = static_cast<uint16_t>(
        kLowest + random() % static_cast<unsigned>(kBelowEphemeral - kPassivePorts - kLowest));
    bool free = true;
    for (int p = low; free && p < low + kPassivePorts; ++p) {
      for (const char* host : {kServerHost, kForwarderHost}) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        if (fd >= 0) ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(p));
        ::inet_pton(AF_INET, host, &a.sin_addr);
        free = free && fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        if (fd >= 0) ::close(fd);
      }
    }
    if (free) return low;
  }
  throw std::runtime_error("no free passive port range");
}

int Main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], kChildFlag) == 0) return RunDirirChild(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], kProxyChildFlag) == 0) return RunProxyChild(argc, argv);
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) return 2;
  if (!options->folder.empty()) ::setenv("TMPDIR", options->folder.c_str(), 1);

  const uint16_t passiveLow = FreePassiveRange();
  test::ServerOptions serverOptions;
  serverOptions.tls = false;  // plain sessions; lftp would otherwise take TLS when offered
  const std::string low = std::to_string(passiveLow);
  const std::string high = std::to_string(passiveLow + kPassivePorts - 1);
  // The 227 address names the forwarder; its connections reach the same ports on the server.
  switch (options->server) {
    case test::ServerKind::kVsftpd:
      serverOptions.extra = {"pasv_address=" + std::string(kForwarderHost), "pasv_min_port=" + low,
                             "pasv_max_port=" + high,
                             // vsftpd's own logging defaults: the tests' launcher logs every
                             // command and reply to a file, which costs the server more than
                             // the command itself.
                             "log_ftp_protocol=NO", "dual_log_enable=NO", "xferlog_enable=NO"};
      break;
    case test::ServerKind::kProftpd:
      serverOptions.extra = {"PassivePorts " + low + " " + high,
                             "MasqueradeAddress " + std::string(kForwarderHost)};
      break;
    case test::ServerKind::kPureftpd:
      // -L: it lists 10,000 names of a folder by default, the listing row has more.
      serverOptions.extra = {"-p", low + ":" + high, "-L", std::to_string(2 * kNames) + ":8"};
      break;
  }
  std::unique_ptr<test::RealServer> server =
      test::RealServer::Start(options->server, serverOptions);

  DelayForwarder forwarder;
  const uint16_t forwardedPort =
      forwarder.Listen(kForwarderHost, 0, kServerHost, server->port(), true);
  for (int p = passiveLow; p < passiveLow + kPassivePorts; ++p) {
    forwarder.Listen(kForwarderHost, static_cast<uint16_t>(p), kServerHost,
                     static_cast<uint16_t>(p), false);
  }
  forwarder.SetDataConnectDelay(std::chrono::milliseconds(options->dataConnectDelayMs));

  // The client's files live in the server's temp folder (beside its root): the launcher's
  // watchdog removes it even when the benchmark is killed.
  // squid fetches from the forwarder's address (or the server's, direct) like any client: its
  // FTP sessions cross the delayed path, the clients reach it on loopback.
  std::unique_ptr<test::RealProxy> squid;
  if (std::string("proxy").find(options->only) != std::string::npos) {
    squid = test::RealProxy::Start(test::ProxyKind::kSquid);
  }
  Context context;
  context.server = server.get();
  context.squid = squid.get();
  context.local = server->folder() + "/client";
  context.user = server->user();
  context.password = server->password();
  context.netrc = context.Local("netrc");
  fs::create_directories(context.local);
  ::chmod(context.local.c_str(), 0700);
  WriteNetrc(context.netrc, server->user(), server->password(), {kServerHost, kForwarderHost});
  ::setenv(kPasswordVariable, server->password().c_str(), 1);

  struct stat root {};
  if (::stat(server->root().c_str(), &root) != 0) throw std::runtime_error("no server root");
  const Owner owner{root.st_uid, root.st_gid};
  const int most = std::max(options->files, options->loopbackFiles);
  fs::create_directories(context.Local("up"));
  for (int i = 0; i < most; ++i) {
    WriteFile(context.Root(RemoteFile(i)), kFileBytes, i, owner);
    WriteFile(context.Local("up/" + UploadName(i)), kFileBytes, 1000 + i, owner);
  }
  MakeFolder(context.Root("many"), owner);
  char name[64];
  for (int i = 0; i < kNames; ++i) {
    std::snprintf(name, sizeof name, "/report-%06d.dat", i);
    WriteFile(context.Root("many") + name, 0, 0, owner);
  }
  for (int d = 0; d < kTreeFolders; ++d) {
    const std::string folder = "tree/d" + std::to_string(d);
    fs::create_directories(context.Local(folder));
    for (int f = 0; f < kTreeFilesPerFolder; ++f) {
      WriteFile(context.Local(folder + "/f" + std::to_string(f) + ".bin"), kFileBytes,
                d * kTreeFilesPerFolder + f, owner);
    }
  }
  fs::copy(context.Local("tree"), context.Root("tree"), fs::copy_options::recursive);
  for (const auto& e : fs::recursive_directory_iterator(context.Root("tree"))) {
    if (::chown(e.path().c_str(), owner.uid, owner.gid) != 0) throw std::runtime_error("chown");
  }
  MakeFolder(context.Root("tree"), owner);

  std::printf(
      "%s on %s:%u, plain, passive mode (passive ports %u-%u); forwarder on %s:%u "
      "delaying every chunk by half the round trip each way\n"
      "whole s = the whole process (start, login, work, logout), medians over rounds; "
      "ratio = seconds / the first client's seconds (below 1: faster); CPU s = the client "
      "process's user and system time; commands = lines "
      "sent on the control connection, waits = bursts of them that each waited for an "
      "answer; data = data connections\n\n",
      server->name(), kServerHost, server->port(), passiveLow, passiveLow + kPassivePorts - 1,
      kForwarderHost, forwardedPort);
  if (options->dataConnectDelayMs > 0) {
    std::printf(
        "data connections reach the server %d ms later than their transfer commands "
        "could\n\n",
        options->dataConnectDelayMs);
  }
  std::fflush(stdout);

  Bench bench(*options, context, forwarder, forwardedPort);
  const std::vector<Row> rows = Plan();
  for (const std::string& rtt : options->rtts) {
    const Setting setting = bench.SettingFor(rtt);
    for (const Row& row : rows) {
      if (row.key.find(options->only) != std::string::npos) bench.RunRow(row, setting);
    }
  }
  const int missed = bench.PrintTargets();
  std::error_code ignored;
  fs::remove_all(context.local, ignored);
  return missed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace velkor::bench

int main(int argc, char** argv) {
  try {
    return velkor::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "latency_bench: %s\n", e.what());
    return 2;
  }
}
