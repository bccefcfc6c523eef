// DIRIRProxy: FTP through an HTTP proxy. Each method probes the target's folder and then asks
// for the target itself, each request on a connection of its own; there is no session to keep.
#pragma once

#include <velkorftp/event_sink.h>
#include <velkorftp/ivkftp.h>

#include <string>

#include "automation/component_events.h"
#include "automation/dispatch_object.h"
#include "proxy/dirir_proxy_members.h"
#include "proxy/proxy_operations.h"

namespace velkor::detail {

class DIRIRProxy final : public DispatchObject<IVKFTPProxy, kDIRIRProxyMembers> {
 public:
  DIRIRProxy() { ops_.events = &componentEvents_; }

  // IVKFTPProxy
  HRESULT Login(BSTR strProxyHost, BSTR strUserID, BSTR strPassword, int* pRetVal) override;
  HRESULT Logout(int* pRetVal) override;
  HRESULT PresentDirectory(VARIANT* DirName, int* pRetVal) override;
  HRESULT DirectoryInfo(BSTR strDirName, BSTR strFilePath, int* pRetVal) override;
  HRESULT DownloadFile(BSTR strSourceFilePath, BSTR strDestinationFilePath, int* pRetVal) override;
  HRESULT put_ProxyUserID(BSTR newVal) override;
  HRESULT put_ProxyHost(BSTR newVal) override;
  HRESULT put_ProxyPassword(BSTR newVal) override;
  HRESULT put_ProxyPort(std::int32_t newVal) override;
  HRESULT put_PacketSize(std::int32_t newVal) override;
  HRESULT put_LocalPath(BSTR newVal) override;
  HRESULT put_HTTPVersion(BSTR newVal) override;
  HRESULT get_TimeOut(std::int32_t* pVal) override;
  HRESULT put_TimeOut(std::int32_t newVal) override;
  HRESULT get_ProxyType(std::int32_t* pVal) override;
  HRESULT put_ProxyType(std::int32_t newVal) override;

  // For the tests: what the last request sent, and where the operations stand.
  const ProxyOperations& operations() const { return ops_; }

 private:
  // Runs `body` and writes its code; a failure raised inside becomes 10, connection closed.
  template <class Body>
  HRESULT Guarded(int* pRetVal, Body&& body);
  // DirectoryInfo and DownloadFile: checks, target from the path, probe, then `onKind`'s reader
  // when the probe found `wanted` (1 file, 2 folder).
  template <class Receive>
  int ProbeAndReceive(BSTR path, BSTR local, int wanted, Receive&& receive);

  ComponentEvents componentEvents_{events(), DISPID_TransferProgress, kNoEvent};
  ProxyOperations ops_;
  bool loggedIn_ = false;
};

}  // namespace velkor::detail
