# Generated from the type library by bindings/python/tools/generate_stubs.py; do not edit.
import os
from typing import Any, Literal, TypeVar, overload

_Self = TypeVar("_Self", bound="Dispatch")


class Dispatch:
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIR", "VelkorFTP.DIRIR.1"], raise_on_error: Literal[False] = ...) -> DIRIR: ...
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIR", "VelkorFTP.DIRIR.1"], raise_on_error: Literal[True]) -> RaisingDIRIR: ...
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIRProxy", "VelkorFTP.DIRIRProxy.1"], raise_on_error: Literal[False] = ...) -> DIRIRProxy: ...
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIRProxy", "VelkorFTP.DIRIRProxy.1"], raise_on_error: Literal[True]) -> RaisingDIRIRProxy: ...
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIRSideToSide", "VelkorFTP.DIRIRSideToSide.1"], raise_on_error: Literal[False] = ...) -> DIRIRSiteToSite: ...
    @overload
    def __new__(cls, prog_id: Literal["VelkorFTP.DIRIRSideToSide", "VelkorFTP.DIRIRSideToSide.1"], raise_on_error: Literal[True]) -> RaisingDIRIRSiteToSite: ...
    @overload
    def __new__(cls, prog_id: str, raise_on_error: bool = ...) -> Dispatch: ...
    @property
    def prog_id(self) -> str: ...
    @property
    def closed(self) -> bool: ...
    def close(self) -> None: ...
    def __enter__(self: _Self) -> _Self: ...
    def __exit__(self, *exc: object) -> None: ...
    def __getattr__(self, name: str) -> Any: ...
    def __setattr__(self, name: str, value: Any) -> None: ...


