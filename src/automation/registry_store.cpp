#include "automation/registry_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <thread>
#include <utility>

namespace velkor::detail {
namespace {

constexpr std::string_view kHeader = "VelkorFTP registry 1";
// Two registering processes take turns; a holder that never lets go fails the other one.
constexpr auto kLockWait = std::chrono::seconds(20);

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool StartsWithFolded(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (Fold(text[i]) != Fold(prefix[i])) return false;
  }
  return true;
}

bool SameFolded(std::string_view a, std::string_view b) {
  return a.size() == b.size() && StartsWithFolded(a, b);
}

// ---- text form ------------------------------------------------------------------------

void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

// Reads a quoted text at the start of `line`; `rest` is what follows the closing quote.
std::optional<std::string> ReadQuoted(std::string_view line, std::string_view* rest) {
  if (line.empty() || line.front() != '"') return std::nullopt;
  std::string out;
  for (std::size_t i = 1; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '"') {
      *rest = line.substr(i + 1);
      return out;
    }
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == line.size()) return std::nullopt;
    switch (line[i]) {
      case '\\': out += '\\'; break;
      case '"': out += '"'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      default: return std::nullopt;
    }
  }
  return std::nullopt;  // no closing quote: a cut line
}

// A key path: names separated by single backslashes, none empty, no control characters.
bool ValidPath(std::string_view path) {
  if (path.empty() || path.front() == '\\' || path.back() == '\\') return false;
  char previous = '\0';
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 0x20 || c == ']' || (c == '\\' && previous == '\\')) {
      return false;
    }
    previous = c;
  }
  return true;
}

// ---- files ----------------------------------------------------------------------------

class Fd {
 public:
  explicit Fd(int fd = -1) noexcept : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const noexcept { return fd_; }
  int Release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// mkdir -p, each new level readable by its owner only.
bool MakeFolders(const std::string& folder) {
  if (folder.empty() || folder == "/" || folder == ".") return true;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (!MakeFolders(Folder(folder))) return false;
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// 1: read into `text`, its status in `st`; 0: no file; -1: could not be read (also a FIFO or
// any other file that is not a regular one: it must not block the caller); -2: another user can
// change it (checked on the opened file, so nothing can be swapped in after the check).
int ReadWholeFile(const std::string& path, std::string* text, struct stat* st) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? 0 : -1;
  if (::fstat(fd.get(), st) != 0 || !S_ISREG(st->st_mode)) return -1;
  if (OthersCanChange(*st)) return -2;
  text->clear();
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n == 0) return 1;
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    text->append(buffer, static_cast<std::size_t>(n));
  }
}

// `file` receives the file's status when there is a file.
HRESULT ReadTree(const std::string& path, RegistryTree* out,
                 std::optional<struct stat>* file = nullptr) {
  std::string text;
  struct stat st {};
  const int got = ReadWholeFile(path, &text, &st);
  if (got == -2) return E_REGISTRY_NOT_TRUSTED;
  if (got < 0) return REGDB_E_READREGDB;
  if (file != nullptr && got == 1) *file = st;
  if (got == 0 || text.empty()) {
    *out = RegistryTree();
    return S_OK;
  }
  auto tree = RegistryTree::FromText(text);
  if (!tree) return E_REGISTRY_DAMAGED;
  *out = std::move(*tree);
  return S_OK;
}

// Temp file in the same folder, flushed, then renamed over the old one: a reader or a crash
// sees the old file or the new one, never a part. The new file keeps the old one's mode.
HRESULT WriteTreeAtomically(const std::string& path, const RegistryTree& tree, mode_t mode) {
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkstemp(temp.data()));
  if (fd.get() < 0) return REGDB_E_WRITEREGDB;
  const bool written = ::fchmod(fd.get(), mode) == 0 && WriteAll(fd.get(), tree.ToText()) &&
                       ::fsync(fd.get()) == 0 && ::close(fd.Release()) == 0;
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return REGDB_E_WRITEREGDB;
  }
  Fd folder(::open(Folder(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.get() >= 0) ::fsync(folder.get());
  return S_OK;
}

}  // namespace

