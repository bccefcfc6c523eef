// The components' dual interfaces. Slot order is the interface's contract: never reorder.
// Every method answers S_OK to the automation layer and reports its outcome through the
// trailing result code (the method's [out,retval]).
#pragma once

#include <cstdint>

#include <velkorftp/automation.h>
#include <velkorftp/guids.h>

#pragma GCC visibility push(default)  // the public surface; the rest of the library is hidden

namespace velkor {

// FTP client (class DIRIR). DISPIDs in the comments.
struct IVKFTP : IDispatch {
  // IUnknown's three methods and IDispatch's four fill vtable indexes 0 to 6, so this is index 7.
  // Up to DISPID 33 each method takes one slot and the index is DISPID + 6: UploadFile, DISPID 3,
  // is index 9. Inserting a method here would shift all later slots for callers already built.
  virtual HRESULT Login(BSTR strHostIP, BSTR strUserID, BSTR strPassword, int* pRetVal) = 0;  // 1
  virtual HRESULT Logout(int* pRetVal) = 0;                                                    // 2
  // Source comes first, then destination: local before remote here, remote before local in
  // DownloadFile. Both are plain BSTRs, so the compiler accepts swapped arguments.
  virtual HRESULT UploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) = 0;  // 3
  virtual HRESULT DownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath,
                               int* pRetVal) = 0;                                               // 4
  virtual HRESULT CreateRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) = 0;           // 5
  virtual HRESULT DeleteRemoteDirectory(BSTR strRemoteFolderPath, int* pRetVal) = 0;           // 6
  virtual HRESULT RenameFile(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath,
                             int* pRetVal) = 0;                                                 // 7
  virtual HRESULT DeleteFile(BSTR strRemoteFilePath, int* pRetVal) = 0;                        // 8
  virtual HRESULT MoveFileFolder(BSTR strOldRemoteFilePath, BSTR strNewRemoteFilePath,
                                 int* pRetVal) = 0;                                             // 9
  // DirInfoString is a VARIANT the caller must later clear. Variant::put() from holders.h fits,
  // because it clears the old value before handing out the slot.
  virtual HRESULT DirectoryInfo(BSTR strRemoteFolderPath, BSTR strLocalFilePath,
                                VARIANT* DirInfoString, int* pRetVal) = 0;                      // 10
  virtual HRESULT CurrentWorkingDir(BSTR strRemoteFolderPath, int* pRetVal) = 0;               // 11
  virtual HRESULT ChangeToParentDirectory(int* pRetVal) = 0;                                   // 12
  virtual HRESULT AppendFile(BSTR strLocalFilePath, BSTR strRemoteFilePath, int* pRetVal) = 0;  // 13
  virtual HRESULT ListDirectoryContents(BSTR strRemoteFolderPath, BSTR strLocalFilePath,
                                        int* pRetVal) = 0;                                      // 14
  virtual HRESULT ResumeUploadFile(BSTR strLocalFilePath, BSTR strRemoteFilePath,
                                   int* pRetVal) = 0;                                           // 15
  virtual HRESULT ResumeDownloadFile(BSTR strRemoteFilePath, BSTR strLocalFilePath,
                                     int* pRetVal) = 0;                                         // 16
  virtual HRESULT UploadUniqueFile(BSTR strLocalFilePath, BSTR strRemoteFolderPath,
                                   int* pRetVal) = 0;                                           // 17
  // The size and the result code come back through separate pointers, so check pRetVal before
  // using pSize. A signed 32-bit value ends at 2147483647, whereas the progress events carry their
  // byte counts as doubles.
  virtual HRESULT GetFileSize(BSTR strRemotePath, std::int32_t* pSize, int* pRetVal) = 0;      // 18
  virtual HRESULT OperatingSystemType(VARIANT* pType, int* pRetVal) = 0;                       // 19
  virtual HRESULT ChangeToPresentDirectory(VARIANT* pDirectory, int* pRetVal) = 0;             // 20
  virtual HRESULT ExecuteCommand(BSTR strRemoteCommand, int* pRetVal) = 0;                     // 21
  virtual HRESULT MultipleDirectoryInfo(BSTR strRemoteDir, BSTR strLocalFile,
                                        int* pRetVal) = 0;                                      // 22
  virtual HRESULT MultipleFileList(BSTR strRemoteFiles, BSTR strLocalFilePath,
                                   int* pRetVal) = 0;                                           // 23
  // The multiple-file methods differ in their argument order. Delete takes files, folder, pattern;
  // download takes remote files, local folder, remote folder, pattern; upload mirrors that with
  // local files, remote folder, local folder, pattern. With BSTRs throughout, a mix-up compiles
  // silently.
  virtual HRESULT DeleteMultipleFile(BSTR strRemoteFiles, BSTR strRemoteFolder, BSTR strPattern,
                                     int* pRetVal) = 0;                                         // 24
  virtual HRESULT DownloadMultipleFile(BSTR strRemoteFiles, BSTR strLocalFolderPath,
                                       BSTR strRemoteFolderPath, BSTR strPattern,
                                       int* pRetVal) = 0;                                       // 25
  virtual HRESULT UploadMultipleFile(BSTR strLocalFiles, BSTR strRemoteFolderPath,
                                     BSTR strLocalFolderPath, BSTR strPattern,
                                     int* pRetVal) = 0;                                         // 26
  // Both out parameters are int*: the style goes first and the result code last, as in the other
  // methods. Swapping them still compiles.
  virtual HRESULT DirectoryListingStyle(int* pListingStyle, int* pRetVal) = 0;                 // 27
  // A progress handler cannot use this on the component that raised the event, since such calls
  // are refused with RPC_E_CANTCALLOUT_ININPUTSYNCCALL. It cancels by returning true, which
  // EventSink passes back as VARIANT_TRUE.
  virtual HRESULT TerminateTx(int* pRetVal) = 0;                                               // 28
  virtual HRESULT CheckPermision(BSTR strRemotePath, int iOwner, int iGroup, int iOthers,
                                 VARIANT* pPermissions, int* pRetVal) = 0;                      // 29
  // Unlike CheckPermision, this takes the permission text as input, ahead of the three ints. Those
  // keep the order owner, group, others in both methods.
  virtual HRESULT SetPermissions(BSTR strRemotePath, BSTR strPermissions, int iOwner,
                                 int iGroup, int iOthers, int* pRetVal) = 0;                    // 30
  virtual HRESULT TerminateDirectoryTx(int* pRetVal) = 0;                                      // 31
  virtual HRESULT UploadDirectory(BSTR strSourcePath, BSTR strDestinationPath,
                                  int* pRetVal) = 0;                                            // 32
  virtual HRESULT DownloadDirectory(BSTR strSourcePath, BSTR strDestinationPath,
                                    int* pRetVal) = 0;                                          // 33

  // Properties 34..47, get before put.
  virtual HRESULT get_FirewallHostIP(BSTR* pVal) = 0;  // 34
  // A getter and its setter share one DISPID but take two slots, so DISPID + 6 no longer holds.
  // For DISPID d from 34 to 47 the getter is at index 40 + 2 * (d - 34) and the setter one after
  // it: ClientPort, 47, has 66 and 67. Accessors have no trailing result code, so the HRESULT is
  // their only status.
  virtual HRESULT put_FirewallHostIP(BSTR newVal) = 0;
  virtual HRESULT get_FirewallUserID(BSTR* pVal) = 0;  // 35
  virtual HRESULT put_FirewallUserID(BSTR newVal) = 0;
  virtual HRESULT get_FirewallPassword(BSTR* pVal) = 0;  // 36
  virtual HRESULT put_FirewallPassword(BSTR newVal) = 0;
  virtual HRESULT get_AccountNameID(BSTR* pVal) = 0;  // 37
  virtual HRESULT put_AccountNameID(BSTR newVal) = 0;
  // A short is signed and 16 bits wide: port 40000 converts to -25536, and casting that to
  // std::uint16_t gives 40000 again. ClientPort is 32-bit and needs no such cast.
  virtual HRESULT get_FirewallPort(short* pVal) = 0;  // 38
  virtual HRESULT put_FirewallPort(short newVal) = 0;
  virtual HRESULT get_FirewallType(short* pVal) = 0;  // 39
  virtual HRESULT put_FirewallType(short newVal) = 0;
  virtual HRESULT get_FTPServerResponse(BSTR* pVal) = 0;  // 40
  virtual HRESULT put_FTPServerResponse(BSTR newVal) = 0;
  virtual HRESULT get_ResponseTime(BSTR* pVal) = 0;  // 41
  virtual HRESULT put_ResponseTime(BSTR newVal) = 0;
  virtual HRESULT get_TimeOut(std::int32_t* pVal) = 0;  // 42
  virtual HRESULT put_TimeOut(std::int32_t newVal) = 0;
  virtual HRESULT get_ErrorInformation(BSTR* pVal) = 0;  // 43
  virtual HRESULT put_ErrorInformation(BSTR newVal) = 0;
  virtual HRESULT get_Mode(short* pVal) = 0;  // 44
  virtual HRESULT put_Mode(short newVal) = 0;
  virtual HRESULT get_Type(short* pVal) = 0;  // 45
  virtual HRESULT put_Type(short newVal) = 0;
  virtual HRESULT get_PacketSize(std::int32_t* pVal) = 0;  // 46
  virtual HRESULT put_PacketSize(std::int32_t newVal) = 0;
  virtual HRESULT get_ClientPort(std::int32_t* pVal) = 0;  // 47
  virtual HRESULT put_ClientPort(std::int32_t newVal) = 0;

  // Index 68, because the 14 setters above each added a slot beyond their DISPID.
  virtual HRESULT MakeFile(BSTR strRemotePath, BSTR strText, int* pRetVal) = 0;  // 48
  // DISPIDs 49 and 50 are not used in this interface, and this property has a setter only, so it
  // takes a single slot.
  virtual HRESULT put_SecureFTP(std::int32_t newVal) = 0;                         // 51
  virtual HRESULT DirInfoToString(BSTR strRemoteFolderPath, VARIANT* vDirInfo,
                                  int* pRetVal) = 0;                              // 52
  virtual HRESULT ListFTPFiles(BSTR RemoteFolderPath, BSTR LocalFilePath, int* pRetVal) = 0;  // 53
  virtual HRESULT ListFTPFileToString(BSTR RemotePath, VARIANT* ListString,
                                      int* pRetVal) = 0;                          // 54
  // Returns a BSTR, while the method of the same name in IVKFTPProxy fills a VARIANT. The caller
  // owns the string; Bstr::put() receives it and frees it later.
  virtual HRESULT PresentDirectory(BSTR* Directory, int* pRetVal) = 0;           // 55
  // 1 (the default): commands that wait on no reply go out together; 0: one at a time.
  virtual HRESULT get_Pipelining(std::int32_t* pVal) = 0;  // 56
  virtual HRESULT put_Pipelining(std::int32_t newVal) = 0;
};

