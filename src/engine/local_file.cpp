/*
 * Opens, reads, writes and positions local files through one owned descriptor, and answers
 * questions about paths with stat, without opening anything. The named openers differ only in the
 * flags they pass to OpenRegular, which opens, checks the file type and restores blocking mode. A
 * failed open comes back as an object that is not open, with the cause in errno, so errno has to
 * be read before another call changes it. The descriptor is the only state: -1 means closed, and a
 * move leaves -1 behind.
 */
#include "engine/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace velkor::detail {

// The descriptor held so far is closed first, or it would leak. Without the self check, Close
// would shut the very file being kept.
LocalFile& LocalFile::operator=(LocalFile&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void LocalFile::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    // Closing again, as the destructor does, must find -1: the system may already have given the
    // old number to another file.
    fd_ = -1;
  }
}

// The mode 0666 counts only when the flags create a file, and the process umask narrows it: 022
// leaves 0644.
LocalFile LocalFile::OpenRegular(const std::string& path, int flags) {
  // O_NONBLOCK: opening a FIFO otherwise waits, without bound, for a writer (or a reader).
  LocalFile file(::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!file.IsOpen()) return file;
  struct stat info {};
  // The check runs on the open descriptor rather than the path, so it describes the file that was
  // really opened. A folder opens without error for reading and is turned away here.
  if (::fstat(file.fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
    // When fstat fails, info is still all zeros, which is no folder, so the error is EINVAL.
    const int error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    file.Close();
    // Set after Close, because close may itself change errno.
    errno = error;
    return file;
  }
  // Regular files ignore the flag; it is dropped so that no read or write can ever see EAGAIN.
  ::fcntl(file.fd_, F_SETFL, ::fcntl(file.fd_, F_GETFL) & ~O_NONBLOCK);
  return file;
}

LocalFile LocalFile::OpenForReading(const std::string& path) { return OpenRegular(path, O_RDONLY); }

LocalFile LocalFile::CreateForWriting(const std::string& path) {
  return OpenRegular(path, O_WRONLY | O_CREAT | O_TRUNC);
}

LocalFile LocalFile::OpenForUpdate(const std::string& path) { return OpenRegular(path, O_RDWR); }

// With O_APPEND every write lands at the current end of the file, wherever SeekTo has put the
// position; seeking matters for reads only.
LocalFile LocalFile::OpenForAppending(const std::string& path) {
  return OpenRegular(path, O_RDWR | O_APPEND);
}

// O_EXCL makes the check and the creation one step, so two processes cannot both create the entry.
LocalFile LocalFile::CreateNew(const std::string& path) {
  return OpenRegular(path, O_WRONLY | O_CREAT | O_EXCL);
}

LocalFile LocalFile::OpenOrCreateForUpdate(const std::string& path) {
  return OpenRegular(path, O_RDWR | O_CREAT);
}

// One write may take fewer bytes than asked: of 10 bytes it may take 4, and the loop then sends
// the other 6. After a false result, part of the data may already be in the file.
bool LocalFile::WriteAll(const char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd_, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A signal that interrupts the read before any byte arrives only repeats it. Fewer bytes than
// asked is a normal result, so callers go on until 0.
int64_t LocalFile::Read(char* buffer, std::size_t size) {
  for (;;) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n >= 0) return n;
    if (errno != EINTR) return -1;
  }
}

bool LocalFile::SeekTo(int64_t offset) {
  return fd_ >= 0 && ::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == offset;
}

bool LocalFile::SeekToEnd() { return fd_ >= 0 && ::lseek(fd_, 0, SEEK_END) >= 0; }

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// looked up gives false.
bool IsNonRegularEntry(const std::string& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

bool IsInMissingFolder(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) return false;
  // A part of the path before the last name is there but is no folder, as in "notes.txt/a".
  if (errno == ENOTDIR) return true;
  if (errno != ENOENT) return false;
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return false;  // the working folder
  // For "/a" the slash is at 0 and substr would give an empty path, so the root is named outright.
  // "x/y/a" gives "x/y".
  const std::string folder = slash == 0 ? std::string("/") : path.substr(0, slash);
  return ::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
}

// Any failure of stat gives nullopt, including a folder on the way that may not be searched.
std::optional<int64_t> LocalFileSize(const std::string& path) {
  struct stat info{};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return static_cast<int64_t>(info.st_size);
}

}  // namespace velkor::detail
