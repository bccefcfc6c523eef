// What every DIRIR method does around its work: connection check, argument checks, remote folder
// check, response timing, and the result code.
#pragma once

#include <initializer_list>
#include <string>
#include <vector>

#include "engine/ftp_engine.h"

namespace velkor::detail {

class MethodFrame {
 public:
  explicit MethodFrame(FtpEngine& engine) : engine_(engine) {}

  // NOOP answered with 200 on a logged-in session; otherwise the session counts as gone. With
  // Pipelining, `ahead` (what the method sends next when its arguments are good) goes out with
  // the NOOP; the method's exchanges then take their replies.
  bool CheckConnection(const std::vector<std::string>& ahead = {});

  // The folder check of `folder` as commands that can go out with the NOOP: PWD and the CWD
  // into the folder; when the session knows the folder it is in, also the CWD back to it and
  // `then`, the method's next commands. Empty while Pipelining is off.
  std::vector<std::string> FolderCheckAhead(const std::string& folder,
                                            const std::vector<std::string>& then = {}) const;
  // For a method that asks where the session is instead (PWD), and sends `then` next.
  std::vector<std::string> CurrentFolderAhead(const std::vector<std::string>& then = {}) const;

  // 0 when `path` is an existing remote folder (the working folder is restored), 145 when the
  // connection failed, another code otherwise. `then`, the method's next commands, goes out with
  // the CWD back when that was not sent ahead.
  int CheckRemoteDirectory(const std::string& path, const std::vector<std::string>& then = {});

  // The frame's folder check: 145 clears the logged-in flag and is the result; others give 112.
  int RequireRemoteFolder(const std::string& path, const std::vector<std::string>& then = {});

  // 100 when a required text is empty; 0 otherwise.
  static int RequireNotEmpty(std::initializer_list<const std::string*> texts);
  // 111 when a path is over 260 bytes.
  static int RequirePathLength(std::initializer_list<const std::string*> paths);
  // 111 when a name is over 256 bytes.
  static int RequireNameLength(const std::string& name);
  // 100 when a text that goes onto the command line holds CR, LF or NUL.
  static int RequireSingleLine(std::initializer_list<const std::string*> texts);

  // Runs `work` between StartResponseTimer and StopResponseTimer.
  template <class Work>
  auto Timed(Work&& work) {
    engine_.StartResponseTimer();
    auto result = work();
    engine_.StopResponseTimer();
    return result;
  }

  // The component's own command: the reply code, or 145 (which clears the logged-in flag). The
  // session no longer knows its folder: the command may have moved it.
  int OwnCommand(const std::string& command);

 private:
  FtpEngine& engine_;
};

}  // namespace velkor::detail
