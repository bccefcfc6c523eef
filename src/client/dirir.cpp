// DIRIR's methods: the frame around each engine operation.
#include "client/dirir.h"

#include <cstdlib>
#include <limits>

#include "automation/bstr_text.h"
#include "client/dirir_framed.h"
#include "client/dirir_result_codes.h"
#include "client/path_rules.h"
#include "client/text_output.h"

namespace velkor::detail {

namespace {

// Where an upload lands: the folder with a "/" after it, and the target's name or else the
// local file's.
std::string UploadPath(std::string folder, const std::string& name, std::string_view localName) {
  // A separator is added only where it is lacking: "/in" and "/in/" both give "/in/a.txt" for
  // a.txt. An empty folder becomes "/", so the result is then a path from the root.
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder + (name.empty() ? std::string(localName) : name);
}

// Reads the number at the start of a size text and clamps it to 32 bits. "1234 bytes" gives 1234,
// a text with no leading number gives 0, and "3000000000" gives 2147483647. Numbers too long for
// strtoll come back as its own limits and are clamped the same way.
int32_t LeadingNumber32(const std::string& text) {
  // strtoll takes leading white space and a sign, and stops at the first other character.
  long long value = std::strtoll(text.c_str(), nullptr, 10);
  // The 32-bit output cannot carry sizes of 2 GiB and more; it saturates rather than wraps.
  if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(value);
}

}  // namespace

// Writes its checks out here instead of going through Framed or FramedAhead. The HRESULT reports
// only a call made inside an event or a null pRetVal; refused arguments, the session's outcome and
// exceptions from the try block all arrive in *pRetVal together with S_OK.
HRESULT DIRIR::Login(BSTR strHostIP, BSTR strUserID, BSTR strPassword, int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  try {
    std::string host = FromBstr(strHostIP);
    std::string user = FromBstr(strUserID);
    std::string pass = FromBstr(strPassword);
    const EngineSettings& s = engine_.settings;
    // The comma expression stores the code first and then returns S_OK, so the order of its two
    // halves matters.
    if (int rc = MethodFrame::RequireNotEmpty({&host, &user, &pass})) return *pRetVal = rc, S_OK;
    // The firewall and account settings are checked for line breaks along with the arguments, but
    // they were left out of the check above: they may be empty, while host, user and password may
    // not.
    if (int rc = MethodFrame::RequireSingleLine({&host, &user, &pass, &s.FirewallHostIP,
                                                 &s.FirewallUserID, &s.FirewallPassword,
                                                 &s.AccountNameID})) {
      return *pRetVal = rc, S_OK;
    }
    *pRetVal = frame_.Timed([&] { return engine_.OpenSession(host, user, pass); });
  } catch (...) {
    *pRetVal = 110;
  }
  return S_OK;
}

HRESULT DIRIR::Logout(int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  *pRetVal = frame_.Timed([&] { return engine_.CloseSession(); });
  return S_OK;
}

// Runs the methods that take one path. `operation` is the engine member that does the work;
// `ahead`, when not null, is the one that supplies commands to send early, and without it the list
// is empty. `text` lives outside the lambdas because the check step fills it and the two later
// steps read it, so the checks have to run first.
HRESULT DIRIR::OnePathCommand(BSTR path, int* pRetVal, PathOperation operation, PathAhead ahead) {
  std::string text;
  return FramedAhead(
      pRetVal,
      [&] {
        text = FromBstr(path);
        if (int rc = MethodFrame::RequireNotEmpty({&text})) return rc;
        // An FTP command ends at its line break, so a path that contained one would turn into two
        // commands.
        return MethodFrame::RequireSingleLine({&text});
      },
      [&] { return ahead != nullptr ? (engine_.*ahead)(text) : std::vector<std::string>{}; },
      [&] { return frame_.Timed([&] { return (engine_.*operation)(text); }); }, [] {});
}

// Converts and checks both paths inside the framed body, so no commands are offered for early
// sending. The order of the arguments is kept: for a rename or a move, `first` is the old path and
// `second` the new one.
HRESULT DIRIR::TwoPathCommand(BSTR first, BSTR second, int* pRetVal,
                              TwoPathOperation operation) {
  return Framed(pRetVal, [&] {
    std::string a = FromBstr(first);
    std::string b = FromBstr(second);
    if (int rc = MethodFrame::RequireNotEmpty({&a, &b})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&a, &b})) return rc;
    return frame_.Timed([&] { return (engine_.*operation)(a, b); });
  });
}

HRESULT DIRIR::CreateRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) {
  return OnePathCommand(strRemoteFolderPath, pRetVal, &FtpEngine::MakeDirectory);
}

