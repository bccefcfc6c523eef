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
    int firstFailure = code::kOk;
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
      if (r == code::kOk) {
        uploaded = true;
        continue;
      }
      // One file that cannot be sent (a FIFO, an unreadable file, a refused STOR) is recorded,
      // and the others still go, so that the host can send again exactly what failed.
      SetFailedItem(true);
      errorInformation_ += localPath + "|";
      if (firstFailure == code::kOk) firstFailure = r;
      if (r == code::kCancelledByHost) {
        // The host stopped the walk: ErrorInformation lists what it left undone as well.
        while ((entry = search->Next())) {
          if (isFile(*entry)) errorInformation_ += localPrefix + entry->name + "|";
        }
        return r;
      }
      // A session that is gone takes every later file with it: the walk ends.
      if (r == code::kNoReply || controlOutOfStep_) {
        loggedIn_ = 0;
        return r;
      }
      if (!loggedIn()) return r;
    }
    if (firstFailure != code::kOk) return firstFailure;
    return uploaded ? code::kOk : code::kNothingUploaded;
  });
}

}  // namespace velkor::detail
