// DIRIR's directory trees: a local folder copied to a new remote folder, a remote folder copied
// into a new local folder, and ABOR.
#include <sys/stat.h>
#include <unistd.h>

#include <utility>
#include <vector>

#include "automation/bstr_text.h"
#include "client/dirir.h"
#include "client/dirir_framed.h"
#include "client/dirir_result_codes.h"
#include "client/listing_parser.h"
#include "client/safe_names.h"
#include "engine/reply_map.h"
#include "engine/result_codes.h"
#include "platform/folder_search.h"

namespace velkor::detail {

namespace {

// ABOR's replies: "226 ABOR command successful" ends well; "225 No transfer to ABOR" is a code
// of its own. Replies not in the table are the result as they stand.
struct AbortReply {
  int reply;
  int result;
};
constexpr AbortReply kAbortReplies[] = {
    {225, dirir_code::kAbortAnswered225},
    {226, dirir_code::kOk},
    {500, code::kReply500},
    {501, code::kReply501},
    {502, code::kReply502},
    {421, code::kReply502},
};

int AbortResult(int reply) {
  for (const AbortReply& row : kAbortReplies) {
    if (row.reply == reply) return row.result;
  }
  return reply;
}

}  // namespace

// One tree transfer: every failed step is recorded in ErrorInformation (its source path and a
// "|") and the first failure's code is the call's result, while each folder's walk goes on with
// its next entry after a subfolder failed.
struct TreeWalk {
  ItemLog& log;
  int firstFailure = dirir_code::kOk;
  // Local folders being walked, from the top down: a symbolic link back to one of them is
  // refused instead of being walked for ever.
  std::vector<std::pair<dev_t, ino_t>> localChain;