class DIRIR(Dispatch):
    """The FTP client (interface IVKFTP): its methods return their result code first."""
    def Login(self, strHostIP: str, strUserID: str, strPassword: str) -> int:
        """method Login

        Returns the result code (0 is success)."""
    def Logout(self) -> int:
        """method LogOut

        Returns the result code (0 is success)."""
    def UploadFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> int:
        """method UploadFile

        Returns the result code (0 is success)."""
    def DownloadFile(self, strRemoteFilePath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> int:
        """method DownloadFile

        Returns the result code (0 is success)."""
    def CreateRemoteDirectory(self, strRemoteFolderPath: str | os.PathLike[str]) -> int:
        """method CreateRemoteDirectory

        Returns the result code (0 is success)."""
    def DeleteRemoteDirectory(self, strRemoteFolderPath: str | os.PathLike[str]) -> int:
        """method DeleteRemoteDirectory

        Returns the result code (0 is success)."""
    def RenameFile(self, strOldRemoteFilePath: str | os.PathLike[str], strNewRemoteFilePath: str | os.PathLike[str]) -> int:
        """method RenameFile

        Returns the result code (0 is success)."""
    def DeleteFile(self, strRemoteFilePath: str | os.PathLike[str]) -> int:
        """method DeleteFile

        Returns the result code (0 is success)."""
    def MoveFileFolder(self, strOldRemoteFilePath: str | os.PathLike[str], strNewRemoteFilePath: str | os.PathLike[str]) -> int:
        """method MoveFileFolder

        Returns the result code (0 is success)."""
    def DirectoryInfo(self, strRemoteFolderPath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> tuple[int, str | None]:
        """method DirectoryInfo

        Returns the result code (0 is success), then DirInfoString."""
    def CurrentWorkingDir(self, strRemoteFolderPath: str | os.PathLike[str]) -> int:
        """method CurrentWorkingDir

        Returns the result code (0 is success)."""
    def ChangeToParentDirectory(self) -> int:
        """method ChangeToParentDirectory

        Returns the result code (0 is success)."""
    def AppendFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> int:
        """method AppendFile

        Returns the result code (0 is success)."""
    def ListDirectoryContents(self, strRemoteFolderPath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> int:
        """method ListDirectoryContents

        Returns the result code (0 is success)."""
    def ResumeUploadFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> int:
        """method ResumeUploadFile

        Returns the result code (0 is success)."""
    def ResumeDownloadFile(self, strRemoteFilePath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> int:
        """method ResumeDownloadFile

        Returns the result code (0 is success)."""
    def UploadUniqueFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFolderPath: str | os.PathLike[str]) -> int:
        """method UploadUniqueFile

        Returns the result code (0 is success)."""
    def GetFileSize(self, strRemotePath: str | os.PathLike[str]) -> tuple[int, int]:
        """method GetFileSize

        Returns the result code (0 is success), then pSize."""
    def OperatingSystemType(self) -> tuple[int, str | None]:
        """method OperatingSystemType

        Returns the result code (0 is success), then pType."""
    def ChangeToPresentDirectory(self) -> tuple[int, str | None]:
        """method ChangeToPresentDirectory

        Returns the result code (0 is success), then pDirectory."""
    def ExecuteCommand(self, strRemoteCommand: str) -> int:
        """method ExecuteCommand

        Returns the result code (0 is success)."""
    def MultipleDirectoryInfo(self, strRemoteDir: str | os.PathLike[str], strLocalFile: str | os.PathLike[str]) -> int:
        """method MultipleDirectoryInfo

        Returns the result code (0 is success)."""
    def MultipleFileList(self, strRemoteFiles: str, strLocalFilePath: str | os.PathLike[str]) -> int:
        """method MultipleFileList

        Returns the result code (0 is success)."""
    def DeleteMultipleFile(self, strRemoteFiles: str, strRemoteFolder: str | os.PathLike[str], strPattern: str) -> int:
        """method DeleteMultipleFile

        Returns the result code (0 is success)."""
    def DownloadMultipleFile(self, strRemoteFiles: str, strLocalFolderPath: str | os.PathLike[str], strRemoteFolderPath: str | os.PathLike[str], strPattern: str) -> int:
        """method DownloadMultipleFile

        Returns the result code (0 is success)."""
    def UploadMultipleFile(self, strLocalFiles: str, strRemoteFolderPath: str | os.PathLike[str], strLocalFolderPath: str | os.PathLike[str], strPattern: str) -> int:
        """method UploadMultipleFile

        Returns the result code (0 is success)."""
    def DirectoryListingStyle(self) -> tuple[int, int]:
        """method DirectoryListingStyle

        Returns the result code (0 is success), then pListingStyle."""
    def TerminateTx(self) -> int:
        """method TerminateTx

        Returns the result code (0 is success)."""
    def CheckPermision(self, strRemotePath: str | os.PathLike[str], iOwner: int, iGroup: int, iOthers: int) -> tuple[int, str | None]:
        """method CheckPermision

        Returns the result code (0 is success), then pPermissions."""
    def SetPermissions(self, strRemotePath: str | os.PathLike[str], strPermissions: str, iOwner: int, iGroup: int, iOthers: int) -> int:
        """method SetPermissions

        Returns the result code (0 is success)."""
    def TerminateDirectoryTx(self) -> int:
        """method TerminateDirectoryTx

        Returns the result code (0 is success)."""
    def UploadDirectory(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> int:
        """method UploadDirectory

        Returns the result code (0 is success)."""
    def DownloadDirectory(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> int:
        """method DownloadDirectory

        Returns the result code (0 is success)."""
    FirewallHostIP: str
    FirewallUserID: str
    FirewallPassword: str
    AccountNameID: str
    FirewallPort: int
    FirewallType: int
    FTPServerResponse: str
    ResponseTime: str
    TimeOut: int
    ErrorInformation: str
    Mode: int
    Type: int
    PacketSize: int
    ClientPort: int
    def MakeFile(self, strRemotePath: str | os.PathLike[str], strText: str) -> int:
        """method MakeFile

        Returns the result code (0 is success)."""
    SecureFTP: int  # set only
    def DirInfoToString(self, strRemoteFolderPath: str | os.PathLike[str]) -> tuple[int, str | None]:
        """method DirInfoToString

        Returns the result code (0 is success), then vDirInfo."""
    def ListFTPFiles(self, RemoteFolderPath: str | os.PathLike[str], LocalFilePath: str | os.PathLike[str]) -> int:
        """method ListFTPFiles

        Returns the result code (0 is success)."""
    def ListFTPFileToString(self, RemotePath: str | os.PathLike[str]) -> tuple[int, str | None]:
        """method ListFTPFileToString

        Returns the result code (0 is success), then ListString."""
    def PresentDirectory(self) -> tuple[int, str]:
        """method PresentDirectory

        Returns the result code (0 is success), then Directory."""
    Pipelining: int


class DIRIRProxy(Dispatch):
    """FTP through an HTTP proxy (interface IVKFTPProxy): its methods return their result
    code first."""
    def Login(self, strProxyHost: str, strUserID: str, strPassword: str) -> int:
        """method Login

        Returns the result code (0 is success)."""
    def Logout(self) -> int:
        """method Logout

        Returns the result code (0 is success)."""
    def PresentDirectory(self) -> tuple[int, str | None]:
        """method PresentDirectory

        Returns the result code (0 is success), then DirName."""
    def DirectoryInfo(self, strDirName: str | os.PathLike[str], strFilePath: str | os.PathLike[str]) -> int:
        """method DirectoryInfo

        Returns the result code (0 is success)."""
    def DownloadFile(self, strSourceFilePath: str | os.PathLike[str], strDestinationFilePath: str | os.PathLike[str]) -> int:
        """method DownloadFile

        Returns the result code (0 is success)."""
    ProxyUserID: str  # set only
    ProxyHost: str  # set only
    ProxyPassword: str  # set only
    ProxyPort: int  # set only
    PacketSize: int  # set only
    LocalPath: str | os.PathLike[str]  # set only
    HTTPVersion: str  # set only
    TimeOut: int
    ProxyType: int


class DIRIRSiteToSite(Dispatch):
    """Copies between two FTP servers (interface IVKFTPSiteToSite): its methods return their
    result code first."""
    def Login(self, strFirstSiteName: str, FirstSidePort: int, strFirstSiteUserName: str, strFirstSitePassword: str, strSecondSiteName: str, SecondSitePort: int, strSecondSiteUserName: str, strSecondSitePassword: str) -> int:
        """method Login

        Returns the result code (0 is success)."""
    def Logout(self) -> int:
        """method Logout

        Returns the result code (0 is success)."""
    def TransmitFile(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> int:
        """method TransmitFile

        Returns the result code (0 is success)."""
    @property
    def FTPServerResponse(self) -> str: ...


class RaisingDIRIR(Dispatch):
    """The FTP client (interface IVKFTP), made with raise_on_error=True."""
    def Login(self, strHostIP: str, strUserID: str, strPassword: str) -> None:
        """method Login

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def Logout(self) -> None:
        """method LogOut

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def UploadFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> None:
        """method UploadFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DownloadFile(self, strRemoteFilePath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> None:
        """method DownloadFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def CreateRemoteDirectory(self, strRemoteFolderPath: str | os.PathLike[str]) -> None:
        """method CreateRemoteDirectory

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DeleteRemoteDirectory(self, strRemoteFolderPath: str | os.PathLike[str]) -> None:
        """method DeleteRemoteDirectory

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def RenameFile(self, strOldRemoteFilePath: str | os.PathLike[str], strNewRemoteFilePath: str | os.PathLike[str]) -> None:
        """method RenameFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DeleteFile(self, strRemoteFilePath: str | os.PathLike[str]) -> None:
        """method DeleteFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def MoveFileFolder(self, strOldRemoteFilePath: str | os.PathLike[str], strNewRemoteFilePath: str | os.PathLike[str]) -> None:
        """method MoveFileFolder

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DirectoryInfo(self, strRemoteFolderPath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> str:
        """method DirectoryInfo

        Returns DirInfoString; a result code other than 0 raises velkorftp.ResultError."""
    def CurrentWorkingDir(self, strRemoteFolderPath: str | os.PathLike[str]) -> None:
        """method CurrentWorkingDir

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def ChangeToParentDirectory(self) -> None:
        """method ChangeToParentDirectory

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def AppendFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> None:
        """method AppendFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def ListDirectoryContents(self, strRemoteFolderPath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> None:
        """method ListDirectoryContents

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def ResumeUploadFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFilePath: str | os.PathLike[str]) -> None:
        """method ResumeUploadFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def ResumeDownloadFile(self, strRemoteFilePath: str | os.PathLike[str], strLocalFilePath: str | os.PathLike[str]) -> None:
        """method ResumeDownloadFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def UploadUniqueFile(self, strLocalFilePath: str | os.PathLike[str], strRemoteFolderPath: str | os.PathLike[str]) -> None:
        """method UploadUniqueFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def GetFileSize(self, strRemotePath: str | os.PathLike[str]) -> int:
        """method GetFileSize

        Returns pSize; a result code other than 0 raises velkorftp.ResultError."""
    def OperatingSystemType(self) -> str:
        """method OperatingSystemType

        Returns pType; a result code other than 0 raises velkorftp.ResultError."""
    def ChangeToPresentDirectory(self) -> str:
        """method ChangeToPresentDirectory

        Returns pDirectory; a result code other than 0 raises velkorftp.ResultError."""
    def ExecuteCommand(self, strRemoteCommand: str) -> None:
        """method ExecuteCommand

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def MultipleDirectoryInfo(self, strRemoteDir: str | os.PathLike[str], strLocalFile: str | os.PathLike[str]) -> None:
        """method MultipleDirectoryInfo

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def MultipleFileList(self, strRemoteFiles: str, strLocalFilePath: str | os.PathLike[str]) -> None:
        """method MultipleFileList

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DeleteMultipleFile(self, strRemoteFiles: str, strRemoteFolder: str | os.PathLike[str], strPattern: str) -> None:
        """method DeleteMultipleFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DownloadMultipleFile(self, strRemoteFiles: str, strLocalFolderPath: str | os.PathLike[str], strRemoteFolderPath: str | os.PathLike[str], strPattern: str) -> None:
        """method DownloadMultipleFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def UploadMultipleFile(self, strLocalFiles: str, strRemoteFolderPath: str | os.PathLike[str], strLocalFolderPath: str | os.PathLike[str], strPattern: str) -> None:
        """method UploadMultipleFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DirectoryListingStyle(self) -> int:
        """method DirectoryListingStyle

        Returns pListingStyle; a result code other than 0 raises velkorftp.ResultError."""
    def TerminateTx(self) -> None:
        """method TerminateTx

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def CheckPermision(self, strRemotePath: str | os.PathLike[str], iOwner: int, iGroup: int, iOthers: int) -> str:
        """method CheckPermision

        Returns pPermissions; a result code other than 0 raises velkorftp.ResultError."""
    def SetPermissions(self, strRemotePath: str | os.PathLike[str], strPermissions: str, iOwner: int, iGroup: int, iOthers: int) -> None:
        """method SetPermissions

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def TerminateDirectoryTx(self) -> None:
        """method TerminateDirectoryTx

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def UploadDirectory(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> None:
        """method UploadDirectory

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DownloadDirectory(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> None:
        """method DownloadDirectory

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    FirewallHostIP: str
    FirewallUserID: str
    FirewallPassword: str
    AccountNameID: str
    FirewallPort: int
    FirewallType: int
    FTPServerResponse: str
    ResponseTime: str
    TimeOut: int
    ErrorInformation: str
    Mode: int
    Type: int
    PacketSize: int
    ClientPort: int
    def MakeFile(self, strRemotePath: str | os.PathLike[str], strText: str) -> None:
        """method MakeFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    SecureFTP: int  # set only
    def DirInfoToString(self, strRemoteFolderPath: str | os.PathLike[str]) -> str:
        """method DirInfoToString

        Returns vDirInfo; a result code other than 0 raises velkorftp.ResultError."""
    def ListFTPFiles(self, RemoteFolderPath: str | os.PathLike[str], LocalFilePath: str | os.PathLike[str]) -> None:
        """method ListFTPFiles

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def ListFTPFileToString(self, RemotePath: str | os.PathLike[str]) -> str:
        """method ListFTPFileToString

        Returns ListString; a result code other than 0 raises velkorftp.ResultError."""
    def PresentDirectory(self) -> str:
        """method PresentDirectory

        Returns Directory; a result code other than 0 raises velkorftp.ResultError."""
    Pipelining: int


class RaisingDIRIRProxy(Dispatch):
    """FTP through an HTTP proxy (interface IVKFTPProxy), made with raise_on_error=True."""
    def Login(self, strProxyHost: str, strUserID: str, strPassword: str) -> None:
        """method Login

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def Logout(self) -> None:
        """method Logout

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def PresentDirectory(self) -> str:
        """method PresentDirectory

        Returns DirName; a result code other than 0 raises velkorftp.ResultError."""
    def DirectoryInfo(self, strDirName: str | os.PathLike[str], strFilePath: str | os.PathLike[str]) -> None:
        """method DirectoryInfo

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def DownloadFile(self, strSourceFilePath: str | os.PathLike[str], strDestinationFilePath: str | os.PathLike[str]) -> None:
        """method DownloadFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    ProxyUserID: str  # set only
    ProxyHost: str  # set only
    ProxyPassword: str  # set only
    ProxyPort: int  # set only
    PacketSize: int  # set only
    LocalPath: str | os.PathLike[str]  # set only
    HTTPVersion: str  # set only
    TimeOut: int
    ProxyType: int


class RaisingDIRIRSiteToSite(Dispatch):
    """Copies between two FTP servers (interface IVKFTPSiteToSite), made with
    raise_on_error=True."""
    def Login(self, strFirstSiteName: str, FirstSidePort: int, strFirstSiteUserName: str, strFirstSitePassword: str, strSecondSiteName: str, SecondSitePort: int, strSecondSiteUserName: str, strSecondSitePassword: str) -> None:
        """method Login

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def Logout(self) -> None:
        """method Logout

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    def TransmitFile(self, strSourcePath: str | os.PathLike[str], strDestinationPath: str | os.PathLike[str]) -> None:
        """method TransmitFile

        Returns nothing; a result code other than 0 raises velkorftp.ResultError."""
    @property
    def FTPServerResponse(self) -> str: ...
