// The local files of DIRIRProxy: the temp folder, file handles, batched writes, and the page
// read back line by line (where outputs are opened: proxy_outputs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace velkor::detail {

// $TMPDIR, else /tmp, with a trailing "/".
std::string TempFolder();

// Move-only owner of a file descriptor.
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd) noexcept : fd_(fd) {}
  ~FileHandle() { Close(); }
  FileHandle(FileHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  int fd() const { return fd_; }
  bool IsOpen() const { return fd_ >= 0; }
  void Close() noexcept;

 private:
  int fd_ = -1;
};

// Collects small pieces into batches of at least 64 KiB; large pieces go straight through.
class BatchedWriter {
 public:
  explicit BatchedWriter(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes);
  bool Flush();
  std::uint64_t written() const { return written_; }

 private:
  static constexpr std::size_t kBatch = 64 * 1024;
  int fd_;
  std::string pending_;
  std::uint64_t written_ = 0;
};

// Reads a file from its start as lines ending at LF (a CR before the LF is dropped). A line
// longer than kMaxLine keeps its first kMaxLine bytes; the rest of it is skipped, so that a
// line of any length costs bounded memory.
class PageLines {
 public:
  static constexpr std::size_t kMaxLine = 64 * 1024;
  explicit PageLines(int fd) : fd_(fd) {}
  bool Next(std::string_view* line);  // false at the end or on a failed read (failed())
  bool failed() const { return failed_; }
  std::uint64_t consumed() const { return consumed_; }  // file bytes of the lines handed out

 private:
  bool Fill();
  int fd_;
  std::string block_;
  std::size_t blockPos_ = 0;
  std::uint64_t readOffset_ = 0;
  std::uint64_t consumed_ = 0;
  std::string line_;
  bool eof_ = false;
  bool failed_ = false;
};

// Writes at a file offset that trails the reading: links rewritten into the page's own file
// are always shorter than the lines they come from.
class TrailingWriter {
 public:
  explicit TrailingWriter(int fd) : fd_(fd) {}
  bool Write(std::string_view bytes);
  bool Finish();  // flushes and cuts the file where the writing ended

 private:
  bool Flush();
  static constexpr std::size_t kBatch = 64 * 1024;
  int fd_;
  std::string pending_;
  std::uint64_t offset_ = 0;
};

}  // namespace velkor::detail
