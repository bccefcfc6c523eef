// DIRIRProxy's methods: checks in their fixed order, then probe, resend and one receiver.
#include "proxy/dirir_proxy.h"

#include "automation/bstr_text.h"
#include "proxy/dirir_proxy_factory.h"
#include "proxy/proxy_files.h"
#include "proxy/proxy_request.h"
#include "proxy/proxy_result_codes.h"

namespace velkor::detail {

HRESULT CreateDIRIRProxy(const IID& iid, void** out) { return CreateObject<DIRIRProxy>(iid, out); }

namespace {
constexpr std::int32_t kMinPacketSize = 512;
}  // namespace

template <class Body>
HRESULT DIRIRProxy::Guarded(int* pRetVal, Body&& body) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;
  const auto held = HoldWhileListened();  // a sink may release the host's last reference
  if (pRetVal == nullptr) return E_POINTER;
  try {
    *pRetVal = body();
  } catch (...) {
    ops_.CloseConnection();
    *pRetVal = proxy_code::kUnexpected;
  }
  return S_OK;
}

HRESULT DIRIRProxy::Login(BSTR strProxyHost, BSTR strUserID, BSTR strPassword, int* pRetVal) {
  return Guarded(pRetVal, [&] {
    // Stored before any check: even a refused call replaces them.
    ops_.target = FromBstr(strProxyHost);
    const std::string host = ops_.target;  // what the reports name: the target request rewrites it
    ops_.ftpUser = FromBstr(strUserID);
    ops_.ftpPassword = FromBstr(strPassword);
    if (ops_.target.empty()) return proxy_code::kEmptyArgument;
    // A CR or LF would let one text add lines to the request; a NUL would cut a text short.
    if (ops_.TextsUnsafe(ops_.settings.LocalPath)) return proxy_code::kEmptyArgument;
    if (ops_.settings.PacketSize < kMinPacketSize) return proxy_code::kPacketSizeTooSmall;
    if (loggedIn_) return proxy_code::kAlreadyLoggedIn;
    loggedIn_ = true;  // whatever the outcome; only Logout clears it

    const std::string& localPath = ops_.settings.LocalPath;
    switch (const int probe = ops_.ProbeTarget(ProxyOperations::Wanted::kFileOrFolder)) {
      case proxy_code::kTargetIsFile: {
        if (int rc = ops_.ResendTarget()) return rc;
        if (!localPath.empty()) return ops_.ReceiveFile(localPath, false, host);
        // The name as the caller wrote it (the URL's path is encoded); with ProxyType 1 its
        // spaces as "%20", the form in which that dialect's pages name the file.
        std::string name = ops_.fileNamePart();
        if (ops_.settings.ProxyType == 1) name = EscapeSpaces(name);
        return ops_.ReceiveFile(TempFolder() + name, true, host);
      }
      case proxy_code::kTargetIsFolder:
        if (int rc = ops_.ResendTarget()) return rc;
        if (!localPath.empty()) return ops_.ReceiveListing(localPath, true, host);
        return ops_.ReceiveListing(TempFolder() + kDefaultListingName, false, host);
      case proxy_code::kTargetMissing:
        return proxy_code::kNotFound;
      default:
        return probe;
    }
  });
}

HRESULT DIRIRProxy::Logout(int* pRetVal) {
  return Guarded(pRetVal, [&] {
    if (!loggedIn_) return proxy_code::kNotLoggedIn;
    ops_.CloseConnection();
    loggedIn_ = false;
    // The current path, the last directory and the derived texts stay.
    ops_.settings = ProxySettings{};
    ops_.ftpUser.clear();
    ops_.ftpPassword.clear();
    return proxy_code::kSuccess;
  });
}

HRESULT DIRIRProxy::PresentDirectory(VARIANT* DirName, int* pRetVal) {
  return Guarded(pRetVal, [&] {
    if (!loggedIn_) return proxy_code::kNotLoggedIn;
    if (DirName != nullptr) {
      VariantInit(DirName);
      DirName->vt = VT_BSTR;
      DirName->bstrVal = ToBstr(ops_.currentPath());
    }
    return ops_.currentPath().empty() ? proxy_code::kNoCurrentPath : proxy_code::kSuccess;
  });
}