// FTP through an HTTP proxy (class DIRIRProxy). DISPIDs in the comments. Text properties take a
// string, numbers a 32-bit integer; TimeOut and ProxyType can also be read back.
struct IVKFTPProxy : IDispatch {
  // Login and Logout sit at the same indexes as in IVKFTP, but the layouts part at index 9. The
  // two interfaces are unrelated types, so get this one through QueryInterface, never by casting.
  virtual HRESULT Login(BSTR strProxyHost, BSTR strUserID, BSTR strPassword,
                        int* pRetVal) = 0;                                              // 1
  virtual HRESULT Logout(int* pRetVal) = 0;                                             // 2
  virtual HRESULT PresentDirectory(VARIANT* DirName, int* pRetVal) = 0;                 // 3
  virtual HRESULT DirectoryInfo(BSTR strDirName, BSTR strFilePath, int* pRetVal) = 0;   // 4
  virtual HRESULT DownloadFile(BSTR strSourceFilePath, BSTR strDestinationFilePath,
                               int* pRetVal) = 0;                                       // 5
  // DISPID 6 is skipped, so this setter is index 12 with DISPID 7. The properties up to
  // HTTPVersion are write-only and take one slot each.
  virtual HRESULT put_ProxyUserID(BSTR newVal) = 0;          // 7
  virtual HRESULT put_ProxyHost(BSTR newVal) = 0;            // 8
  virtual HRESULT put_ProxyPassword(BSTR newVal) = 0;        // 9
  virtual HRESULT put_ProxyPort(std::int32_t newVal) = 0;    // 10
  virtual HRESULT put_PacketSize(std::int32_t newVal) = 0;   // 11
  virtual HRESULT put_LocalPath(BSTR newVal) = 0;            // 12
  virtual HRESULT put_HTTPVersion(BSTR newVal) = 0;          // 13
  // The getter precedes its setter, at indexes 19 and 20; ProxyType follows the same pattern.
  virtual HRESULT get_TimeOut(std::int32_t* pVal) = 0;       // 14
  virtual HRESULT put_TimeOut(std::int32_t newVal) = 0;
  virtual HRESULT get_ProxyType(std::int32_t* pVal) = 0;     // 15
  virtual HRESULT put_ProxyType(std::int32_t newVal) = 0;
};

