// Pipelined exchanges: commands whose text waits on no reply of the call go out together, in one
// write, and their replies are taken in order by the exchanges that would have sent them. The
// wire carries the same lines in the same order as one exchange after another; only the waits
// between them go.
#include <openssl/err.h>
#include <openssl/ssl.h>

#include "engine/ftp_engine.h"
#include "engine/guarded.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

constexpr std::string_view kChangeDirectory = "CWD ";
constexpr std::string_view kChangeToParent = "CDUP";
constexpr std::string_view kCurrentDirectory = "PWD";
// A folder removed or renamed may be the one the session is in or one above it: PWD then names
// it otherwise (vsftpd: "" after RMD of the folder it is in, the new path after RNTO of a folder
// above it).
constexpr std::string_view kFolderRenames[] = {"RMD ", "RNTO "};

bool IsRefusal(int reply) { return reply >= 400; }  // 145, no reply, included

}  // namespace

bool FtpEngine::WriteControl(std::string_view bytes) {
  if (isSecure()) {
    if (!controlTls_) return false;
    ArmDeadline(controlTls_.get(), Deadline::In(waitBound()));
    if (SSL_write(controlTls_.get(), bytes.data(), static_cast<int>(bytes.size())) <= 0) {
      ERR_clear_error();
      return false;
    }
    return true;
  }
  return SendAll(plainControl_.fd(), bytes, Deadline::In(waitBound())).ok();
}

void FtpEngine::SendAhead(const std::vector<std::string>& batch) {
  Guarded(0, [&] {
    if (!pipelining() || controlOutOfStep_) return 0;
    std::size_t onItsWay = 0;
    for (; onItsWay < owed_.size(); ++onItsWay) {
      // Another plan is under way: its commands are taken or dropped first.
      if (onItsWay == batch.size() || owed_[onItsWay] != batch[onItsWay]) return 0;
    }
    std::string lines;
    for (std::size_t i = onItsWay; i < batch.size(); ++i) {
      // A command that would split the line is refused by its own exchange, never sent.
      if (BreaksCommandLine(batch[i])) break;
      lines += batch[i];
      lines += "\r\n";
      owed_.push_back(batch[i]);
    }
    if (lines.empty()) return 0;
    // Bytes that came unasked would be read as the first reply of the batch; with replies on
    // their way, what has arrived is theirs.
    if (onItsWay == 0) {
      droppedBeforeBatch_ = TakeUnrequestedBytes(isSecure() ? ReplySource::kSecureTls
                                                            : ReplySource::kPlain);
    }
    // A write that fails shows when the replies are read, as for one command.
    WriteControl(lines);
    return 0;
  });
}

int FtpEngine::TakeOwedReply() {
  const std::string command = std::move(owed_.front());
  owed_.pop_front();
  ftpServerResponse_.clear();
  NoteDroppedBytes(droppedBeforeBatch_);
  droppedBeforeBatch_.clear();
  // The transcript of a secure exchange keeps no lines, as when one command is sent.
  if (!isSecure()) ftpServerResponse_ += command + "\r\n\r\n";
  const int reply = ReadSessionReply();
  if (reply == code::kNoReply) owed_.clear();  // out of step: nothing more is read
  return reply;
}

int FtpEngine::Exchange(std::string_view command) {
  return Guarded(code::kNoReply, [&] {
    int reply = 0;
    if (!owed_.empty() && owed_.front() == command) {
      reply = TakeOwedReply();
    } else {
      // The call went another way than the commands sent ahead of it.
      SettleOwedReplies();
      reply = isSecure() ? SendSecureCommand(command) : SendCommand(command);
    }
    NoteFolderChange(command, reply);
    return reply;
  });
}

void FtpEngine::SettleOwedReplies() {
  Guarded(0, [&] {
    // A PORT sent ahead and not used: the call went another way, or it is over.
    preparedListener_.reset();
    if (owed_.empty()) return 0;
    // The dropped exchanges follow the one the call ended with.
    std::string transcript = ftpServerResponse_;
    while (!owed_.empty()) {
      const std::string command = owed_.front();
      const int reply = TakeOwedReply();
      transcript += ftpServerResponse_;
      NoteFolderChange(command, reply);
    }
    ftpServerResponse_ = std::move(transcript);
    return 0;
  });
}

void FtpEngine::NoteFolderChange(std::string_view command, int reply) {
  if (command == kCurrentDirectory) {
    if (reply != 257) return;
    lastPwdText_ = QuotedDirectory(lastReplyText_);
    if (lastPwdText_.empty()) {
      knownFolder_.reset();
    } else {
      knownFolder_ = lastPwdText_;
    }
    return;
  }
  for (std::string_view rename : kFolderRenames) {
    if (command.substr(0, rename.size()) == rename) knownFolder_.reset();
  }
  const bool changesFolder = command.substr(0, kChangeDirectory.size()) == kChangeDirectory ||
                             command == kChangeToParent;
  if (!changesFolder || IsRefusal(reply)) return;
  // Back to where the last PWD said the session was: PWD would say so again. Anywhere else is
  // a folder whose PWD text the session cannot tell.
  const std::string_view target = command.substr(kChangeDirectory.size());
  if (command != kChangeToParent && reply == 250 && !lastPwdText_.empty() &&
      target == lastPwdText_) {
    knownFolder_ = lastPwdText_;
  } else {
    knownFolder_.reset();
  }
}

}  // namespace velkor::detail
