/*
 * Each function cuts at the last separator and returns copies, so results outlive the text passed
 * in.
 */
#include "client/path_rules.h"

namespace velkor::detail {

RemoteUploadTarget SplitUploadArgument(std::string_view remoteArgument) {
  auto cut = remoteArgument.rfind('\\');
  if (cut == std::string_view::npos) return {};
  return {std::string(remoteArgument.substr(0, cut)), std::string(remoteArgument.substr(cut + 1))};
}

RemotePathParts SplitRemotePath(std::string_view remotePath) {
  auto cut = remotePath.rfind('/');
  if (cut == std::string_view::npos) return {};
  std::string folder(remotePath.substr(0, cut));
  // A cut at 0 leaves an empty folder, put back as "/"; "/pub/" gives "/pub" and an empty name.
  return {folder.empty() ? "/" : folder, std::string(remotePath.substr(cut + 1))};
}

std::string LocalFileName(std::string_view localPath) {
  auto cut = localPath.rfind('/');
  return cut == std::string_view::npos ? std::string() : std::string(localPath.substr(cut + 1));
}

}  // namespace velkor::detail