HRESULT DIRIR::DeleteRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) {
  return OnePathCommand(strRemoteFolderPath, pRetVal, &FtpEngine::RemoveDirectory);
}

HRESULT DIRIR::DeleteFile(BSTR strRemoteFilePath, int* pRetVal) {
  return OnePathCommand(strRemoteFilePath, pRetVal, &FtpEngine::DeleteRemoteFile);
}

HRESULT DIRIR::CurrentWorkingDir(BSTR strRemoteFolderPath, int* pRetVal) {
  // CWD changes no file: it can go out before the NOOP is answered (a session that is gone
  // needs a new login, which starts in its own folder).
  return OnePathCommand(strRemoteFolderPath, pRetVal, &FtpEngine::ChangeDirectory,
                        &FtpEngine::ChangeDirectoryAhead);
}

HRESULT DIRIR::RenameFile(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath, int* pRetVal) {
  return TwoPathCommand(strOldRemoteFilePath, strNewRemoteFilePath, pRetVal,
                        &FtpEngine::RenameRemote);
}

HRESULT DIRIR::MoveFileFolder(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath,
                              int* pRetVal) {
  return TwoPathCommand(strOldRemoteFilePath, strNewRemoteFilePath, pRetVal,
                        &FtpEngine::MoveRemote);
}

// There is no argument to check and no output to reset, so this uses the shorter form of
// FramedAhead with just the early commands and the body.
HRESULT DIRIR::ChangeToParentDirectory(int* pRetVal) {
  return FramedAhead(
      pRetVal, [&] { return engine_.ChangeToParentAhead(); },
      [&] { return frame_.Timed([&] { return engine_.ChangeToParent(); }); });
}

// An answer without text is a failure with its own code, and SetTextOutput then gets a null
// pointer. The last function passes a pointer to an empty string instead, so the two cases reach
// SetTextOutput differently; ChangeToPresentDirectory passes null in both.
HRESULT DIRIR::OperatingSystemType(VARIANT* pType, int* pRetVal) {
  static const std::string kEmpty;
  return FramedAhead(
      pRetVal, [&] { return engine_.SystemQueryAhead(); },
      [&] {
        std::string system = frame_.Timed([&] { return engine_.QuerySystem(); });
        SetTextOutput(pType, system.empty() ? nullptr : &system);
        return system.empty() ? dirir_code::kSystemTextEmpty : dirir_code::kOk;
      },
      [&] { SetTextOutput(pType, &kEmpty); });
}

HRESULT DIRIR::ChangeToPresentDirectory(VARIANT* pDirectory, int* pRetVal) {
  return FramedAhead(
      pRetVal, [&] { return frame_.CurrentFolderAhead(); },
      [&] {
        std::string dir = frame_.Timed([&] { return engine_.QueryCurrentDirectory(); });
        SetTextOutput(pDirectory, dir.empty() ? nullptr : &dir);
        return dir.empty() ? dirir_code::kDirectoryTextEmpty : dirir_code::kOk;
      },
      [&] { SetTextOutput(pDirectory, nullptr); });
}

// Directory may be null: the folder is still asked for and the code still tells the outcome. When
// the answer has no text, *Directory is not written, so a caller has to look at the code before
// using the string.
HRESULT DIRIR::PresentDirectory(BSTR* Directory, int* pRetVal) {
  return FramedAhead(
      pRetVal, [&] { return frame_.CurrentFolderAhead(); },
      [&] {
        std::string dir = frame_.Timed([&] { return engine_.QueryCurrentDirectory(); });
        if (dir.empty()) return dirir_code::kDirectoryTextEmpty;
        if (Directory != nullptr) *Directory = ToBstr(dir);
        return dirir_code::kOk;
      });
}

HRESULT DIRIR::ExecuteCommand(BSTR strRemoteCommand, int* pRetVal) {
  return Framed(pRetVal, [&] {
    std::string command = FromBstr(strRemoteCommand);  // an empty command is sent too
    if (int rc = MethodFrame::RequireSingleLine({&command})) return rc;
    engine_.StartResponseTimer();
    int reply = frame_.OwnCommand(command);
    // kNoReply is not something the server said, so it has to leave here, before the comparison
    // with 300 could take it for a reply code.
    if (reply == dirir_code::kNoReply) return reply;  // the timer is left running
    engine_.StopResponseTimer();
    // Replies below 300 count as success: 200 and 257 give kOk, 550 gives kCommandRefused. Replies
    // that ask for a further command, such as 331 or 350, fall on the refused side too.
    return reply < 300 ? dirir_code::kOk : dirir_code::kCommandRefused;
  });
}

