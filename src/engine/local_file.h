// Local files of the transfers: one descriptor over open(2), closed on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace velkor::detail {

// A local file over open(2), closed on destruction. Every open takes regular files only and
// never waits: a FIFO, a device or a folder at the path fails the open (errno EISDIR for a
// folder, EINVAL for the others) instead of blocking until another process opens its other end.
class LocalFile {
 public:
  LocalFile() = default;
  ~LocalFile() { Close(); }
  LocalFile(LocalFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  LocalFile& operator=(LocalFile&& other) noexcept;
  LocalFile(const LocalFile&) = delete;
  LocalFile& operator=(const LocalFile&) = delete;

  static LocalFile OpenForReading(const std::string& path);         // read only
  static LocalFile CreateForWriting(const std::string& path);       // created or emptied
  static LocalFile OpenForUpdate(const std::string& path);          // read and write, kept as it is
  static LocalFile OpenForAppending(const std::string& path);       // must exist; read, append
  static LocalFile CreateNew(const std::string& path);              // fails when the entry exists
  static LocalFile OpenOrCreateForUpdate(const std::string& path);  // kept, or made empty

  bool IsOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Close() noexcept;

  // Every byte or false.
  bool WriteAll(const char* data, std::size_t size);
  // Up to `size` bytes; 0 at the end, -1 on failure.
  int64_t Read(char* buffer, std::size_t size);
  bool SeekTo(int64_t offset);
  bool SeekToEnd();

 private:
  explicit LocalFile(int fd) : fd_(fd) {}
  static LocalFile OpenRegular(const std::string& path, int flags);
  int fd_ = -1;
};

// True when something other than a regular file (a folder, a FIFO, a device) is at `path`:
// looked at, never opened.
bool IsNonRegularEntry(const std::string& path);

// True when no file can be made at `path` because the folder it names is not there (or is no
// folder): looked at, nothing made.
bool IsInMissingFolder(const std::string& path);

// The size of the file at `path`, or nullopt when there is no such entry.
std::optional<int64_t> LocalFileSize(const std::string& path);

}  // namespace velkor::detail