// Site-to-site transfer (class DIRIRSiteToSite). DISPIDs in the comments.
struct IVKFTPSiteToSite : IDispatch {
  // Each site is a group of four: name, port, user, password. Exchanging whole groups compiles,
  // since their types match. One result code answers for both sites.
  virtual HRESULT Login(BSTR strFirstSiteName, int FirstSidePort, BSTR strFirstSiteUserName,
                        BSTR strFirstSitePassword, BSTR strSecondSiteName, int SecondSitePort,
                        BSTR strSecondSiteUserName, BSTR strSecondSitePassword,
                        int* pRetVal) = 0;                                                 // 1
  virtual HRESULT Logout(int* pRetVal) = 0;                                                // 2
  // This component's only event is ItemDone, with DISPID 1, so a sink's progress handler is not
  // called and cannot cancel the transfer.
  virtual HRESULT TransmitFile(BSTR strSourcePath, BSTR strDestinationPath,
                               int* pRetVal) = 0;                                          // 3
  // The last call's exchanges with both sites, each line after "first: " or "second: ".
  virtual HRESULT get_FTPServerResponse(BSTR* pVal) = 0;                                   // 4
};

// InterfaceId has no general definition, so IidOf<T>() compiles only for types specialized like
// this. A new interface needs its own entry; it does not fall back to IDispatch's identifier.
template <>
struct InterfaceId<IVKFTP> {
  static const IID& Get() { return IID_IVKFTP; }
};
template <>
struct InterfaceId<IVKFTPProxy> {
  static const IID& Get() { return IID_IVKFTPProxy; }
};
template <>
struct InterfaceId<IVKFTPSiteToSite> {
  // Returns a reference to the library's constant, so the result stays valid after the call.
  static const IID& Get() { return IID_IVKFTPSiteToSite; }
};

}  // namespace velkor

#pragma GCC visibility pop
