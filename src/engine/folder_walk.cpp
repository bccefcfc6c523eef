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
    const auto isFile = [](const FolderEntry& entry) {
      return entry.name != "." && entry.name != ".." && !entry.isDirectory;
    };
    while (std::optional<FolderEntry> entry = search->Next()) {
      if (!isFile(*entry)) continue;
      const std::string remotePath = remoteFolder + "/" + entry->name;
      const std::string localPath = localPrefix + entry->name;
      DeleteRemoteFile(remotePath);  // a missing remote file is no error
      const int r = StoreFile(localPath, remotePath);
      if (transferEvents_ != nullptr) transferEvents_->ItemDone(localPath, r);
      if (r == code::kCancelledByHost) {
        // The host stopped the walk: ErrorInformation lists what it left undone, this file first.
        SetFailedItem(true);
        errorInformation_ = localPath + "|";
        while ((entry = search->Next())) {
          if (isFile(*entry)) errorInformation_ += localPrefix + entry->name + "|";
        }
      }
      if (r != code::kOk) return r;
      uploaded = true;
    }
    return uploaded ? code::kOk : code::kNothingUploaded;
  });
}

}  // namespace velkor::detail
