#include "proxy/proxy_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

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