HRESULT DIRIR::TerminateTx(int* /*pRetVal*/) {
  return S_OK;  // nothing to stop: every transfer has ended before a call returns
}

// Does the work of the three named uploads. The steps share the variables declared first: the
// checks fill `local`, `target` and `localName`, the second step fills `then` with the early
// commands, and the body checks or looks up the folder, builds the remote path and runs
// `operation`.
HRESULT DIRIR::Upload(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal,
                      TransferOperation operation) {
  std::string local, localName;
  RemoteUploadTarget target;
  std::vector<std::string> then;  // what the transfer sends first, after the folder check
  return FramedAhead(
      pRetVal,
      [&] {
        local = FromBstr(strLocalFilePath);
        target = SplitUploadArgument(FromBstr(strRemoteFilePath));
        // Only the local path is required. An empty target folder stands for the server's current
        // folder, and an empty target name for the local file's name.
        if (int rc = MethodFrame::RequireNotEmpty({&local})) return rc;
        if (int rc = MethodFrame::RequirePathLength({&local, &target.folder})) return rc;
        localName = LocalFileName(local);
        // The local file's name is checked because it may become the remote name. The rest of the
        // local path is not, since it never becomes part of the remote path.
        return MethodFrame::RequireSingleLine({&target.folder, &target.name, &localName});
      },
      [&] {
        // A resumed upload asks for the remote size first (of a path known before PWD has
        // answered when the folder is given), and TYPE waits for its answer; the others go
        // straight to TYPE. A name the call refuses after the folder check is never asked for:
        // a server may end the session over a line that long.
        const std::string& name = target.name.empty() ? localName : target.name;
        if (operation != &FtpEngine::ResumeStoreFile) {
          then = engine_.DataPreparationAhead();
        } else if (!target.folder.empty() &&
                   MethodFrame::RequireNameLength(name) == dirir_code::kOk) {
          // The path is built with the same call as in the body, so the size asked for early
          // belongs to the file that is then resumed: folder "/in", no target name and local name
          // "a.txt" give "/in/a.txt" both times.
          then = engine_.RemoteSizeAhead(UploadPath(target.folder, target.name, localName));
        }
        return target.folder.empty() ? frame_.CurrentFolderAhead(then)
                                     : frame_.FolderCheckAhead(target.folder, then);
      },
      [&] {
        if (!target.folder.empty()) {
          // `then` has to be the same list that was passed to FolderCheckAhead, which is why it is
          // kept outside the lambdas.
          if (int rc = frame_.RequireRemoteFolder(target.folder, then)) return rc;
        } else {
          target.folder = engine_.QueryCurrentDirectory();
        }
        const std::string& name = target.name.empty() ? localName : target.name;
        // Comes after the folder check, so when both the folder and the name are bad, the folder's
        // code is the one returned.
        if (int rc = MethodFrame::RequireNameLength(name)) return rc;
        std::string remote = UploadPath(target.folder, target.name, localName);
        return frame_.Timed([&] { return (engine_.*operation)(local, remote); });
      },
      [] {});
}

// Follows the same pattern as Upload, but the remote path is split only for the checks: the folder
// is verified and the name's length tested, while the transfer itself gets `remote` whole.
HRESULT DIRIR::Download(BSTR strRemoteFilePath, BSTR strLocalFilePath, int* pRetVal,
                        TransferOperation operation) {
  std::string remote, local;
  RemotePathParts parts;
  std::vector<std::string> then;  // what the transfer sends first, after the folder check
  return FramedAhead(
      pRetVal,
      [&] {
        remote = FromBstr(strRemoteFilePath);
        local = FromBstr(strLocalFilePath);
        if (int rc = MethodFrame::RequireNotEmpty({&remote, &local})) return rc;
        if (int rc = MethodFrame::RequirePathLength({&remote, &local})) return rc;
        if (int rc = MethodFrame::RequireSingleLine({&remote})) return rc;
        parts = SplitRemotePath(remote);
        return MethodFrame::RequireNameLength(parts.name);
      },
      [&] {
        // Everything other than RetrieveFile is treated as a resume here, whereas Upload treats
        // everything other than ResumeStoreFile as a plain transfer. A new operation passed to
        // either method has to fit that default.
        then = operation == &FtpEngine::RetrieveFile ? engine_.DataPreparationAhead()
                                                     : engine_.ResumeRetrieveAhead(remote);
        return frame_.FolderCheckAhead(parts.folder, then);
      },
      [&] {
        if (int rc = frame_.RequireRemoteFolder(parts.folder, then)) return rc;
        // The local name's length is tested only after the remote folder has passed, so a bad
        // folder is reported first; the remote name was already tested in the check step.
        if (int rc = MethodFrame::RequireNameLength(LocalFileName(local))) return rc;
        return frame_.Timed([&] { return (engine_.*operation)(remote, local); });
      },
      [] {});
}

