// A DIRIR logged in to the scripted FTP peer, and a local folder of its own, for the wire tests
// of DIRIR's methods that move many files.
#pragma once

#include <velkorftp/velkorftp.h>

#include <filesystem>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "support/scripted_ftp_peer.h"

namespace velkor::test {

std::u16string Utf16(const std::string& text);  // ASCII text as UTF-16

// The steps that answer one data transfer or listing in a plain passive session.
namespace steps {
extern const PeerStep kNoop;
extern const PeerStep kTypeI;
extern const PeerStep kPasv;
extern const PeerStep k226;
// TYPE I, PASV, then `command` answered 150 with `data` on the data connection, then 226.
std::vector<PeerStep> Send(const std::string& command, const std::string& data);
// TYPE I, PASV, then `command` answered 150 and its data received, then 226.
std::vector<PeerStep> Receive(const std::string& command);
// TYPE I, PASV, then `command` answered 550.
std::vector<PeerStep> Refused(const std::string& command);
// A listing of `folder` from the working folder `home`: PWD, CWD in, the command, CWD back.
std::vector<PeerStep> Listing(const std::string& command, const std::string& folder,
                              const std::string& data, const std::string& home = "/");
// The folder check: PWD, CWD to the folder (250, or 550 when `exists` is false), CWD back.
std::vector<PeerStep> FolderCheck(const std::string& folder, bool exists = true,
                                  const std::string& home = "/");
std::vector<PeerStep> Join(std::initializer_list<std::vector<PeerStep>> parts);
// Commands a call sent ahead (Pipelining) and then did not use, because a step before them
// failed: each answered as a server would ("TYPE I" 200, "PASV" 227, "PWD" 257 "/home", "CWD"
// 250); the call reads and drops the replies.
std::vector<PeerStep> Unused(std::initializer_list<std::string> commands);
}  // namespace steps

// A DIRIR logged in as "u" to a scripted peer that then follows `steps`.
class ScriptedDirir {
 public:
  explicit ScriptedDirir(const std::vector<PeerStep>& steps);
  IVKFTP* operator->() { return ftp_.get(); }
  IVKFTP& ftp() { return *ftp_; }
  ScriptedFtpPeer& peer() { return peer_; }
  std::vector<std::string> After();  // the lines received after the login
  std::string ErrorInformation();
  // Hands the component to the caller, who then holds its only reference; after it only peer()
  // and After() are of use.
  ComPtr<IVKFTP> Take() { return std::move(ftp_); }

 private:
  ScriptedFtpPeer peer_;
  ComPtr<IVKFTP> ftp_;
};

// A temp folder, removed with everything in it.
class LocalFolder {
 public:
  LocalFolder();
  ~LocalFolder();
  LocalFolder(const LocalFolder&) = delete;
  LocalFolder& operator=(const LocalFolder&) = delete;
  std::string Path(const std::string& relative = "") const;
  // Makes the files ("name=content"; an entry without "=" is a folder), parents included.
  void Make(const std::vector<std::string>& entries) const;
  // Every entry below the folder in byte order: "a.txt=content", folders as "sub/".
  std::vector<std::string> Entries() const;

 private:
  std::filesystem::path root_;
};

}  // namespace velkor::test