template <class Receive>
int DIRIRProxy::ProbeAndReceive(BSTR path, BSTR local, int wanted, Receive&& receive) {
  if (!loggedIn_) return proxy_code::kNotLoggedIn;
  const std::string remote = FromBstr(path);
  const std::string localPath = FromBstr(local);
  if (remote.empty() || localPath.empty()) return proxy_code::kEmptyArgument;
  ops_.target = TargetFromPath(remote, ops_.ftpHost());
  if (ops_.TextsUnsafe(localPath)) return proxy_code::kEmptyArgument;
  const int probe =
      ops_.ProbeTarget(wanted == proxy_code::kTargetIsFile ? ProxyOperations::Wanted::kFile
                                                           : ProxyOperations::Wanted::kFolder);
  if (probe == proxy_code::kTargetIsFile || probe == proxy_code::kTargetIsFolder) {
    if (probe != wanted) return proxy_code::kNotFound;
    if (int rc = ops_.ResendTarget()) return rc;
    return receive(localPath, remote);
  }
  return probe == proxy_code::kTargetMissing ? proxy_code::kNotFound : probe;
}

HRESULT DIRIRProxy::DirectoryInfo(BSTR strDirName, BSTR strFilePath, int* pRetVal) {
  return Guarded(pRetVal, [&] {
    return ProbeAndReceive(strDirName, strFilePath, proxy_code::kTargetIsFolder,
                           [&](const std::string& local, const std::string& remote) {
                             return ops_.ReceiveListing(local, true, remote);
                           });
  });
}

HRESULT DIRIRProxy::DownloadFile(BSTR strSourceFilePath, BSTR strDestinationFilePath,
                                 int* pRetVal) {
  return Guarded(pRetVal, [&] {
    return ProbeAndReceive(strSourceFilePath, strDestinationFilePath, proxy_code::kTargetIsFile,
                           [&](const std::string& local, const std::string& remote) {
                             return ops_.ReceiveFile(local, false, remote);
                           });
  });
}

// The puts store their value and nothing else: no check, no effect on a running request.
HRESULT DIRIRProxy::put_ProxyUserID(BSTR newVal) {
  ops_.settings.ProxyUserID = FromBstr(newVal);
  return S_OK;
}
HRESULT DIRIRProxy::put_ProxyHost(BSTR newVal) {
  ops_.settings.ProxyHost = FromBstr(newVal);
  return S_OK;
}
HRESULT DIRIRProxy::put_ProxyPassword(BSTR newVal) {
  ops_.settings.ProxyPassword = FromBstr(newVal);
  return S_OK;
}
HRESULT DIRIRProxy::put_ProxyPort(std::int32_t newVal) {
  ops_.settings.ProxyPort = newVal;
  return S_OK;
}
HRESULT DIRIRProxy::put_PacketSize(std::int32_t newVal) {
  ops_.settings.PacketSize = newVal;
  return S_OK;
}
HRESULT DIRIRProxy::put_LocalPath(BSTR newVal) {
  ops_.settings.LocalPath = FromBstr(newVal);
  return S_OK;
}
HRESULT DIRIRProxy::put_HTTPVersion(BSTR newVal) {
  ops_.settings.HTTPVersion = FromBstr(newVal);
  return S_OK;
}
HRESULT DIRIRProxy::get_TimeOut(std::int32_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = ops_.settings.TimeOut;
  return S_OK;
}
HRESULT DIRIRProxy::put_TimeOut(std::int32_t newVal) {
  ops_.settings.TimeOut = newVal;
  return S_OK;
}
HRESULT DIRIRProxy::get_ProxyType(std::int32_t* pVal) {
  if (pVal == nullptr) return E_POINTER;
  *pVal = ops_.settings.ProxyType;
  return S_OK;
}
HRESULT DIRIRProxy::put_ProxyType(std::int32_t newVal) {
  ops_.settings.ProxyType = newVal;
  return S_OK;
}

}  // namespace velkor::detail
