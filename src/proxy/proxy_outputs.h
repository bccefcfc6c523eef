// Where DIRIRProxy's answers land on the local disk, so that no other local user can lock,
// read or redirect them, and no failed call leaves a half-written file behind:
//
// - the probe page, which only the component reads, in a folder of the user's own
//   (PrivateFolder);
// - "DirInfo.txt" and a file Login downloads, in the shared temp folder where hosts read them,
//   received into a private temporary file beside the name and renamed into place;
// - the host's own output paths, created exclusively and removed again when the call fails.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>

#include "proxy/proxy_files.h"

namespace velkor::detail {

// $XDG_RUNTIME_DIR/velkorftp/ when that is set, else $TMPDIR/velkorftp-<uid>/: created 0700,
// and used only when it is a folder (not a link) owned by the user. When another user holds
// that name, a fresh folder made by mkdtemp serves the one call and is removed with this.
class PrivateFolder {
 public:
  PrivateFolder();
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool usable() const { return !path_.empty(); }
  const std::string& path() const { return path_; }  // with a trailing "/"

 private:
  std::string path_;
  bool forThisCallOnly_ = false;
};

enum class OutputKind {
  kNew,            // a host's path that must not exist yet (5 when it does); 0666 less the umask
  kNewPrivate,     // the same, created 0600 (a listing can repeat the URL with its password)
  kNewBeside,      // a name in a shared folder that must not exist yet: received beside it
  kReplaceBeside,  // a name in a shared folder that is replaced: received beside it
};

// One output of one call. The answer is written to fd(); Commit() puts it at its path. An
// output that is not committed removes what the call made: the file beside the name, or the
// new file itself (only while the path still names the file this call created).
//
//   OutputFile out(path, OutputKind::kReplaceBeside);
//   if (out.code() != 0) return out.code();
//   ... write to out.fd() ...
//   return out.Commit(lockWait);
class OutputFile {
 public:
  OutputFile(std::string path, OutputKind kind);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  int code() const { return code_; }     // 0, 5 (exists) or 8 (not opened)
  int fd() const { return file_.fd(); }  // read and write

  // 0; 5 when a name that must be new was taken meanwhile; 8 when the name to replace is not a
  // regular file of the user's with one link, or is held (flock) longer than `lockWait` by
  // another instance, or the rename fails. The lock is held for the rename alone.
  int Commit(std::chrono::milliseconds lockWait);

 private:
  std::string path_;
  std::string beside_;  // the private temporary file, for the kinds received beside the name
  OutputKind kind_;
  FileHandle file_;
  int code_ = 0;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  bool committed_ = false;
};

}  // namespace velkor::detail
