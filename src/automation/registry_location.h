// Where the registry file lives, and whether it may be used.
//
// The file is $VELKORFTP_REGISTRY, else $XDG_DATA_HOME/velkorftp/registry, else
// <home>/.local/share/velkorftp/registry with the home folder from $HOME or, without it, from the
// password database. There is no shared fallback: a registry names the modules that creation
// loads, so a file another user could plant or change would run that user's code in the caller.
// For the same reason, as ssh treats its key files, the file, its folder and every symbolic link
// on the way to it must be changeable by nobody but the caller and root.
#pragma once

#include <sys/stat.h>
#include <velkorftp/automation.h>

#include <string>

namespace velkor::detail {

// The registry path as the environment gives it now; E_REGISTRY_NO_HOME when there is none.
HRESULT RegistryFilePath(std::string* out);

// The file that reads and changes go to: `path` with its symbolic links followed (a change writes
// through to the link's target instead of replacing the link). E_REGISTRY_NOT_TRUSTED when a
// link, a folder on the way or the file itself fails the ownership rule.
struct RegistryFile {
  std::string path;  // links resolved; the file may not exist yet
  bool folderExists = false;
};
HRESULT LocateRegistryFile(const std::string& given, RegistryFile* out);

// The ownership rule for one file or folder.
bool OthersCanChange(const struct stat& st);
// The caller may replace this file: its own, with the owner's write bit (root's 0444 file stays
// read-only to root as well).
bool CallerMayWrite(const struct stat& st);

}  // namespace velkor::detail
