// DIRIR's multiple-file methods: delete, download and upload many files in one call, named by an
// item list ("/pub/a.txt|/pub/b.txt"), by a folder and a pattern, or both.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "automation/bstr_text.h"
#include "client/dirir.h"
#include "client/dirir_framed.h"
#include "client/dirir_result_codes.h"
#include "client/safe_names.h"
#include "engine/reply_map.h"

namespace velkor::detail {

namespace {

constexpr const char* kEveryName = "*.*";

// Anything at all at `path`, a dangling symbolic link included.
bool LocalEntryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The text after the last '/' of a path, the whole path when it has none.
std::string LastPart(const std::string& path) {
  auto cut = path.rfind('/');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// A method part that sends nothing with the NOOP.
std::vector<std::string> NoAhead() { return {}; }

}  // namespace

// The folder part that a call stopped before: when the host cancelled, it is one more thing
// left undone (`folder` empty: there was none).
int DIRIR::StoppedBeforeFolder(int result, const std::string& folder) {
  if (result == code::kCancelledByHost && !folder.empty()) items_.Fail(folder);
  return result;
}

ListOutcome DIRIR::DeleteListPart(const std::string& list, bool folderFollows) {
  items_.StartList();
  return items_.RunList(list, folderFollows, [&](const std::string& item) {
    // DELE has no refusal of its own for a split argument: it is refused here.
    if (BreaksCommandLine(item)) return ItemResult::Done(dirir_code::kArgumentMissing);
    return ItemResult::Done(engine_.DeleteRemoteFile(item));
  });
}

ListOutcome DIRIR::DownloadListPart(const std::string& list, const std::string& localFolder,
                                    bool folderFollows) {
  items_.StartList();
  return items_.RunList(list, folderFollows, [&](const std::string& item) {
    std::string local = localFolder + "/" + LastPart(item);
    if (LocalEntryExists(local)) return ItemResult::Stop(dirir_code::kLocalFileExists);
    return ItemResult::Done(engine_.RetrieveFile(item, local));
  });
}

// The name list of `folder` for `pattern` into `names`; the pattern travels as the NLST
// argument. The listing's code: a cancelled listing stops the call, any other failure leaves
// `names` empty.
int DIRIR::FolderNames(const std::string& folder, const std::string& pattern,
                       std::vector<std::string>& names) {
  engine_.SetNameListPattern(pattern.empty() ? kEveryName : pattern);
  std::string text;
  const int listed = engine_.ListToText("NLST", folder, text);
  // The pattern is for this one request: a refused NLST ("550 Can't check for file
  // existence") would otherwise leave it on every later LIST.
  engine_.ClearNameListPattern();
  names = NameListLines(text);
  // Some servers list "." and ".." as well: they name no file.
  std::erase_if(names, [](const std::string& name) { return IsFolderItselfOrParent(name); });
  return listed;
}

// The folder check of a folder part, which lists the folder next, and the listing's first
// commands: what goes out together (with the NOOP, when the folder part comes first).
std::vector<std::string> DIRIR::FolderToListAhead(const std::string& folder) {
  return frame_.FolderCheckAhead(folder, engine_.ListingAhead());
}

int DIRIR::RequireFolderToList(const std::string& folder) {
  // Sent already when it went with the NOOP: only what is not on its way goes out.
  const std::vector<std::string> then = engine_.ListingAhead();
  engine_.SendAhead(frame_.FolderCheckAhead(folder, then));
  return frame_.RequireRemoteFolder(folder, then);
}

// Runs `work(name)` for each name of a folder part, each told to the host and its failures
// recorded under `itemOf(name)`; the last code, or the cancel that stopped the walk (the names
// it left undone recorded as failed).
template <class ItemOf, class Work>
int DIRIR::RunFolderPart(const std::vector<std::string>& names, ItemOf&& itemOf, Work&& work) {
  int result = dirir_code::kOk;
  for (std::size_t i = 0; i < names.size(); ++i) {
    result = work(names[i]);
    if (items_.Ended(itemOf(names[i]), result)) {
      for (std::size_t rest = i + 1; rest < names.size(); ++rest) items_.Fail(itemOf(names[rest]));
      return result;
    }
  }
  return result;
}

HRESULT DIRIR::DeleteMultipleFile(BSTR strRemoteFiles, BSTR strRemoteFolder, BSTR strPattern,
                                  int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;  // the flag below is the walk's
  items_.ClearFailed();
  std::string list, folder, pattern;
  auto checks = [&] {
    list = FromBstr(strRemoteFiles);
    folder = FromBstr(strRemoteFolder);
    pattern = FromBstr(strPattern);
    if (list.empty() && folder.empty()) return dirir_code::kArgumentMissing;
    return MethodFrame::RequireSingleLine({&folder, &pattern});
  };
  auto body = [&] {
    int result = dirir_code::kOk;
    if (!list.empty()) {
      ListOutcome outcome = DeleteListPart(list, !folder.empty());
      if (outcome.stopped) return StoppedBeforeFolder(outcome.code, folder);
      result = items_.failed() ? dirir_code::kSomeDeletionsFailed : outcome.code;
      if (folder.empty()) return result;
    }
    if (int rc = RequireFolderToList(folder)) return rc;
    std::vector<std::string> names;
    if (FolderNames(folder, pattern, names) == code::kCancelledByHost) {
      return StoppedBeforeFolder(code::kCancelledByHost, folder);
    }
    if (names.empty()) return dirir_code::kSomeDeletionsFailed;
    const auto pathOf = [&](const std::string& name) { return JoinRemote(folder, name); };
    result = RunFolderPart(names, pathOf, [&](const std::string& name) {
      return BreaksCommandLine(name) ? dirir_code::kArgumentMissing
                                     : engine_.DeleteRemoteFile(pathOf(name));
    });
    if (result == code::kCancelledByHost) return result;
    return items_.failed() ? dirir_code::kSomeDeletionsFailed : result;
  };
  return FramedAhead(
      pRetVal, checks, [&] { return list.empty() ? FolderToListAhead(folder) : NoAhead(); }, body,
      [] {});
}

HRESULT DIRIR::DownloadMultipleFile(BSTR strRemoteFiles, BSTR strLocalFolderPath,
                                    BSTR strRemoteFolderPath, BSTR strPattern, int* pRetVal) {
  if (InsideEvent()) return RPC_E_CANTCALLOUT_ININPUTSYNCCALL;  // the flag below is the walk's
  items_.ClearFailed();
  std::string list, localFolder, folder, pattern;
  auto checks = [&] {
    list = FromBstr(strRemoteFiles);
    localFolder = FromBstr(strLocalFolderPath);
    folder = FromBstr(strRemoteFolderPath);
    pattern = FromBstr(strPattern);
    if (list.empty() && folder.empty()) return dirir_code::kArgumentMissing;
    if (int rc = MethodFrame::RequireNotEmpty({&localFolder})) return rc;
    if (int rc = MethodFrame::RequirePathLength({&localFolder})) return rc;
    return MethodFrame::RequireSingleLine({&folder, &pattern});
  };
  auto body = [&] {
    int result = dirir_code::kOk;
    if (!list.empty()) {
      ListOutcome outcome = DownloadListPart(list, localFolder, !folder.empty());
      if (outcome.stopped) return StoppedBeforeFolder(outcome.code, folder);
      result = items_.failed() ? dirir_code::kSomeDownloadsFailed : outcome.code;
      if (folder.empty()) return result;
    }
    if (folder == "/") {
      // "/" stands for the current directory, which needs no check.
      folder = engine_.QueryCurrentDirectory();
      if (folder.empty()) return dirir_code::kRemoteFolderInvalid;
    } else if (int rc = RequireFolderToList(folder)) {
      return rc;
    }
    std::vector<std::string> names;
    if (FolderNames(folder, pattern, names) == code::kCancelledByHost) {
      return StoppedBeforeFolder(code::kCancelledByHost, folder);
    }
    if (names.empty()) return dirir_code::kSomeDownloadsFailed;
    const auto itself = [](const std::string& name) { return name; };
    result = RunFolderPart(names, itself, [&](const std::string& name) {
      // A listed name is the server's word: one that would leave the local folder is not used.
      return IsSafeLocalName(name)
                 ? engine_.RetrieveFile(JoinRemote(folder, name), localFolder + "/" + name)
                 : dirir_code::kArgumentMissing;
    });
    if (result == code::kCancelledByHost) return result;
    return items_.failed() ? dirir_code::kSomeDownloadsFailed : result;
  };
  // "/" is not checked: the folder part asks where the session is instead.
  auto ahead = [&] {
    if (!list.empty()) return NoAhead();
    return folder == "/" ? frame_.CurrentFolderAhead(engine_.ListingAhead())
                         : FolderToListAhead(folder);
  };
  return FramedAhead(pRetVal, checks, ahead, body, [] {});
}

HRESULT DIRIR::UploadMultipleFile(BSTR strLocalFiles, BSTR strRemoteFolderPath,
                                  BSTR strLocalFolderPath, BSTR strPattern, int* pRetVal) {
  std::string list, folder, localFolder, pattern;
  auto checks = [&] {
    list = FromBstr(strLocalFiles);
    folder = FromBstr(strRemoteFolderPath);
    localFolder = FromBstr(strLocalFolderPath);
    pattern = FromBstr(strPattern);
    if (list.empty() && localFolder.empty()) return dirir_code::kArgumentMissing;
    if (int rc = MethodFrame::RequireNotEmpty({&folder})) return rc;
    if (int rc = MethodFrame::RequirePathLength({&localFolder})) return rc;
    return MethodFrame::RequireSingleLine({&folder});
  };
  // The folder part's check goes out with the NOOP; its first DELE waits for the replies.
  auto ahead = [&] {
    const bool folderPart =
        list.empty() && MethodFrame::RequirePathLength({&folder}) == dirir_code::kOk;
    return folderPart ? frame_.FolderCheckAhead(folder) : NoAhead();
  };
  auto body = [&] {
    if (!list.empty()) {
      items_.StartList();
      ListOutcome outcome = items_.RunList(list, false, [&](const std::string& item) {
        return ItemResult::Done(engine_.StoreFile(item, JoinRemote(folder, LastPart(item))));
      });
      if (outcome.stopped) return outcome.code;
      return items_.failed() ? dirir_code::kSomeUploadsFailed : outcome.code;
    }
    if (int rc = MethodFrame::RequirePathLength({&folder})) return rc;
    if (int rc = frame_.RequireRemoteFolder(folder)) return rc;
    items_.StartList();  // the folder part lists the files it could not send
    const std::string prefix = localFolder + "/";
    return engine_.StoreFolderFiles(prefix + (pattern.empty() ? kEveryName : pattern), folder,
                                    prefix);
  };
  return FramedAhead(pRetVal, checks, ahead, body, [] {});
}

}  // namespace velkor::detail
