// The upload of one local folder's matching files into one remote folder.
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/result_codes.h"
#include "platform/folder_search.h"

namespace velkor::detail {

int FtpEngine::StoreFolderFiles(const std::string& searchPattern, const std::string& remoteFolder,
                                const std::string& localPrefix) {
  return Guarded(code::kInternalFailure, [&] {
    std::optional<FolderSearch> search = FolderSearch::Start(searchPattern);
    if (!search) return code::kNothingUploaded;
    bool uploaded = false;
    while (std::optional<FolderEntry> entry = search->Next()) {
      if (entry->name == "." || entry->name == ".." || entry->isDirectory) continue;
      const std::string remotePath = remoteFolder + "/" + entry->name;
      DeleteRemoteFile(remotePath);  // a missing remote file is no error
      if (int r = StoreFile(localPrefix + entry->name, remotePath); r != code::kOk) return r;
      uploaded = true;
    }
    return uploaded ? code::kOk : code::kNothingUploaded;
  });
}

}  // namespace velkor::detail
