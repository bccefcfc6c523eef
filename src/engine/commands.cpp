// Commands answered by a single reply: directories, deletes, renames, queries, logout.
#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// Shared by the methods that run these commands and those that list them for sending ahead, so
// both produce the same text.
constexpr std::string_view kChangeDirectory = "CWD ";
constexpr std::string_view kChangeToParent = "CDUP";
constexpr std::string_view kSystem = "SYST";

std::string ChangeDirectoryCommand(const std::string& path) {
  return std::string(kChangeDirectory) + path;
}

}  // namespace

// Send, take the reply, judge it: the expected reply gives 0, any other its mapped code.
int FtpEngine::RunCommand(const std::string& command, int expected) {
  // The raw reply code stays in the member beside the mapped result, because MoveRemote branches
  // on it after this returns.
  lastReplyCode_ = Exchange(command);
  return lastReplyCode_ == expected ? code::kOk : MapReplyCode(lastReplyCode_);
}

int FtpEngine::ChangeDirectory(const std::string& path) {
  return Guarded(code::kInternalFailure,
                 [&] { return RunCommand(ChangeDirectoryCommand(path), 250); });
}

int FtpEngine::ChangeToParent() {
  return Guarded(code::kInternalFailure,
                 [&] { return RunCommand(std::string(kChangeToParent), 250); });
}

int FtpEngine::MakeDirectory(const std::string& path) {
  // Success here is 257, not the 250 of the other directory commands; a 250 goes through
  // MapReplyCode like any unexpected reply.
  return Guarded(code::kInternalFailure, [&] { return RunCommand("MKD " + path, 257); });
}

int FtpEngine::RemoveDirectory(const std::string& path) {
  return Guarded(code::kInternalFailure, [&] { return RunCommand("RMD " + path, 250); });
}

int FtpEngine::DeleteRemoteFile(const std::string& path) {
  // The path is not checked here: the multiple-file deletes test it with BreaksCommandLine first
  // and record kArgumentMissing instead of calling.
  return Guarded(code::kInternalFailure, [&] { return RunCommand("DELE " + path, 250); });
}

int FtpEngine::MoveRemote(const std::string& oldPath, const std::string& newPath) {
  return Guarded(code::kInternalFailure, [&] {
    // 350 is an intermediate reply: the server has accepted the old name and waits for RNTO as the
    // very next command.
    int r = RunCommand("RNFR " + oldPath, 350);
    if (lastReplyCode_ != 350) return r;  // no RNTO after a refused RNFR
    return RunCommand("RNTO " + newPath, 250);
  });
}

int FtpEngine::RenameRemote(const std::string& oldPath, const std::string& newName) {
  // The entry stays in its folder: /pub/a.txt + b.txt -> /pub/b.txt; a.txt + b.txt -> /b.txt.
  auto slash = oldPath.rfind('/');
  // For "/a.txt" the slash is at 0, so the folder is empty and the join below still gives a single
  // slash, "/b.txt".
  std::string folder = slash == std::string::npos ? std::string() : oldPath.substr(0, slash);
  return MoveRemote(oldPath, folder + "/" + newName);
}

std::string FtpEngine::QueryCurrentDirectory() {
  return Guarded(std::string(), [&] {
    lastReplyCode_ = Exchange("PWD");
    // Empty means failure to the caller: DownloadMultipleFile turns it into kRemoteFolderInvalid.
    if (lastReplyCode_ != 257) return std::string();
    return QuotedDirectory(lastReplyText_);
  });
}

std::string FtpEngine::QuerySystem() {
  return Guarded(std::string(), [&] {
    lastReplyCode_ = Exchange(kSystem);
    return lastReplyCode_ == 215 ? lastReplyMessage_ : std::string();
  });
}

std::vector<std::string> FtpEngine::ChangeDirectoryAhead(const std::string& path) const {
  // Nothing is sent from here. Without pipelining the list is empty, and the command goes out only
  // when ChangeDirectory runs.
  if (!pipelining()) return {};
  return {ChangeDirectoryCommand(path)};
}

std::vector<std::string> FtpEngine::ChangeToParentAhead() const {
  if (!pipelining()) return {};
  return {std::string(kChangeToParent)};
}

std::vector<std::string> FtpEngine::SystemQueryAhead() const {
  if (!pipelining()) return {};
  return {std::string(kSystem)};
}

int FtpEngine::CloseSession() {
  return Guarded(code::kInternalFailure, [&] {
    if (isSecure()) {
      // Closing without a login differs by session kind: a secure session reports kLogoutRefused,
      // a plain one below reports success and sends nothing.
      if (loggedIn_ != 1) return code::kLogoutRefused;
      int r = CloseSecureSession();
      // A failed close returns before the flag is cleared, so the session still counts as logged
      // in and CloseSession can be called again.
      if (r != code::kOk) return r;
      loggedIn_ = 0;
      return code::kOk;
    }
    if (loggedIn_ != 1) return code::kOk;
    lastReplyCode_ = SendCommand("QUIT");
    // A lost reply ends here as well, since kNoReply is not 221; the socket then stays open and
    // loggedIn_ stays 1.
    if (lastReplyCode_ != 221) return code::kLogoutRefused;
    plainControl_.Close();
    loggedIn_ = 0;
    return code::kOk;
  });
}

}  // namespace velkor::detail