HRESULT DIRIR::UploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) {
  return Upload(strLocalFilePath, strRemoteFilePath, pRetVal, &FtpEngine::StoreFile);
}

HRESULT DIRIR::AppendFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) {
  return Upload(strLocalFilePath, strRemoteFilePath, pRetVal, &FtpEngine::AppendToFile);
}

HRESULT DIRIR::ResumeUploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) {
  return Upload(strLocalFilePath, strRemoteFilePath, pRetVal, &FtpEngine::ResumeStoreFile);
}

// The remote path comes first here and in Download, the reverse of the uploads. Both are BSTR, so
// the compiler does not notice a swap.
HRESULT DIRIR::DownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath, int* pRetVal) {
  return Download(strRemoteFilePath, strLocalFilePath, pRetVal, &FtpEngine::RetrieveFile);
}

HRESULT DIRIR::ResumeDownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath,
                                  int* pRetVal) {
  return Download(strRemoteFilePath, strLocalFilePath, pRetVal, &FtpEngine::ResumeRetrieveFile);
}

// Works like Upload except that the whole remote argument is a folder: it is not split, no remote
// path is built and no name length is tested, and StoreUniqueFile receives the folder itself. An
// empty folder is replaced by the server's current one.
HRESULT DIRIR::UploadUniqueFile(BSTR strLocalFilePath, BSTR strRemoteFolderPath, int* pRetVal) {
  std::string local, folder;
  std::vector<std::string> then;  // what the transfer sends first, after the folder check
  return FramedAhead(
      pRetVal,
      [&] {
        local = FromBstr(strLocalFilePath);
        folder = FromBstr(strRemoteFolderPath);
        if (int rc = MethodFrame::RequireNotEmpty({&local})) return rc;
        if (int rc = MethodFrame::RequirePathLength({&local, &folder})) return rc;
        std::string localName = LocalFileName(local);
        return MethodFrame::RequireSingleLine({&folder, &localName});
      },
      [&] {
        then = engine_.DataPreparationAhead();
        return folder.empty() ? frame_.CurrentFolderAhead(then)
                              : frame_.FolderCheckAhead(folder, then);
      },
      [&] {
        if (!folder.empty()) {
          if (int rc = frame_.RequireRemoteFolder(folder, then)) return rc;
        } else {
          folder = engine_.QueryCurrentDirectory();
        }
        return frame_.Timed([&] { return engine_.StoreUniqueFile(local, folder); });
      },
      [] {});
}

// Delivers the size through pSize, which may be null, and the outcome through pRetVal. A size of 0
// can mean an empty file or a failure, so only the code tells them apart.
HRESULT DIRIR::GetFileSize(BSTR strRemotePath, std::int32_t* pSize, int* pRetVal) {
  auto setSize = [pSize](int32_t value) {
    if (pSize != nullptr) *pSize = value;
  };
  std::string path;
  return FramedAhead(
      pRetVal,
      [&] {
        // Zeroed ahead of the checks, so that a refused path does not leave the caller's old
        // number in place.
        setSize(0);
        path = FromBstr(strRemotePath);
        if (int rc = MethodFrame::RequireNotEmpty({&path})) return rc;
        if (int rc = MethodFrame::RequirePathLength({&path})) return rc;
        return MethodFrame::RequireSingleLine({&path});
      },
      [&] { return engine_.SizeQueryAhead(path); },
      [&] {
        std::string sizeText = frame_.Timed([&] { return engine_.QueryRemoteSizeText(path); });
        if (sizeText.empty()) return dirir_code::kSizeTextEmpty;
        setSize(LeadingNumber32(sizeText));
        return dirir_code::kOk;
      },
      [&] { setSize(0); });
}

HRESULT DIRIR::MakeFile(BSTR strRemotePath, BSTR strText, int* pRetVal) {
  std::string path, text;
  return FramedAhead(
      pRetVal,
      [&] {
        path = FromBstr(strRemotePath);
        text = FromBstr(strText);  // may be empty: an empty remote file
        if (int rc = MethodFrame::RequireNotEmpty({&path})) return rc;
        // Only the path is checked for line breaks. The text is the content of the file, travels
        // over the data connection and may have as many lines as it likes.
        return MethodFrame::RequireSingleLine({&path});
      },
      // The text upload asks for "PASV" in every kind of session. Its STOR waits for the data
      // connection, as every upload's does.
      [&] { return engine_.DataPreparationAhead(true); },
      [&] { return engine_.StoreText(path, text); }, [] {});
}

}  // namespace velkor::detail
