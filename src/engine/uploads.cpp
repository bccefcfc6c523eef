// Uploads (STOR, APPE, STOU, REST + STOR, a text as a file) and the SIZE queries.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "common/progress_reporter.h"
#include "engine/data_channel.h"
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/local_file.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// The upload of a local file into `operation` (made in place: its hooks point into it): opened
// after the settings check and before anything is sent (103 when it cannot be read); each block
// read from it is sent. `remotePath` names the transfer in the host's progress events, whose
// total is the local file's size.
void FileUpload(DataOperation& operation, std::string transferCommand,
                const std::string& localPath, LocalFile& file, const FtpEngine& engine,
                std::string remotePath) {
  operation.transferCommand = std::move(transferCommand);
  operation.direction = DataDirection::kSend;
  operation.progress.path = std::move(remotePath);
  operation.beforeData = [&localPath, &file, &engine, &progress = operation.progress] {
    file = LocalFile::OpenForReading(localPath);
    if (!file.IsOpen()) return code::kLocalFileUnreadable;
    if (ProgressReporter::Listened(engine.transferEvents())) {
      progress.total = LocalFileSize(localPath).value_or(-1);
    }
    return code::kOk;
  };
  operation.produce = [&file](char* buffer, std::size_t size) { return file.Read(buffer, size); };
}

// "213 1234" -> 1234: the digits after the code's space; none give 0, too many -1.
int64_t SizeFromMessage(std::string_view message) {
  std::size_t i = 0;
  while (i < message.size() && message[i] == ' ') ++i;
  int64_t value = 0;
  for (; i < message.size() && message[i] >= '0' && message[i] <= '9'; ++i) {
    if (value > (std::numeric_limits<int64_t>::max() - 9) / 10) return -1;
    value = value * 10 + (message[i] - '0');
  }
  return value;
}

std::string SizeCommand(const std::string& remoteName) { return "SIZE " + remoteName; }

// A size query's commands, in wire order: TYPE, then SIZE.
std::vector<std::string> SizeQueryCommands(int32_t type, const std::string& remoteName) {
  return {std::string(TypeCommand(type)), SizeCommand(remoteName)};
}

}  // namespace

int FtpEngine::StoreFile(const std::string& localPath, const std::string& remoteName) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    LocalFile file;
    DataOperation operation;
    FileUpload(operation, "STOR " + remoteName, localPath, file, *this, remoteName);
    operation.raisePacketSize = true;
    operation.clearLoginOnUnexpected = true;
    return RunDataSequence(operation);
  });
}

int FtpEngine::AppendToFile(const std::string& localPath, const std::string& remoteName) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    LocalFile file;
    DataOperation operation;
    FileUpload(operation, "APPE " + remoteName, localPath, file, *this, remoteName);
    operation.raisePacketSize = isSecure();
    operation.clearLoginOnUnexpected = isSecure();
    return RunDataSequence(operation);
  });
}

int FtpEngine::StoreUniqueFile(const std::string& localPath, const std::string& remoteFolder) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteFolder) || BreaksCommandLine(LocalFileName(localPath))) {
      return code::kBadArgument;
    }
    LocalFile file;
    // A plain "STOU" lets the server choose the name; the secure form proposes the local one.
    // The server picks the name: the events name the folder.
    DataOperation operation;
    FileUpload(operation,
               isSecure() ? "STOU " + std::string(LocalFileName(localPath)) : std::string("STOU"),
               localPath, file, *this, remoteFolder);
    // Whatever CWD answers, the file goes up; only a lost control connection stops it.
    operation.preparatory.push_back({"CWD " + remoteFolder, 0});
    operation.raisePacketSize = isSecure();
    operation.clearLoginOnUnexpected = isSecure();
    return RunDataSequence(operation);
  });
}

int FtpEngine::ResumeStoreFile(const std::string& localPath, const std::string& remoteName) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    LocalFile file;
    int64_t offset = 0;
    DataOperation operation;
    FileUpload(operation, "STOR " + remoteName, localPath, file, *this, remoteName);
    operation.clearLoginOnUnexpected = isSecure();
    // The file is opened only once the sizes show there is something to send.
    operation.beforeData = [&] {
      offset = QueryRemoteSize(remoteName);
      if (offset == code::kSizeUnknown) return code::kResumeImpossible;
      // Nothing beyond what the server has: there is nothing to send.
      const int64_t size = LocalFileSize(localPath).value_or(0);
      if (size <= offset) return code::kTransferFailed;
      file = LocalFile::OpenForReading(localPath);
      if (!file.IsOpen()) return code::kLocalFileUnreadable;
      operation.preparatory.push_back({"REST " + std::to_string(offset), 350});
      // What the server has counts as done from the start.
      operation.progress.total = size;
      operation.progress.done = offset;
      return code::kOk;
    };
    operation.afterConnect = [&] {
      return file.SeekTo(offset) ? code::kOk : code::kInternalFailure;
    };
    return RunDataSequence(operation);
  });
}

int FtpEngine::StoreText(const std::string& remoteName, const std::string& text) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    DataOperation operation;
    operation.transferCommand = "STOR " + remoteName;
    operation.direction = DataDirection::kSend;
    operation.passiveWithoutSpace = true;
    operation.clearLoginOnUnexpected = isSecure();
    operation.text = text;
    operation.progress = {.path = remoteName, .total = static_cast<int64_t>(text.size())};
    operation.afterConnect = [&] {
      // The block is the text: it goes in one piece, and PacketSize keeps its length.
      if (!text.empty()) {
        settings.PacketSize = static_cast<int32_t>(
            std::min<std::size_t>(text.size(), std::numeric_limits<int32_t>::max()));
      }
      return code::kOk;
    };
    return RunDataSequence(operation);
  });
}

int64_t FtpEngine::QueryRemoteSize(const std::string& remoteName) {
  return Guarded(int64_t{code::kSizeUnknown}, [&]() -> int64_t {
    if (BreaksCommandLine(remoteName)) return code::kSizeUnknown;
    if (Exchange(SizeCommand(remoteName)) != 213) return code::kSizeUnknown;
    int64_t size = SizeFromMessage(lastReplyMessage_);
    // The last reply code holds the size, as far as it fits.
    lastReplyCode_ = static_cast<int>(std::min<int64_t>(size, std::numeric_limits<int>::max()));
    return size;
  });
}

std::string FtpEngine::QueryRemoteSizeText(const std::string& remoteName) {
  return Guarded(std::string(), [&] {
    if (!IsModeValid(settings.Mode) || !IsTypeValid(settings.Type)) return std::string();
    if (BreaksCommandLine(remoteName)) return std::string();
    const std::vector<std::string> commands = SizeQueryCommands(settings.Type, remoteName);
    // A refused TYPE still asks for the size.
    if (Exchange(commands[0]) == code::kNoReply) return std::string();
    if (Exchange(commands[1]) != 213) return std::string();
    return lastReplyMessage_;  // " 1234\r\n": the caller converts it
  });
}

std::vector<std::string> FtpEngine::RemoteSizeAhead(const std::string& remoteName) const {
  if (!CanSendTransferAhead()) return {};
  return {SizeCommand(remoteName)};
}

std::vector<std::string> FtpEngine::SizeQueryAhead(const std::string& remoteName) const {
  if (!CanSendTransferAhead()) return {};
  return SizeQueryCommands(settings.Type, remoteName);
}

}  // namespace velkor::detail
