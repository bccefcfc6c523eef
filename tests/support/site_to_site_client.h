// A DIRIRSiteToSite made through CreateInstance, with its calls in test-friendly form.
//
//   SiteToSiteClient s(std::chrono::milliseconds(300));  // every wait bounded by 300 ms
//   EXPECT_EQ(s.Login({"127.0.0.1", port1, "u1", "p1"}, {"127.0.0.1", port2, "u2", "p2"}), 0);
//   EXPECT_EQ(s.TransmitFile("a.txt", "b.txt"), 0);
#pragma once

#include <velkorftp/velkorftp.h>

#include <chrono>
#include <string>

#include "sitetosite/site_to_site.h"

namespace velkor::test {

struct SiteLogin {
  std::string host;
  int port = 21;
  std::string user;
  std::string password;
};

class SiteToSiteClient {
 public:
  // `bound` replaces the component's 60-second wait bound; zero or less keeps it.
  explicit SiteToSiteClient(std::chrono::milliseconds bound = std::chrono::milliseconds(0));

  bool created() const { return static_cast<bool>(api_); }
  int Login(const SiteLogin& first, const SiteLogin& second);
  int Logout();
  int TransmitFile(const std::string& source, const std::string& destination);
  std::string ServerResponse();  // FTPServerResponse, read through the interface

  IVKFTPSiteToSite& api() { return *api_; }
  // The object behind the interface, for its internal operations and state.
  ::velkor::detail::DIRIRSiteToSite& component() {
    return *static_cast<::velkor::detail::DIRIRSiteToSite*>(api_.get());
  }
  void Release() { api_ = nullptr; }

 private:
  ComPtr<IVKFTPSiteToSite> api_;
};

}  // namespace velkor::test
