// DIRIR: the FTP client component. Its methods are thin: convert, check, time, call the engine.
#pragma once

#include <velkorftp/event_sink.h>
#include <velkorftp/ivkftp.h>

#include <string>

#include "automation/component_events.h"
#include "automation/dispatch_object.h"
#include "client/dirir_members.h"
#include "client/dirir_result_codes.h"
#include "client/item_list.h"
#include "client/method_frame.h"
#include "engine/ftp_engine.h"

namespace velkor::detail {

// The tree walks take these two types by reference only, so incomplete declarations are enough
// here and their layout stays private to the one source file.
struct TreeWalk;     // directory_tree.cpp
struct LocalFolder;  // directory_tree.cpp

// One object owns one engine, so login state, ErrorInformation and the list separator carry over
// from call to call. A framed method has two result channels. The HRESULT is a failure when
// InsideEvent() holds or pRetVal is null, and no code is written then. Otherwise it is S_OK, even
// with the connection lost or after an exception inside the method, so a caller must read *pRetVal
// to learn how the call went.
class DIRIR final : public DispatchObject<IVKFTP, kDIRIRMembers> {
 public:
  // The engine is given a pointer to a member of this object, so the hookup waits for the
  // constructor body, when componentEvents_ has been built.
  DIRIR() : frame_(engine_) { engine_.SetTransferEvents(&componentEvents_); }

  FtpEngine& engine() { return engine_; }

