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

}  // namespace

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

// The name list of `folder` for `pattern`; the pattern travels as the NLST argument.
std::vector<std::string> DIRIR::FolderNames(const std::string& folder, const std::string& pattern) {
  engine_.SetNameListPattern(pattern.empty() ? kEveryName : pattern);
  std::string names = engine_.ListToString("NLST", folder);
  // The pattern is for this one request: a refused NLST ("550 Can't check for file
  // existence") would otherwise leave it on every later LIST.
  engine_.ClearNameListPattern();
  std::vector<std::string> lines = NameListLines(names);
  // Some servers list "." and ".." as well: they name no file.
  std::erase_if(lines, [](const std::string& name) { return IsFolderItselfOrParent(name); });
  return lines;
}

HRESULT DIRIR::DeleteMultipleFile(BSTR strRemoteFiles, BSTR strRemoteFolder, BSTR strPattern,
                                  int* pRetVal) {
  items_.ClearFailed();
  return Framed(pRetVal, [&] {
    std::string list = FromBstr(strRemoteFiles);
    std::string folder = FromBstr(strRemoteFolder);
    std::string pattern = FromBstr(strPattern);
    if (list.empty() && folder.empty()) return dirir_code::kArgumentMissing;
    if (int rc = MethodFrame::RequireSingleLine({&folder, &pattern})) return rc;
    int result = dirir_code::kOk;
    if (!list.empty()) {
      ListOutcome outcome = DeleteListPart(list, !folder.empty());
      if (outcome.stopped) return outcome.code;
      result = items_.failed() ? dirir_code::kSomeDeletionsFailed : outcome.code;
      if (folder.empty()) return result;
    }
    if (int rc = frame_.RequireRemoteFolder(folder)) return rc;
    std::vector<std::string> names = FolderNames(folder, pattern);
    if (names.empty()) return dirir_code::kSomeDeletionsFailed;
    for (const std::string& name : names) {
      std::string path = JoinRemote(folder, name);
      result =
          BreaksCommandLine(name) ? dirir_code::kArgumentMissing : engine_.DeleteRemoteFile(path);
      if (result != dirir_code::kOk) items_.Fail(path);
    }
    return items_.failed() ? dirir_code::kSomeDeletionsFailed : result;
  });
}

HRESULT DIRIR::DownloadMultipleFile(BSTR strRemoteFiles, BSTR strLocalFolderPath,
                                    BSTR strRemoteFolderPath, BSTR strPattern, int* pRetVal) {
  items_.ClearFailed();
  return Framed(pRetVal, [&] {
    std::string list = FromBstr(strRemoteFiles);
    std::string localFolder = FromBstr(strLocalFolderPath);
    std::string folder = FromBstr(strRemoteFolderPath);
    std::string pattern = FromBstr(strPattern);
    if (list.empty() && folder.empty()) return dirir_code::kArgumentMissing;
    if (int rc = MethodFrame::RequireNotEmpty({&localFolder})) return rc;
    if (int rc = MethodFrame::RequirePathLength({&localFolder})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&folder, &pattern})) return rc;
    int result = dirir_code::kOk;
    if (!list.empty()) {
      ListOutcome outcome = DownloadListPart(list, localFolder, !folder.empty());
      if (outcome.stopped) return outcome.code;
      result = items_.failed() ? dirir_code::kSomeDownloadsFailed : outcome.code;
      if (folder.empty()) return result;
    }
    if (folder == "/") {
      // "/" stands for the current directory, which needs no check.
      folder = engine_.QueryCurrentDirectory();
      if (folder.empty()) return dirir_code::kRemoteFolderInvalid;
    } else if (int rc = frame_.RequireRemoteFolder(folder)) {
      return rc;
    }
    std::vector<std::string> names = FolderNames(folder, pattern);
    if (names.empty()) return dirir_code::kSomeDownloadsFailed;
    for (const std::string& name : names) {
      // A listed name is the server's word: one that would leave the local folder is not used.
      result = IsSafeLocalName(name)
                   ? engine_.RetrieveFile(JoinRemote(folder, name), localFolder + "/" + name)
                   : dirir_code::kArgumentMissing;
      if (result != dirir_code::kOk) items_.Fail(name);
    }
    return items_.failed() ? dirir_code::kSomeDownloadsFailed : result;
  });
}

HRESULT DIRIR::UploadMultipleFile(BSTR strLocalFiles, BSTR strRemoteFolderPath,
                                  BSTR strLocalFolderPath, BSTR strPattern, int* pRetVal) {
  return Framed(pRetVal, [&] {
    std::string list = FromBstr(strLocalFiles);
    std::string folder = FromBstr(strRemoteFolderPath);
    std::string localFolder = FromBstr(strLocalFolderPath);
    std::string pattern = FromBstr(strPattern);
    if (list.empty() && localFolder.empty()) return dirir_code::kArgumentMissing;
    if (int rc = MethodFrame::RequireNotEmpty({&folder})) return rc;
    if (int rc = MethodFrame::RequirePathLength({&localFolder})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&folder})) return rc;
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
    const std::string prefix = localFolder + "/";
    return engine_.StoreFolderFiles(prefix + (pattern.empty() ? kEveryName : pattern), folder,
                                    prefix);
  });
}

}  // namespace velkor::detail
