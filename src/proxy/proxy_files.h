// The local files of DIRIRProxy: the temp folder, output files opened safely, batched writes,
// and the page read back line by line.
#pragma once

#include <chrono>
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

enum class OutputKind {
  kNew,             // must not exist yet (result 5 when it does); mode 0666 less the umask
  kNewPrivate,      // must not exist yet; created 0600 (it lies in the shared temp folder)
  kReplacePrivate,  // created or emptied; no symbolic link followed, a regular file of ours,
                    // left 0600 (the probe file and the default listing in the temp folder)
};

struct OpenedOutput {
  FileHandle file;  // read and write
  int code = 0;     // 0, 5 (exists) or 8 (not opened)
};
// kReplacePrivate names are shared by every instance, of this process and of others: the file
// is locked (flock) from before it is emptied until the handle closes, so that no instance
// empties a page another is still reading. The lock is waited for at most `lockWait` (8 after).
OpenedOutput OpenOutput(const std::string& path, OutputKind kind,
                        std::chrono::milliseconds lockWait = std::chrono::milliseconds(0));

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