bool FoldedLess::operator()(std::string_view a, std::string_view b) const noexcept {
  const std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char x = Fold(a[i]);
    const char y = Fold(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

bool RegistryTree::HasKey(std::string_view path) const { return keys_.find(path) != keys_.end(); }

void RegistryTree::CreateKey(std::string_view path) {
  for (std::size_t at = path.find('\\'); at != std::string_view::npos;
       at = path.find('\\', at + 1)) {
    keys_.try_emplace(std::string(path.substr(0, at)));
  }
  keys_.try_emplace(std::string(path));
}

void RegistryTree::SetValue(std::string_view path, std::string_view name, std::string_view value) {
  CreateKey(path);
  keys_.find(path)->second.insert_or_assign(std::string(name), std::string(value));
}

std::optional<std::string> RegistryTree::GetValue(std::string_view path,
                                                  std::string_view name) const {
  const auto key = keys_.find(path);
  if (key == keys_.end()) return std::nullopt;
  const auto value = key->second.find(name);
  if (value == key->second.end()) return std::nullopt;
  return value->second;
}

void RegistryTree::DeleteTree(std::string_view path) {
  const std::string below = std::string(path) + '\\';
  for (auto it = keys_.begin(); it != keys_.end();) {
    if (SameFolded(it->first, path) || StartsWithFolded(it->first, below)) {
      it = keys_.erase(it);
    } else {
      ++it;
    }
  }
}

std::vector<std::string> RegistryTree::SubKeys(std::string_view path) const {
  const std::string below = std::string(path) + '\\';
  std::vector<std::string> names;
  for (auto it = keys_.upper_bound(path); it != keys_.end(); ++it) {
    if (!StartsWithFolded(it->first, below)) continue;
    const std::string_view rest = std::string_view(it->first).substr(below.size());
    if (rest.find('\\') == std::string_view::npos) names.emplace_back(rest);
  }
  return names;
}

std::string RegistryTree::ToText() const {
  std::string out(kHeader);
  out += '\n';
  for (const auto& [path, values] : keys_) {
    out += "\n[" + path + "]\n";
    for (const auto& [name, value] : values) {
      if (name.empty()) {
        out += '@';
      } else {
        AppendQuoted(out, name);
      }
      out += '=';
      AppendQuoted(out, value);
      out += '\n';
    }
  }
  return out;
}

std::optional<RegistryTree> RegistryTree::FromText(std::string_view text) {
  RegistryTree tree;
  bool headerSeen = false;
  std::string current;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!headerSeen) {
      if (line != kHeader) return std::nullopt;
      headerSeen = true;
      continue;
    }
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      if (line.back() != ']') return std::nullopt;
      const std::string_view path = line.substr(1, line.size() - 2);
      if (!ValidPath(path)) return std::nullopt;
      current = std::string(path);
      tree.CreateKey(current);
      continue;
    }
    if (current.empty()) return std::nullopt;  // a value before any key
    std::string name;
    std::string_view rest;
    if (line.front() == '@') {
      rest = line.substr(1);
    } else {
      auto quoted = ReadQuoted(line, &rest);
      if (!quoted || quoted->empty()) return std::nullopt;
      name = std::move(*quoted);
    }
    if (rest.empty() || rest.front() != '=') return std::nullopt;
    std::string_view after;
    auto value = ReadQuoted(rest.substr(1), &after);
    if (!value || !after.empty()) return std::nullopt;
    tree.SetValue(current, name, *value);
  }
  if (!headerSeen) return std::nullopt;
  return tree;
}

HRESULT ReadRegistry(RegistryTree* out) {
  if (out == nullptr) return E_POINTER;
  try {
    std::string given;
    HRESULT hr = RegistryFilePath(&given);
    if (FAILED(hr)) return hr;
    RegistryFile file;
    hr = LocateRegistryFile(given, &file);
    if (FAILED(hr)) return hr;
    if (!file.folderExists) {
      *out = RegistryTree();
      return S_OK;
    }
    return ReadTree(file.path, out);
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

HRESULT UpdateRegistry(const std::function<HRESULT(RegistryTree&)>& change) {
  try {
    std::string given;
    HRESULT hr = RegistryFilePath(&given);
    if (FAILED(hr)) return hr;
    if (!MakeFolders(Folder(given))) return REGDB_E_WRITEREGDB;
    RegistryFile file;
    hr = LocateRegistryFile(given, &file);
    if (FAILED(hr)) return hr;
    if (!file.folderExists) return REGDB_E_WRITEREGDB;  // a link into a folder that is gone
    const std::string& path = file.path;
    // Renaming over a file the caller could not write would defeat its mode, and its owner. Asked
    // before the lock too: the lock of a file that is not the caller's may not be the caller's.
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !CallerMayWrite(st)) return E_REGISTRY_READ_ONLY;
    // The registry file itself is replaced by each change, so the lock is a file beside it.
    const std::string lockPath = path + ".lock";
    Fd lock(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (lock.get() < 0) return REGDB_E_WRITEREGDB;
    const auto deadline = std::chrono::steady_clock::now() + kLockWait;
    while (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
      if ((errno != EWOULDBLOCK && errno != EINTR) ||
          std::chrono::steady_clock::now() >= deadline) {
        return REGDB_E_WRITEREGDB;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    RegistryTree tree;
    std::optional<struct stat> old;
    hr = ReadTree(path, &tree, &old);
    if (FAILED(hr)) return hr;
    if (old && !CallerMayWrite(*old)) return E_REGISTRY_READ_ONLY;
    hr = change(tree);
    if (FAILED(hr)) return hr;
    constexpr mode_t kNewFileMode = 0644;
    const mode_t mode = old ? (old->st_mode & 0755) : kNewFileMode;
    return WriteTreeAtomically(path, tree, mode);  // the lock goes with `lock`
  } catch (...) {
    return E_OUTOFMEMORY;
  }
}

}  // namespace velkor::detail
