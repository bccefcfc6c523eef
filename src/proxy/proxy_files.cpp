#include "proxy/proxy_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace velkor::detail {
namespace {

bool WriteFully(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool PwriteFully(int fd, const char* data, std::size_t size, std::uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, data, size, static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
  return true;
}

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

}  // namespace

std::string TempFolder() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  if (folder.back() != '/') folder += '/';
  return folder;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

void FileHandle::Close() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OpenedOutput OpenOutput(const std::string& path, OutputKind kind,
                        std::chrono::milliseconds lockWait) {
  OpenedOutput out;
  if (kind != OutputKind::kReplacePrivate) {
    // O_EXCL never follows a symbolic link: one planted at the name counts as an existing file.
    const mode_t mode = kind == OutputKind::kNewPrivate ? 0600 : 0666;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      out.code = errno == EEXIST ? 5 : 8;
      return out;
    }
    out.file = FileHandle(fd);
    return out;
  }
  // A name in the shared temp folder: another user may have put anything there. O_NONBLOCK
  // keeps a planted FIFO from blocking the open; it is refused below like any other non-file.
  FileHandle file(
      ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  struct stat st {};
  if (!file.IsOpen() || ::fstat(file.fd(), &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_uid != ::geteuid() || ::fchmod(file.fd(), 0600) != 0 ||
      !LockWithin(file.fd(), lockWait) || ::ftruncate(file.fd(), 0) != 0) {
    out.code = 8;
    return out;
  }
  const int flags = ::fcntl(file.fd(), F_GETFL);
  if (flags >= 0) ::fcntl(file.fd(), F_SETFL, flags & ~O_NONBLOCK);
  out.file = std::move(file);
  return out;
}

bool BatchedWriter::Write(std::string_view bytes) {
  if (pending_.empty() && bytes.size() >= kBatch) {
    if (!WriteFully(fd_, bytes.data(), bytes.size())) return false;
    written_ += bytes.size();
    return true;
  }
  pending_.append(bytes);
  return pending_.size() < kBatch || Flush();
}

bool BatchedWriter::Flush() {
  if (pending_.empty()) return true;
  if (!WriteFully(fd_, pending_.data(), pending_.size())) return false;
  written_ += pending_.size();
  pending_.clear();
  return true;
}

bool PageLines::Fill() {
  if (block_.size() != kMaxLine) block_.resize(kMaxLine);
  for (;;) {
    const ssize_t n = ::pread(fd_, block_.data(), block_.size(), static_cast<off_t>(readOffset_));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      failed_ = true;
      return false;
    }
    if (n == 0) {
      eof_ = true;
      return false;
    }
    block_.resize(static_cast<std::size_t>(n));
    blockPos_ = 0;
    readOffset_ += static_cast<std::uint64_t>(n);
    return true;
  }
}

bool PageLines::Next(std::string_view* line) {
  line_.clear();
  bool any = false;
  for (;;) {
    if (blockPos_ >= block_.size()) {
      if (eof_ || failed_ || !Fill()) {
        if (failed_ || !any) return false;
        break;  // the last line, without LF
      }
    }
    any = true;
    const std::string_view rest(block_.data() + blockPos_, block_.size() - blockPos_);
    const std::size_t lf = rest.find('\n');
    const std::string_view piece = rest.substr(0, lf);
    if (line_.size() < kMaxLine) line_.append(piece.substr(0, kMaxLine - line_.size()));
    if (lf == std::string_view::npos) {
      consumed_ += rest.size();
      blockPos_ = block_.size();
      continue;
    }
    consumed_ += lf + 1;
    blockPos_ += lf + 1;
    break;
  }
  if (!line_.empty() && line_.back() == '\r') line_.pop_back();
  *line = line_;
  return true;
}

bool TrailingWriter::Write(std::string_view bytes) {
  pending_.append(bytes);
  return pending_.size() < kBatch || Flush();
}

bool TrailingWriter::Flush() {
  if (!PwriteFully(fd_, pending_.data(), pending_.size(), offset_)) return false;
  offset_ += pending_.size();
  pending_.clear();
  return true;
}

bool TrailingWriter::Finish() {
  return Flush() && ::ftruncate(fd_, static_cast<off_t>(offset_)) == 0;
}

}  // namespace velkor::detail
