// Downloads: RETR into a new local file, and REST + RETR onto the end of an existing one.
#include <cerrno>

#include "common/progress_reporter.h"
#include "engine/data_channel.h"
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/local_file.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// Reasons the path itself is unusable, as opposed to the file refusing us.
bool IsPathInvalid(int error) {
  return error == ENOENT || error == ENOTDIR || error == ENAMETOOLONG || error == EINVAL ||
         error == ELOOP;
}

}  // namespace

int FtpEngine::RetrieveFile(const std::string& remoteName, const std::string& localPath) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    LocalFile file;
    DataOperation operation;
    operation.transferCommand = "RETR " + remoteName;
    operation.direction = DataDirection::kReceive;
    operation.clearLoginOnUnexpected = true;
    operation.progress = {.path = remoteName, .totalFromReply = true};
    // A FIFO, device or folder at the target, or a target in a folder that is not there, is
    // refused before RETR: a transfer cut off after it had started can cost the session
    // (proftpd, and at times pure-ftpd, end a TLS session whose data connection broke).
    operation.beforeData = [&] {
      return IsNonRegularEntry(localPath) || IsInMissingFolder(localPath)
                 ? code::kLocalFileNotCreated
                 : code::kOk;
    };
    // Made only once the server agreed to send: a refused RETR leaves the local file alone.
    operation.afterConnect = [&] {
      file = LocalFile::CreateForWriting(localPath);
      return file.IsOpen() ? code::kOk : code::kLocalFileNotCreated;
    };
    operation.consume = [&](const char* data, std::size_t size) {
      return file.WriteAll(data, size);
    };
    return RunDataSequence(operation);
  });
}

int FtpEngine::ResumeRetrieveFile(const std::string& remoteName, const std::string& localPath) {
  return Guarded(code::kInternalFailure, [&] {
    if (BreaksCommandLine(remoteName)) return code::kBadArgument;
    LocalFile file;
    bool fileUnusable = false;
    DataOperation operation;
    operation.transferCommand = "RETR " + remoteName;
    operation.direction = DataDirection::kReceive;
    operation.clearLoginOnUnexpected = isSecure();
    operation.beforeData = [&] {
      std::optional<int64_t> size = LocalFileSize(localPath);
      // The file must take appended bytes: checked before anything is sent.
      if (!size || !LocalFile::OpenForAppending(localPath).IsOpen()) {
        return code::kResumeImpossible;
      }
      // 64-bit: a download past 2 GiB resumes where it stopped.
      operation.preparatory.push_back({"REST " + std::to_string(*size), 350});
      // After REST servers announce either the whole size or the rest's: a listening host is
      // given the size SIZE reports (the one command only a listener adds), else none.
      operation.progress = {.path = remoteName, .done = *size};
      if (ProgressReporter::Listened(transferEvents())) {
        operation.progress.total = QueryRemoteSize(remoteName);
      }
      file = LocalFile::OpenForUpdate(localPath);
      if (!file.IsOpen()) {
        if (IsPathInvalid(errno)) return code::kLocalFileUnreadable;
        fileUnusable = true;  // fails when the file is first moved in, after RETR
      }
      return code::kOk;
    };
    operation.afterConnect = [&] {
      return !fileUnusable && file.SeekToEnd() ? code::kOk : code::kInternalFailure;
    };
    operation.consume = [&](const char* data, std::size_t size) {
      return file.WriteAll(data, size);
    };
    return RunDataSequence(operation);
  });
}

std::vector<std::string> FtpEngine::ResumeRetrieveAhead(const std::string& remoteName) {
  std::vector<std::string> batch = DataPreparationAhead();
  // The size a listening host is given is asked first (it waits on no reply either); REST waits
  // for the passive reply, as it always goes just before the transfer command.
  if (batch.empty() || !ProgressReporter::Listened(transferEvents())) return batch;
  std::vector<std::string> size = RemoteSizeAhead(remoteName);
  batch.insert(batch.begin(), size.begin(), size.end());
  return batch;
}

}  // namespace velkor::detail
