#include "proxy/proxy_outputs.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <thread>
#include <utility>

#include "proxy/proxy_result_codes.h"

namespace velkor::detail {
namespace {

// An exclusive flock within `wait`: tried at once, then every few milliseconds.
bool LockWithin(int fd, std::chrono::milliseconds wait) {
  constexpr auto kRetry = std::chrono::milliseconds(2);
  const auto end = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(kRetry);
  }
}

// A folder of the user's alone: made here, or found as a real folder (not a link) of the
// user's, and then closed to everybody else.
bool MadeOrOwned(const std::string& folder) {
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    return false;
  }
  return (st.st_mode & 077) == 0 || ::chmod(folder.c_str(), 0700) == 0;
}

std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

// Whether `path` still names the file of `device` and `inode`.
bool StillNames(const std::string& path, dev_t device, ino_t inode) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

// Renames `beside` over `path` when what `path` names is a regular file of the user's with no
// other name, or nothing: a link, a FIFO, another user's file or a hard link to a file
// elsewhere is left alone. The file is held locked (flock) for the rename.
int ReplaceChecked(const std::string& beside, const std::string& path,
                   std::chrono::milliseconds lockWait) {
  // Another instance's rename can replace the file while it is being looked at: it is then
  // looked at again, a few times at most.
  constexpr int kLooks = 20;
  for (int look = 1;; ++look) {
    // O_NONBLOCK keeps a planted FIFO from blocking the open.
    FileHandle existing(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (existing.IsOpen()) {
      struct stat st {};
      if (::fstat(existing.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
          !LockWithin(existing.fd(), lockWait) || ::fstat(existing.fd(), &st) != 0) {
        return proxy_code::kFileNotOpened;
      }
      if (st.st_nlink == 0 && look < kLooks) continue;  // renamed over while it was locked
      if (st.st_nlink != 1) return proxy_code::kFileNotOpened;
    } else if (errno != ENOENT) {
      return proxy_code::kFileNotOpened;
    }
    // Whoever still reads the old file reads it whole; the name gives the new one from now.
    return ::rename(beside.c_str(), path.c_str()) == 0 ? proxy_code::kSuccess
                                                       : proxy_code::kFileNotOpened;
  }
}

}  // namespace

PrivateFolder::PrivateFolder() {
  const std::string uid = std::to_string(::geteuid());
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string folder = runtime != nullptr && *runtime == '/' ? std::string(runtime) + "/velkorftp"
                                                             : TempFolder() + "velkorftp-" + uid;
  if (MadeOrOwned(folder)) {
    path_ = folder + "/";
    return;
  }
  // Someone else holds the name: a folder of this call's own, which nobody can have made.
  std::string pattern = TempFolder() + "velkorftp-" + uid + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return;
  path_ = pattern + "/";
  forThisCallOnly_ = true;
}

PrivateFolder::~PrivateFolder() {
  if (!forThisCallOnly_) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

OutputFile::OutputFile(std::string path, OutputKind kind) : path_(std::move(path)), kind_(kind) {
  if (kind == OutputKind::kNew || kind == OutputKind::kNewPrivate) {
    // O_EXCL never follows a symbolic link: one planted at the name counts as an existing file.
    const mode_t mode = kind == OutputKind::kNewPrivate ? 0600 : 0666;
    file_ = FileHandle(::open(path_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file_.IsOpen()) {
      code_ = errno == EEXIST ? proxy_code::kOutputExists : proxy_code::kFileNotOpened;
      return;
    }
  } else {
    struct stat st {};
    if (kind == OutputKind::kNewBeside && ::lstat(path_.c_str(), &st) == 0) {
      code_ = proxy_code::kOutputExists;
      return;
    }
    // A name of this call's own beside the target name, 0600 and made exclusively: nobody
    // else can have put anything there, and nobody else can read what arrives.
    beside_ = FolderOf(path_) + ".velkorftp-XXXXXX";
    file_ = FileHandle(::mkostemp(beside_.data(), O_CLOEXEC));
    if (!file_.IsOpen()) {
      beside_.clear();
      code_ = proxy_code::kFileNotOpened;
      return;
    }
  }
  struct stat st {};
  if (::fstat(file_.fd(), &st) != 0) {
    code_ = proxy_code::kFileNotOpened;
    return;
  }
  device_ = st.st_dev;
  inode_ = st.st_ino;
}

OutputFile::~OutputFile() {
  if (!file_.IsOpen()) return;
  if (!beside_.empty()) {
    // Committed by a link, or not committed at all: the private name goes either way.
    if (StillNames(beside_, device_, inode_)) ::unlink(beside_.c_str());
  } else if (!committed_ && StillNames(path_, device_, inode_)) {
    // A failed call leaves no part of a file behind, so that the next call can make it anew;
    // a file that someone else put at the name meanwhile is not this call's to remove.
    ::unlink(path_.c_str());
  }
}

int OutputFile::Commit(std::chrono::milliseconds lockWait) {
  if (code_ != 0) return code_;
  switch (kind_) {
    case OutputKind::kNew:
    case OutputKind::kNewPrivate:
      break;
    case OutputKind::kNewBeside:
      // The name is taken only when nobody took it meanwhile.
      if (::renameat2(AT_FDCWD, beside_.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST) return proxy_code::kOutputExists;
        // A file system without RENAME_NOREPLACE: a hard link is as exclusive.
        if (errno != EINVAL || ::link(beside_.c_str(), path_.c_str()) != 0) {
          return errno == EEXIST ? proxy_code::kOutputExists : proxy_code::kFileNotOpened;
        }
      }
      break;
    case OutputKind::kReplaceBeside:
      if (const int rc = ReplaceChecked(beside_, path_, lockWait); rc != proxy_code::kSuccess) {
        return rc;
      }
      break;
  }
  committed_ = true;
  return proxy_code::kSuccess;
}

}  // namespace velkor::detail
