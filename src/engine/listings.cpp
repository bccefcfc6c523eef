// Listings: LIST or NLST of a remote folder into a local file or into a text, over the shared
// data-channel sequence.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "engine/data_channel.h"
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/local_file.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// A plain session's text listing reads in blocks of this size, whatever PacketSize says.
constexpr int kPlainTextListingBlock = 4096;

// Errors that say the path itself is unusable, not that the entry is missing or refuses us.
bool IsMalformedPath(int error) {
  return error == ENOTDIR || error == ENAMETOOLONG || error == EINVAL || error == ELOOP;
}

// Where a listing started and whether it entered the folder: the session goes back there once
// the listing is over, whether it worked or not (tree walks address folders relative to it).
struct ListingPlace {
  std::string& savedDirectory;
  bool entered = false;

  int Finish(FtpEngine& engine, int result) const {
    if (entered) engine.ChangeDirectory(savedDirectory);
    return result;
  }
};

// The listing's first command before it changes into the folder: where it is, to come back to.
// It waits on nothing, so it can go out with TYPE and the passive request.
const std::vector<std::string>& ListingAheadOfTransfer() {
  static const std::vector<std::string> kAhead{"PWD"};
  return kAhead;
}

// The part of a listing both forms share: PWD remembered, CWD into the folder, the listing
// command (with the name-list pattern while its flag is set), the flag cleared once accepted.
DataOperation ListingOperation(FtpEngine& engine, const std::string& commandWord,
                               const std::string& remoteFolder, ListingPlace& place) {
  DataOperation operation;
  operation.transferCommand =
      engine.nameListPatternSet() ? commandWord + " " + engine.nameListPattern() : commandWord;
  operation.direction = DataDirection::kReceive;
  operation.progress.path = remoteFolder;  // of a size nobody knows before it ends
  // A listing ends when its data stop coming, however they stop; the final reply decides.
  operation.readErrorEndsData = true;
  operation.finalReplyAfterUnexpected = true;
  operation.ahead = ListingAheadOfTransfer();
  operation.beforeTransfer = [&engine, &remoteFolder, &place] {
    place.savedDirectory = engine.QueryCurrentDirectory();
    // A folder that cannot be entered ("550 Failed to change directory.") fails the listing:
    // the current folder's listing in its place sent tree walks down the login folder again
    // and again.
    const int entering = engine.ChangeDirectory(remoteFolder);
    place.entered = entering == code::kOk;
    return entering;
  };
  // A secure session's LIST keeps the flag set.
  const bool keepFlag = engine.isSecure() && commandWord == "LIST";
  operation.transferAccepted = [&engine, keepFlag] {
    if (!keepFlag) engine.ClearNameListPattern();
  };
  return operation;
}

bool BreaksListing(const FtpEngine& engine, const std::string& commandWord,
                   const std::string& remoteFolder) {
  return BreaksCommandLine(commandWord) || BreaksCommandLine(remoteFolder) ||
         (engine.nameListPatternSet() && BreaksCommandLine(engine.nameListPattern()));
}

}  // namespace

std::vector<std::string> FtpEngine::ListingAhead() {
  std::vector<std::string> batch = DataPreparationAhead();
  // The PWD follows the request for the data connection; without one (no listener for PORT)
  // the sequence stops before it.
  constexpr std::size_t kTypeAndRequest = 2;
  if (batch.size() == kTypeAndRequest) {
    batch.insert(batch.end(), ListingAheadOfTransfer().begin(), ListingAheadOfTransfer().end());
  }
  return batch;
}

int FtpEngine::ListToFile(const std::string& commandWord, const std::string& remoteFolder,
                          const std::string& localPath, char mode) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksListing(*this, commandWord, remoteFolder)) return code::kBadArgument;
    const bool append = mode == 'A';
    LocalFile file;
    ListingPlace place{savedFileListingDirectory_};
    DataOperation operation = ListingOperation(*this, commandWord, remoteFolder, place);
    operation.finalFailure = code::kListingFailed;
    operation.beforeData = [&] {
      // Looked at, not opened: opening a FIFO to see whether it is there would block.
      struct stat existing {};
      if (::stat(localPath.c_str(), &existing) == 0) {
        if (!append) return code::kLocalFileNotCreated;  // 'W' never replaces a file
      } else if (IsMalformedPath(errno)) {
        return code::kLocalFileNotCreated;
      }
      if (!append) {
        // A file that cannot be made shows at the first write (129), or at the end of a
        // listing that brought no data.
        file = LocalFile::CreateNew(localPath);
        return code::kOk;
      }
      file = LocalFile::OpenOrCreateForUpdate(localPath);
      if (!file.IsOpen()) {
        return errno == ENOENT || IsMalformedPath(errno) ? code::kListingPathInvalid
                                                         : code::kInternalFailure;
      }
      return file.SeekToEnd() ? code::kOk : code::kInternalFailure;
    };
    operation.consume = [&file](const char* data, std::size_t size) {
      return file.IsOpen() && file.WriteAll(data, size);
    };
    int result = RunDataSequence(operation);
    // An empty folder's listing into a file that was never made is no listing file: 0 would
    // send the host to read a file that is not there.
    if (result == code::kOk && !file.IsOpen()) result = code::kListingFailed;
    return place.Finish(*this, result);
  });
}

int FtpEngine::ListToText(const std::string& commandWord, const std::string& remoteFolder,
                          std::string& text) {
  text.clear();
  const int result = ListToText(commandWord, remoteFolder,
                                [&text](std::string_view block) { text.append(block); });
  if (result != code::kOk) text.clear();
  text.shrink_to_fit();  // as large as the listing, no larger
  return result;
}

int FtpEngine::ListToText(const std::string& commandWord, const std::string& remoteFolder,
                          const std::function<void(std::string_view)>& take) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksListing(*this, commandWord, remoteFolder)) return code::kBadArgument;
    ListingPlace place{savedTextListingDirectory_};
    DataOperation operation = ListingOperation(*this, commandWord, remoteFolder, place);
    operation.finalFailure = code::kListingFailed;
    operation.blockSize = isSecure() ? settings.PacketSize : kPlainTextListingBlock;
    operation.consume = [&take](const char* data, std::size_t size) {
      // Each block counts up to its first NUL, as a C string would.
      const void* nul = std::memchr(data, '\0', size);
      take({data, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - data) : size});
      return true;
    };
    return place.Finish(*this, RunDataSequence(operation));
  });
}

std::string FtpEngine::ListToString(const std::string& commandWord,
                                    const std::string& remoteFolder) {
  std::string text;
  ListToText(commandWord, remoteFolder, text);
  return text;
}

}  // namespace velkor::detail
