#include "client/method_frame.h"

#include "client/dirir_result_codes.h"
#include "engine/reply_map.h"

namespace velkor::detail {

bool MethodFrame::CheckConnection() {
  if (!engine_.loggedIn()) return false;
  return engine_.Exchange("NOOP") == 200;
}

int MethodFrame::CheckRemoteDirectory(const std::string& path) {
  std::string kept = engine_.QueryCurrentDirectory();
  int r1 = engine_.ChangeDirectory(path);
  if (r1 == dirir_code::kNoReply) return r1;
  int r2 = engine_.ChangeDirectory(kept);  // back, whether or not the first change worked
  return r2 == dirir_code::kNoReply ? r2 : r1;
}

int MethodFrame::RequireRemoteFolder(const std::string& path) {
  int r = CheckRemoteDirectory(path);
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
  if (reply == dirir_code::kNoReply) engine_.SetLoggedIn(false);
  return reply;
}

}  // namespace velkor::detail
