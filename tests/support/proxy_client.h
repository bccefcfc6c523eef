// A DIRIRProxy made through CreateInstance and pointed at one proxy, with its methods taking
// std::string, for the scripted and the real proxy tests.
//
//   ProxyClient c("127.0.0.1", proxy.port());
//   EXPECT_EQ(c.Login("srv/pub/a.txt"), 0);
#pragma once

#include <velkorftp/velkorftp.h>

#include <cstdint>
#include <string>

namespace velkor::test {

class ProxyClient {
 public:
  ProxyClient(const std::string& proxyHost, int proxyPort);
  bool created() const { return static_cast<bool>(proxy_); }

  int Login(const std::string& target, const std::string& user = "",
            const std::string& password = "");
  int Logout();
  int DirectoryInfo(const std::string& dir, const std::string& file);
  int DownloadFile(const std::string& source, const std::string& destination);
  // The result code and the current path it gave (empty when none was written).
  int PresentDirectory(std::string* path);

  void SetText(HRESULT (IVKFTPProxy::*put)(BSTR), const std::string& value);
  void SetNumber(HRESULT (IVKFTPProxy::*put)(std::int32_t), std::int32_t value);
  std::int32_t TimeOut();
  std::int32_t ProxyType();

  IVKFTPProxy* operator->() { return proxy_.get(); }

 private:
  ComPtr<IVKFTPProxy> proxy_;
};

}  // namespace velkor::test
