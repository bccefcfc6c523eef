#include "client/method_frame.h"

#include "client/dirir_result_codes.h"
#include "engine/reply_map.h"

namespace velkor::detail {

namespace {

constexpr std::string_view kConnectionCheck = "NOOP";
constexpr std::string_view kCurrentFolder = "PWD";
constexpr std::string_view kChangeFolder = "CWD ";

// The folder check as it goes out with the NOOP, in wire order. PWD and the CWD into the folder
// wait on nothing. The CWD back names the folder PWD is about to report: only a session that
// knows where it is can send it before that reply, which then confirms it (when it does not,
// the check goes on from the reply as it does without pipelining). What the method sends after
// the check waits on nothing more.
enum class AheadArgument { kNone, kCheckedFolder, kKnownFolder, kThen };
struct AheadStep {
  std::string_view command;  // with its space when an argument follows
  AheadArgument argument;
  bool needsKnownFolder;
};
constexpr AheadStep kFolderCheckAhead[] = {
    {kCurrentFolder, AheadArgument::kNone, false},
    {kChangeFolder, AheadArgument::kCheckedFolder, false},
    {kChangeFolder, AheadArgument::kKnownFolder, true},
    {"", AheadArgument::kThen, true},
};

}  // namespace

bool MethodFrame::CheckConnection(const std::vector<std::string>& ahead) {
  if (!engine_.loggedIn()) return false;
  std::vector<std::string> batch{std::string(kConnectionCheck)};
  batch.insert(batch.end(), ahead.begin(), ahead.end());
  engine_.SendAhead(batch);
  return engine_.Exchange(kConnectionCheck) == 200;
}

std::vector<std::string> MethodFrame::FolderCheckAhead(const std::string& folder,
                                                       const std::vector<std::string>& then) const {
  std::vector<std::string> batch;
  if (!engine_.pipelining()) return batch;
  const std::optional<std::string>& known = engine_.knownFolder();
  for (const AheadStep& step : kFolderCheckAhead) {
    if (step.needsKnownFolder && !known) break;
    switch (step.argument) {
      case AheadArgument::kNone:
        batch.emplace_back(step.command);
        break;
      case AheadArgument::kCheckedFolder:
        batch.push_back(std::string(step.command) + folder);
        break;
      case AheadArgument::kKnownFolder:
        batch.push_back(std::string(step.command) + *known);
        break;
      case AheadArgument::kThen:
        batch.insert(batch.end(), then.begin(), then.end());
        break;
    }
  }
  return batch;
}

std::vector<std::string> MethodFrame::CurrentFolderAhead(
    const std::vector<std::string>& then) const {
  std::vector<std::string> batch{std::string(kCurrentFolder)};
  batch.insert(batch.end(), then.begin(), then.end());
  return batch;
}

int MethodFrame::CheckRemoteDirectory(const std::string& path,
                                      const std::vector<std::string>& then) {
  std::string kept = engine_.QueryCurrentDirectory();
  int r1 = engine_.ChangeDirectory(path);
  if (r1 == dirir_code::kNoReply) return r1;
  // Sent ahead already when the session knew its folder; else it goes now, with `then` when the
  // folder was entered (a missing folder ends the method after the CWD back).
  std::vector<std::string> back{std::string(kChangeFolder) + kept};
  if (r1 == dirir_code::kOk) back.insert(back.end(), then.begin(), then.end());
  engine_.SendAhead(back);
  int r2 = engine_.ChangeDirectory(kept);  // back, whether or not the first change worked
  return r2 == dirir_code::kNoReply ? r2 : r1;
}

int MethodFrame::RequireRemoteFolder(const std::string& path,
                                     const std::vector<std::string>& then) {
  int r = CheckRemoteDirectory(path, then);
  if (r == dirir_code::kNoReply) {
    engine_.SetLoggedIn(false);
    return r;
  }
  return r == dirir_code::kOk ? r : dirir_code::kRemoteFolderInvalid;
}

int MethodFrame::RequireNotEmpty(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts) {
    if (t->empty()) return dirir_code::kArgumentMissing;
  }
  return dirir_code::kOk;
}

int MethodFrame::RequirePathLength(std::initializer_list<const std::string*> paths) {
  for (const std::string* p : paths) {
    if (p->size() > dirir_code::kMaxPathBytes) return dirir_code::kPathTooLong;
  }
  return dirir_code::kOk;
}

int MethodFrame::RequireNameLength(const std::string& name) {
  return name.size() > dirir_code::kMaxNameBytes ? dirir_code::kPathTooLong : dirir_code::kOk;
}

int MethodFrame::RequireSingleLine(std::initializer_list<const std::string*> texts) {
  for (const std::string* t : texts) {
    if (BreaksCommandLine(*t)) return dirir_code::kArgumentMissing;
  }
  return dirir_code::kOk;
}

int MethodFrame::OwnCommand(const std::string& command) {
  int reply = engine_.Exchange(command);
  engine_.ForgetFolder();
  if (reply == dirir_code::kNoReply) engine_.SetLoggedIn(false);
  return reply;
}

}  // namespace velkor::detail