  int Fail(const std::string& path, int rc) {
    log.Fail(path);
    if (firstFailure == dirir_code::kOk) firstFailure = rc;
    return rc;
  }
};

namespace {

std::string ChildPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

}  // namespace

int DIRIR::UploadTree(const std::string& localFolder, const std::string& remoteFolder,
                      TreeWalk& walk) {
  struct stat info {};
  if (::stat(localFolder.c_str(), &info) != 0) {
    return walk.Fail(localFolder, code::kLocalFileUnreadable);
  }
  const std::pair<dev_t, ino_t> self{info.st_dev, info.st_ino};
  for (const auto& above : walk.localChain) {
    if (above == self) return walk.Fail(localFolder, code::kLocalFileUnreadable);
  }
  std::optional<FolderSearch> search = FolderSearch::Start(localFolder + "/*.*");
  if (!search) return walk.Fail(localFolder, code::kLocalFileUnreadable);
  walk.localChain.push_back(self);
  struct PopOnExit {
    TreeWalk& walk;
    ~PopOnExit() { walk.localChain.pop_back(); }
  } pop{walk};

  while (std::optional<FolderEntry> entry = search->Next()) {
    if (IsFolderItselfOrParent(entry->name)) continue;
    const std::string local = ChildPath(localFolder, entry->name);
    // The full remote path goes down the walk: a bare name would be resolved against whatever
    // folder the last CWD left the server in.
    const std::string remote = ChildPath(remoteFolder, entry->name);
    if (entry->isDirectory) {
      if (BreaksCommandLine(entry->name)) return walk.Fail(local, dirir_code::kArgumentMissing);
      if (int rc = engine_.ChangeDirectory(remoteFolder)) return walk.Fail(local, rc);
      if (int rc = engine_.MakeDirectory(remote)) return walk.Fail(local, rc);
      UploadTree(local, remote, walk);  // its failure is noted; this folder goes on
    } else if (int rc = engine_.StoreFile(local, remote)) {
      return walk.Fail(local, rc);
    }
  }
  return dirir_code::kOk;
}

int DIRIR::DownloadTree(const std::string& remoteFolder, const std::string& localRoot,
                        TreeWalk& walk) {
  // The folder's place under the root: what follows the source prefix, always after a
  // separator ("/dl" and "data" make "/dl/data", never "/dldata").
  std::string relative = remoteFolder.substr(std::min(sourcePrefix_.size(), remoteFolder.size()));
  if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  const std::string target = ChildPath(localRoot, relative);
  if (::mkdir(target.c_str(), 0777) != 0) {
    return walk.Fail(remoteFolder, dirir_code::kLocalFolderNotCreated);
  }

  std::string listing;
  // A folder that cannot be listed (or entered) is one failed step: it is never descended.
  if (int rc = engine_.ListToText("LIST", remoteFolder, listing)) {
    ::rmdir(target.c_str());  // made just now and empty: a retry finds nothing in its way
    return walk.Fail(remoteFolder, rc);
  }
  for (const ListingEntry& entry : ParseListing(listing, directoryListingStyle_)) {
    if (IsFolderItselfOrParent(entry.name)) continue;  // some servers list "." and ".."
    const std::string remote = ChildPath(remoteFolder, entry.name);
    // A listed name is the server's word: one that would leave the target is not used.
    if (!IsSafeLocalName(entry.name)) {
      walk.Fail(remote, dirir_code::kArgumentMissing);
      continue;
    }
    // A link is fetched as a file (the server follows it), never walked: a link to a folder
    // above would recurse for ever. A link to a folder is then one failed item.
    if (entry.isFolder && !entry.isLink) {
      DownloadTree(remote, localRoot, walk);  // its failure is noted; this folder goes on
    } else if (int rc = engine_.RetrieveFile(remote, ChildPath(target, entry.name))) {
      return walk.Fail(remote, rc);
    }
  }
  return dirir_code::kOk;
}

HRESULT DIRIR::TerminateDirectoryTx(int* pRetVal) {
  return Framed(pRetVal, [&] {
    engine_.StartResponseTimer();
    int reply = frame_.OwnCommand("ABOR");
    if (reply == dirir_code::kNoReply) return reply;  // the timer is left running
    engine_.StopResponseTimer();
    return AbortResult(reply);
  });
}

HRESULT DIRIR::UploadDirectory(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) {
  return Framed(pRetVal, [&] {
    std::string source = FromBstr(strSourcePath);
    std::string destination = FromBstr(strDestinationPath);
    if (int rc = MethodFrame::RequireNotEmpty({&source, &destination})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&destination})) return rc;
    // MKD of a folder that exists fails: nothing is uploaded onto an existing tree.
    if (int rc = engine_.MakeDirectory(destination)) return rc;
    if (destination.front() != '/') {
      // Deeper levels carry full paths, and the walk moves the working folder: a relative
      // destination is anchored where it was made.
      std::string here = engine_.QueryCurrentDirectory();
      if (!here.empty()) destination = ChildPath(here == "/" ? "" : here, destination);
    }
    items_.StartList();
    TreeWalk walk{items_, dirir_code::kOk, {}};
    UploadTree(source, destination, walk);
    return walk.firstFailure;
  });
}

HRESULT DIRIR::DownloadDirectory(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) {
  std::string source = FromBstr(strSourcePath);
  auto cut = source.rfind('/');
  sourcePrefix_ = cut == std::string::npos ? std::string() : source.substr(0, cut);
  return Framed(pRetVal, [&] {
    std::string destination = FromBstr(strDestinationPath);
    if (int rc = MethodFrame::RequireNotEmpty({&source, &destination})) return rc;
    if (int rc = MethodFrame::RequireSingleLine({&source})) return rc;
    directoryListingStyle_ = ListingStyleOfSystem(engine_.QuerySystem());
    items_.StartList();
    TreeWalk walk{items_, dirir_code::kOk, {}};
    DownloadTree(source, destination, walk);
    return walk.firstFailure;
  });
}

}  // namespace velkor::detail
