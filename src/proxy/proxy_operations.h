// The steps every DIRIRProxy method is made of: ProbeTarget (ask for the folder that holds the
// target and, at once on a connection of its own, for the target itself; classify the target
// from the folder's page), ResendTarget (what became of the target's request), then
// ReceiveListing or ReceiveFile (read the target's answer into a local file). The target's
// answer waits in its socket until the probe has classified the target; one the method does
// not want is read to its end and dropped (or its connection ended). Both connections are kept
// for the next method's requests where the proxy keeps them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/transfer_events.h"
#include "proxy/proxy_connection.h"

namespace velkor::detail {

// The settings a host gives, with their defaults (Logout restores these).
struct ProxySettings {
  std::string ProxyHost;
  std::string ProxyUserID;
  std::string ProxyPassword;
  std::string LocalPath;
  std::string HTTPVersion = "HTTP/1.1";
  std::int32_t ProxyPort = 200;
  std::int32_t PacketSize = 512;
  std::int32_t TimeOut = 0;  // seconds per wait; 0 or less: 60
  std::int32_t ProxyType = 0;
};

inline constexpr char kProbeFileName[] = "RoRir.tmp";
inline constexpr char kDefaultListingName[] = "DirInfo.txt";

class ProxyOperations {
 public:
  ProxySettings settings;
  std::string target;  // the running operation's target; the target request rewrites it
  std::string ftpUser;
  std::string ftpPassword;
  // Where the target's answers are reported (the component's sinks); null tells nobody.
  TransferEvents* events = nullptr;

  // Which kinds of target the method reads (the target's answer of any other is dropped).
  enum class Wanted { kFileOrFolder, kFile, kFolder };
  // 1 file, 2 folder, -1 not found, or a failure code.
  int ProbeTarget(Wanted wanted);
  // 0 or the failure of the target's request (3, 4, 11); its answer is left on the
  // connection for one of the receivers.
  int ResendTarget();
  // The receivers report the answer's body under `reportAs`, the target as the host named it.
  // `mustBeNew`: an existing output file gives 5 (the mode "o"); otherwise it is replaced.
  int ReceiveListing(const std::string& path, bool mustBeNew, std::string_view reportAs);
  // `inSharedFolder`: the path lies in the shared temp folder (Login's download).
  int ReceiveFile(const std::string& path, bool inSharedFolder, std::string_view reportAs);
  // Ends both connections, gently (ProxyConnection::Close).
  void CloseConnection() {
    probe_.Close();
    target_.Close();
  }

  const std::string& currentPath() const { return currentPath_; }
  const std::string& ftpHost() const { return ftpHost_; }
  const std::string& fileNamePart() const { return fileNamePart_; }
  // True when a text that goes into a request holds CR, LF or NUL, the target or an FTP
  // credential holds one of them encoded ("%0D"), or `localPath` (the local file of the call)
  // holds NUL.
  bool TextsUnsafe(std::string_view localPath) const;

 private:
  Millis WaitBound() const;
  int Send(ProxyConnection& connection, std::string request);
  int ReceiveTarget(int fd, bool framingRequired, ProgressReporter* progress);
  int ReceiveProbe();
  int CollectProbeLinks(int fd);
  int RewriteAsLinks(int fd);

  ProxyConnection probe_;
  ProxyConnection target_;
  int targetSent_ = 0;  // what Send gave the target's request
  std::string ftpHost_;
  std::string currentPath_;
  std::string lastDirectory_ = "/";
  std::string fileNamePart_;
  std::string probeUrl_;
};

}  // namespace velkor::detail
