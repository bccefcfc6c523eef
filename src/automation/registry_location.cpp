#include "automation/registry_location.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace velkor::detail {
namespace {

constexpr char kBelowDataHome[] = "/velkorftp/registry";
constexpr char kDataHomeBelowHome[] = "/.local/share";
// A chain of links longer than this is a loop, as the kernel's own limit for one lookup says.
constexpr int kMaxLinks = 40;

std::string Folder(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool Absolute(const char* path) { return path != nullptr && path[0] == '/'; }

// The caller's home folder from the password database (effective user, as file access uses).
std::string HomeFromPasswordDatabase() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd entry {};
    struct passwd* found = nullptr;
    const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
    if (error == ERANGE && buffer.size() < (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (error != 0 || found == nullptr || !Absolute(found->pw_dir)) return {};
    return found->pw_dir;
  }
}

// 1: `target` is where the link at `path` points; 0: `path` is no link; -1: it could not be read.
int ReadLink(const std::string& path, std::string* target) {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
    if (n < 0) return errno == EINVAL ? 0 : -1;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target->assign(buffer.data(), static_cast<std::size_t>(n));
      return 1;
    }
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace

bool OthersCanChange(const struct stat& st) {
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return true;
  return st.st_uid != ::geteuid() && st.st_uid != 0;
}

bool CallerMayWrite(const struct stat& st) {
  return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) != 0;
}

HRESULT RegistryFilePath(std::string* out) {
  if (const char* chosen = std::getenv("VELKORFTP_REGISTRY"); chosen != nullptr && *chosen) {
    *out = chosen;
    return S_OK;
  }
  // XDG: a relative XDG_DATA_HOME is to be ignored; a relative HOME is no home either.
  if (const char* data = std::getenv("XDG_DATA_HOME"); Absolute(data)) {
    *out = std::string(data) + kBelowDataHome;
    return S_OK;
  }
  const char* home = std::getenv("HOME");
  const std::string folder = Absolute(home) ? std::string(home) : HomeFromPasswordDatabase();
  if (folder.empty()) return E_REGISTRY_NO_HOME;
  *out = folder + kDataHomeBelowHome + kBelowDataHome;
  return S_OK;
}

HRESULT LocateRegistryFile(const std::string& given, RegistryFile* out) {
  std::string path = given;
  for (int links = 0;; ++links) {
    const std::string folder = Folder(path);
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      if (errno != ENOENT) return REGDB_E_READREGDB;
      *out = RegistryFile{path, false};  // nothing to read; a change makes the folder
      return S_OK;
    }
    if (!S_ISDIR(st.st_mode)) return REGDB_E_READREGDB;
    if (OthersCanChange(st)) return E_REGISTRY_NOT_TRUSTED;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) return REGDB_E_READREGDB;
      *out = RegistryFile{path, true};
      return S_OK;
    }
    if (!S_ISLNK(st.st_mode)) {
      if (OthersCanChange(st)) return E_REGISTRY_NOT_TRUSTED;
      *out = RegistryFile{path, true};
      return S_OK;
    }
    // A link's mode means nothing; its owner can point it anywhere.
    if (st.st_uid != ::geteuid() && st.st_uid != 0) return E_REGISTRY_NOT_TRUSTED;
    std::string target;
    if (links == kMaxLinks || ReadLink(path, &target) != 1 || target.empty()) {
      return REGDB_E_READREGDB;
    }
    path = target.front() == '/' ? target : folder + '/' + target;
  }
}

}  // namespace velkor::detail