  // IVKFTP
  HRESULT Login(BSTR strHostIP, BSTR strUserID, BSTR strPassword, int* pRetVal) override;
  HRESULT Logout(int* pRetVal) override;
  HRESULT UploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) override;
  HRESULT DownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath, int* pRetVal) override;
  HRESULT CreateRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) override;
  HRESULT DeleteRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) override;
  HRESULT RenameFile(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath, int* pRetVal) override;
  HRESULT DeleteFile(BSTR strRemoteFilePath, int* pRetVal) override;
  HRESULT MoveFileFolder(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath,
                         int* pRetVal) override;
  // Two LIST commands are run, first into the file and then into the string, so the two copies can
  // differ if the folder changes in between. When the folder check fails, DirInfoString keeps what
  // it held; with no connection, or on a later failure, it is nulled.
  HRESULT DirectoryInfo(BSTR strRemoteFolderPath, BSTR strLocalFilePath, VARIANT* DirInfoString,
                        int* pRetVal) override;
  HRESULT CurrentWorkingDir(BSTR strRemoteFolderPath, int* pRetVal) override;
  HRESULT ChangeToParentDirectory(int* pRetVal) override;
  HRESULT AppendFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) override;
  // Writes an NLST listing with mode 'W'. There is no string output here, so the file's own result
  // becomes the return code.
  HRESULT ListDirectoryContents(BSTR strRemoteFolderPath, BSTR strLocalFilePath,
                                int* pRetVal) override;
  HRESULT ResumeUploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) override;
  HRESULT ResumeDownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath, int* pRetVal) override;
  HRESULT UploadUniqueFile(BSTR strLocalFilePath, BSTR strRemoteFolderPath, int* pRetVal) override;
  HRESULT GetFileSize(BSTR strRemotePath, std::int32_t* pSize, int* pRetVal) override;
  HRESULT OperatingSystemType(VARIANT* pType, int* pRetVal) override;
  HRESULT ChangeToPresentDirectory(VARIANT* pDirectory, int* pRetVal) override;
  HRESULT ExecuteCommand(BSTR strRemoteCommand, int* pRetVal) override;
  // Splits strRemoteDir at the first character of the engine's list separator, '|' if none is set,
  // and appends one LIST per folder. The local file must not exist beforehand, or the call ends
  // with kLocalFileExists. With '|', "a||b" lists a, then returns kRemoteFolderInvalid without
  // reaching b; a trailing separator, as in "a|", ends the same way after a.
  HRESULT MultipleDirectoryInfo(BSTR strRemoteDir, BSTR strLocalFile, int* pRetVal) override;
  // Shares its loop with MultipleDirectoryInfo but sends NLST, and the items are folders in spite
  // of the parameter name. For "pub|tmp" where only tmp fails, pub's names stay in the file,
  // ErrorInformation holds "tmp|" and the code is kSomeFolderListsFailed.
  HRESULT MultipleFileList(BSTR strRemoteFiles, BSTR strLocalFilePath, int* pRetVal) override;
  HRESULT DeleteMultipleFile(BSTR strRemoteFiles, BSTR strRemoteFolder, BSTR strPattern,
                             int* pRetVal) override;
  HRESULT DownloadMultipleFile(BSTR strRemoteFiles, BSTR strLocalFolderPath,
                               BSTR strRemoteFolderPath, BSTR strPattern, int* pRetVal) override;
  HRESULT UploadMultipleFile(BSTR strLocalFiles, BSTR strRemoteFolderPath, BSTR strLocalFolderPath,
                             BSTR strPattern, int* pRetVal) override;
  HRESULT DirectoryListingStyle(int* pListingStyle, int* pRetVal) override;
  HRESULT TerminateTx(int* pRetVal) override;
  // The spelling has to match the interface's method, since `override` stops the build if it
  // differs.
  HRESULT CheckPermision(BSTR strRemotePath, int iOwner, int iGroup, int iOthers,
                         VARIANT* pPermissions, int* pRetVal) override;
  HRESULT SetPermissions(BSTR strRemotePath, BSTR strPermissions, int iOwner, int iGroup,
                         int iOthers, int* pRetVal) override;
  HRESULT TerminateDirectoryTx(int* pRetVal) override;
  HRESULT UploadDirectory(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) override;
  HRESULT DownloadDirectory(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) override;

  // The property accessors from here on have no pRetVal, so the HRESULT is the only outcome they
  // can return.
  HRESULT get_FirewallHostIP(BSTR* pVal) override;
  HRESULT put_FirewallHostIP(BSTR newVal) override;
  HRESULT get_FirewallUserID(BSTR* pVal) override;
  HRESULT put_FirewallUserID(BSTR newVal) override;
  HRESULT get_FirewallPassword(BSTR* pVal) override;
  HRESULT put_FirewallPassword(BSTR newVal) override;
  HRESULT get_AccountNameID(BSTR* pVal) override;
  HRESULT put_AccountNameID(BSTR newVal) override;
  HRESULT get_FirewallPort(short* pVal) override;
  HRESULT put_FirewallPort(short newVal) override;
  HRESULT get_FirewallType(short* pVal) override;
  HRESULT put_FirewallType(short newVal) override;
  HRESULT get_FTPServerResponse(BSTR* pVal) override;
  HRESULT put_FTPServerResponse(BSTR newVal) override;
  HRESULT get_ResponseTime(BSTR* pVal) override;
  HRESULT put_ResponseTime(BSTR newVal) override;
  HRESULT get_TimeOut(std::int32_t* pVal) override;
  HRESULT put_TimeOut(std::int32_t newVal) override;
  HRESULT get_ErrorInformation(BSTR* pVal) override;
  HRESULT put_ErrorInformation(BSTR newVal) override;
  HRESULT get_Mode(short* pVal) override;
  HRESULT put_Mode(short newVal) override;
  HRESULT get_Type(short* pVal) override;
  HRESULT put_Type(short newVal) override;
  HRESULT get_PacketSize(std::int32_t* pVal) override;
  HRESULT put_PacketSize(std::int32_t newVal) override;
  HRESULT get_ClientPort(std::int32_t* pVal) override;
  HRESULT put_ClientPort(std::int32_t newVal) override;

  HRESULT MakeFile(BSTR strRemotePath, BSTR strText, int* pRetVal) override;
  HRESULT put_SecureFTP(std::int32_t newVal) override;
  // Unlike DirectoryInfo, this nulls vDirInfo when the folder check fails as well. An empty
  // listing counts as a failure and gives kListingTextEmpty.
  HRESULT DirInfoToString(BSTR strRemoteFolderPath, VARIANT* vDirInfo, int* pRetVal) override;
  // Forwards before entering any frame, as ListDirectoryContents brings its own; framing here too
  // would check the connection twice.
  HRESULT ListFTPFiles(BSTR RemoteFolderPath, BSTR LocalFilePath, int* pRetVal) override;
  HRESULT ListFTPFileToString(BSTR RemotePath, VARIANT* ListString, int* pRetVal) override;
  HRESULT PresentDirectory(BSTR* Directory, int* pRetVal) override;
  HRESULT get_Pipelining(std::int32_t* pVal) override;
  HRESULT put_Pipelining(std::int32_t newVal) override;

 private:
  // The common frame: connection check first (114, with `notConnected` giving the outputs their
  // failure form), then `body`, whose code is written through pRetVal.
  template <class Body, class NotConnected>
  HRESULT Framed(int* pRetVal, Body&& body, NotConnected&& notConnected);
  // For methods with no output to reset when the connection is gone. The overloads end in
  // templates defined in dirir_framed.h, so a source file that calls them must include that
  // header.
  template <class Body>
  HRESULT Framed(int* pRetVal, Body&& body) {
    return Framed(pRetVal, static_cast<Body&&>(body), [] {});
  }
  // The same frame for a method whose first commands can go out with the NOOP: `checks` runs
  // the argument checks that come before its folder check and gives their code; when they pass,
  // `ahead` gives those commands; `body` runs only when the checks passed.
  template <class Checks, class Ahead, class Body, class NotConnected>
  HRESULT FramedAhead(int* pRetVal, Checks&& checks, Ahead&& ahead, Body&& body,
                      NotConnected&& notConnected);
  // The same for a method that takes no arguments to check.
  template <class Ahead, class Body, class NotConnected>
  HRESULT FramedAhead(int* pRetVal, Ahead&& ahead, Body&& body, NotConnected&& notConnected) {
    // With no arguments to check, `ahead` runs whenever the engine is logged in. It runs before
    // `body`, so it may store what `body` needs later.
    return FramedAhead(
        pRetVal, [] { return dirir_code::kOk; }, static_cast<Ahead&&>(ahead),
        static_cast<Body&&>(body), static_cast<NotConnected&&>(notConnected));
  }
  template <class Ahead, class Body>
  HRESULT FramedAhead(int* pRetVal, Ahead&& ahead, Body&& body) {
    return FramedAhead(pRetVal, static_cast<Ahead&&>(ahead), static_cast<Body&&>(body), [] {});
  }

  // Upload and download methods share their path rules; `operation` is the engine call.
  using TransferOperation = int (FtpEngine::*)(const std::string&, const std::string&);
  // Upload takes the local path first and Download the remote one, yet both accept the same
  // pointer type. The compiler cannot tell when an operation is passed to the wrong one.
  HRESULT Upload(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal,
                 TransferOperation operation);
  HRESULT Download(BSTR strRemoteFilePath, BSTR strLocalFilePath, int* pRetVal,
                   TransferOperation operation);
  // One path, one engine command (MKD, RMD, DELE, CWD); `ahead`, when set, gives the command
  // that goes out with the NOOP.
  using PathOperation = int (FtpEngine::*)(const std::string&);
  using PathAhead = std::vector<std::string> (FtpEngine::*)(const std::string&) const;
  // PathAhead points to a const method: it returns the commands as text and leaves the engine
  // unchanged.
  HRESULT OnePathCommand(BSTR path, int* pRetVal, PathOperation operation,
                         PathAhead ahead = nullptr);
  using TwoPathOperation = int (FtpEngine::*)(const std::string&, const std::string&);
  HRESULT TwoPathCommand(BSTR first, BSTR second, int* pRetVal, TwoPathOperation operation);

  // The parts of the multiple-file methods (multi_file.cpp).
  ListOutcome DeleteListPart(const std::string& list, bool folderFollows);
  ListOutcome DownloadListPart(const std::string& list, const std::string& localFolder,
                               bool folderFollows);
  int FolderNames(const std::string& folder, const std::string& pattern,
                  std::vector<std::string>& names);
  // The template's body is in multi_file.cpp, so it can be called only from there.
  template <class ItemOf, class Work>
  int RunFolderPart(const std::vector<std::string>& names, ItemOf&& itemOf, Work&& work);
  int StoppedBeforeFolder(int result, const std::string& folder);
  std::vector<std::string> FolderToListAhead(const std::string& folder);
  int RequireFolderToList(const std::string& folder);
  // The walks of the directory trees (directory_tree.cpp); each notes every failure in `walk`.
  void UploadTree(const std::string& localFolder, LocalFolder& opened,
                  const std::string& remoteFolder, TreeWalk& walk);
  // Both walks return void, so the caller has to take the outcome from `walk`.
  void DownloadTree(const std::string& remoteFolder, const std::string& localRoot, TreeWalk& walk);

  // Must stay declared before frame_ and items_: members are built in declaration order, and both
  // are constructed from the engine.
  FtpEngine engine_;
  // Listings of several folders reach this through the engine's transferEvents(), calling ItemDone
  // once for each folder tried, with its result code.
  ComponentEvents componentEvents_{events(), DISPID_TransferProgress, DISPID_ItemDone};
  MethodFrame frame_;
  ItemLog items_{engine_};
};

}  // namespace velkor::detail
