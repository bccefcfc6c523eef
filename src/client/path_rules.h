// How DIRIR's transfer methods take their path arguments apart.
#pragma once

#include <string>
#include <string_view>

namespace velkor::detail {

// The remote argument of an upload: folder and name split at the LAST backslash ("/pub\b.txt").
// No backslash: both empty (the argument is not used).
struct RemoteUploadTarget {
  std::string folder;
  std::string name;
};
RemoteUploadTarget SplitUploadArgument(std::string_view remoteArgument);

// A remote download path split at its last "/": "/a.txt" gives folder "/" and name "a.txt";
// no "/" gives both empty.
struct RemotePathParts {
  std::string folder;
  std::string name;
};
RemotePathParts SplitRemotePath(std::string_view remotePath);

// The file-name part of a local path: what follows its last '/', empty when there is none.
std::string LocalFileName(std::string_view localPath);

}  // namespace velkor::detail
