// DIRIR's directory trees: a local folder copied to a new remote folder, a remote folder copied
// into a new local folder, and ABOR.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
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

// One tree transfer and what it keeps while it runs. Every step (a file, or a folder made and
// entered: its own step, not what is in it) is told to the host (ItemDone, under its source
// path); every failed one is recorded in ErrorInformation (the path and a "|") and the walk goes
// on with the next entry; the first failure's code is the call's result. A step after which the
// session is gone ends the whole walk: with 145 when a reply could not be read, else with the
// code of the step after which the engine ended the login. A step the host cancelled stops the
// walk too: every entry it leaves untried is recorded as failed, and the result says cancelled.
struct TreeWalk {
  TreeWalk(FtpEngine& engine, ItemLog& log) : engine(engine), log(log) {}

  FtpEngine& engine;
  ItemLog& log;
  // Download: the source's text before its last "/", and the server's listing style.
  std::string sourcePrefix;
  std::string listingStyle;
  // Local folders being walked, from the top down: a symbolic link back to one of them is
  // refused instead of being walked for ever.
  std::vector<std::pair<dev_t, ino_t>> localChain;

  // A step ended with `rc`.
  void Ended(const std::string& path, int rc) {
    log.Tell(path, rc);
    if (rc != dirir_code::kOk) Fail(path, rc);
    if (rc == code::kCancelledByHost) cancelled_ = true;
  }
  // An entry the host's cancel left untried (a folder stands for all it holds).
  void NotDone(const std::string& path) { log.Fail(path); }
  bool Cancelled() const { return cancelled_; }
  bool SessionLost() const { return sessionLost_ != dirir_code::kOk; }
  int Result() const {
    if (SessionLost()) return sessionLost_;
    return cancelled_ ? code::kCancelledByHost : firstFailure_;
  }

 private:
  void Fail(const std::string& path, int rc) {
    log.Fail(path);
    if (firstFailure_ == dirir_code::kOk) firstFailure_ = rc;
    if (sessionLost_ != dirir_code::kOk) return;
    if (rc == dirir_code::kNoReply || engine.controlOutOfStep()) {
      engine.SetLoggedIn(false);
      sessionLost_ = dirir_code::kNoReply;
    } else if (!engine.loggedIn()) {
      sessionLost_ = rc;
    }
  }

  int firstFailure_ = dirir_code::kOk;
  int sessionLost_ = dirir_code::kOk;
  bool cancelled_ = false;
};

// A local folder of an upload, read before anything is made for it on the server.
struct LocalFolder {
  std::pair<dev_t, ino_t> id;
  FolderSearch search;
};

namespace {

std::string ChildPath(const std::string& folder, const std::string& name) {
  return folder + "/" + name;
}

// The entries of a local folder the walk can go into: nullopt when it cannot be read, or when
// it is one the walk is already in (a symbolic link back up the tree would be walked for ever).
std::optional<LocalFolder> OpenLocalFolder(const std::string& path, const TreeWalk& walk) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::pair<dev_t, ino_t> id{info.st_dev, info.st_ino};
  for (const auto& above : walk.localChain) {
    if (above == id) return std::nullopt;
  }
  std::optional<FolderSearch> search = FolderSearch::Start(path + "/*.*");
  if (!search) return std::nullopt;
  return LocalFolder{id, std::move(*search)};
}

}  // namespace

void DIRIR::UploadTree(const std::string& localFolder, LocalFolder& opened,
                       const std::string& remoteFolder, TreeWalk& walk) {
  walk.Ended(localFolder, dirir_code::kOk);
  walk.localChain.push_back(opened.id);
  struct PopOnExit {
    TreeWalk& walk;
    ~PopOnExit() { walk.localChain.pop_back(); }
  } pop{walk};

  while (std::optional<FolderEntry> entry = opened.search.Next()) {
    if (walk.SessionLost()) return;
    if (IsFolderItselfOrParent(entry->name)) continue;
    const std::string local = ChildPath(localFolder, entry->name);
    // The full remote path goes down the walk: a bare name would be resolved against whatever
    // folder the last CWD left the server in.
    const std::string remote = ChildPath(remoteFolder, entry->name);
    if (walk.Cancelled()) {
      walk.NotDone(local);
    } else if (!entry->isDirectory) {
      // A file that cannot be read (a FIFO, a dangling link) is one failed item.
      walk.Ended(local, engine_.StoreFile(local, remote));
    } else if (BreaksCommandLine(entry->name)) {
      walk.Ended(local, dirir_code::kArgumentMissing);
    } else if (std::optional<LocalFolder> inner = OpenLocalFolder(local, walk); !inner) {
      // Looked at before its MKD: no empty remote folder stands for a folder never sent.
      walk.Ended(local, code::kLocalFileUnreadable);
    } else if (int rc = engine_.ChangeDirectory(remoteFolder)) {
      walk.Ended(local, rc);
    } else if (int made = engine_.MakeDirectory(remote)) {
      walk.Ended(local, made);
    } else {
      UploadTree(local, *inner, remote, walk);
    }
  }
}

namespace {

// A remote folder the download walk is in: its local copy and the entries it has still to
// handle. The walk keeps these in a list of its own, not on the call stack: a server can make
// a tree as deep as local paths allow, and the host's thread may have a small stack.
struct RemoteFolderInWalk {
  std::string remote;
  std::string target;
  std::vector<ListingEntry> entries;
  std::size_t next = 0;
};

// The step into `remoteFolder`: its local folder made and its listing read. Nullopt when that
// step failed (recorded); such a folder is never descended.
std::optional<RemoteFolderInWalk> EnterRemoteFolder(const std::string& remoteFolder,
                                                    const std::string& localRoot, TreeWalk& walk) {
  // The folder's place under the root: what follows the source prefix, always after a
  // separator ("/dl" and "data" make "/dl/data", never "/dldata").
  std::string relative =
      remoteFolder.substr(std::min(walk.sourcePrefix.size(), remoteFolder.size()));
  if (!relative.empty() && relative.front() == '/') relative.erase(0, 1);
  std::string target = ChildPath(localRoot, relative);
  if (::mkdir(target.c_str(), 0777) != 0) {
    walk.Ended(remoteFolder, dirir_code::kLocalFolderNotCreated);
    return std::nullopt;
  }
  std::string listing;
  // A folder that cannot be listed (or entered) is one failed step.
  if (int rc = walk.engine.ListToText("LIST", remoteFolder, listing)) {
    ::rmdir(target.c_str());  // made just now and empty: a retry finds nothing in its way
    walk.Ended(remoteFolder, rc);
    return std::nullopt;
  }
  walk.Ended(remoteFolder, dirir_code::kOk);
  return RemoteFolderInWalk{remoteFolder, std::move(target),
                            ParseListing(listing, walk.listingStyle)};
}

}  // namespace

void DIRIR::DownloadTree(const std::string& remoteFolder, const std::string& localRoot,
                         TreeWalk& walk) {
  // Depth first, each folder's entries in listing order.
  std::vector<RemoteFolderInWalk> open;
  if (auto top = EnterRemoteFolder(remoteFolder, localRoot, walk)) open.push_back(std::move(*top));
  while (!open.empty() && !walk.SessionLost()) {
    RemoteFolderInWalk& folder = open.back();
    if (folder.next == folder.entries.size()) {
      open.pop_back();
      continue;
    }
    const ListingEntry& entry = folder.entries[folder.next++];
    if (IsFolderItselfOrParent(entry.name)) continue;  // some servers list "." and ".."
    const std::string remote = ChildPath(folder.remote, entry.name);
    if (walk.Cancelled()) {
      walk.NotDone(remote);
    } else if (!IsSafeLocalName(entry.name)) {
      // A listed name is the server's word: one that would leave the target is not used.
      walk.Ended(remote, dirir_code::kArgumentMissing);
    } else if (entry.isFolder && !entry.isLink) {
      // `folder` and `entry` are not used after this: the list may move.
      if (auto inner = EnterRemoteFolder(remote, localRoot, walk)) {
        open.push_back(std::move(*inner));
      }
    } else {
      // A link is fetched as a file (the server follows it), never walked: a link to a folder
      // above would recurse for ever. A link to a folder is then one failed item.
      walk.Ended(remote, engine_.RetrieveFile(remote, ChildPath(folder.target, entry.name)));
    }
  }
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
    TreeWalk walk(engine_, items_);
    std::optional<LocalFolder> top = OpenLocalFolder(source, walk);
    if (!top) {
      // A source that cannot be read makes no remote folder.
      items_.StartList();
      walk.Ended(source, code::kLocalFileUnreadable);
      return walk.Result();
    }
    // MKD of a folder that exists fails: nothing is uploaded onto an existing tree.
    if (int rc = engine_.MakeDirectory(destination)) return rc;
    if (destination.front() != '/') {
      // Deeper levels carry full paths, and the walk moves the working folder: a relative
      // destination is anchored where it was made.
      std::string here = engine_.QueryCurrentDirectory();
      if (!here.empty()) destination = ChildPath(here == "/" ? "" : here, destination);
    }
    items_.StartList();
    UploadTree(source, *top, destination, walk);
    return walk.Result();
  });
}

HRESULT DIRIR::DownloadDirectory(BSTR strSourcePath, BSTR strDestinationPath, int* pRetVal) {
  std::string source, destination;
  auto checks = [&] {
    source = FromBstr(strSourcePath);
    destination = FromBstr(strDestinationPath);
    if (int rc = MethodFrame::RequireNotEmpty({&source, &destination})) return rc;
    return MethodFrame::RequireSingleLine({&source});
  };
  auto body = [&] {
    items_.StartList();
    TreeWalk walk(engine_, items_);
    const auto cut = source.rfind('/');
    walk.sourcePrefix = cut == std::string::npos ? std::string() : source.substr(0, cut);
    walk.listingStyle = ListingStyleOfSystem(engine_.QuerySystem());
    DownloadTree(source, destination, walk);
    return walk.Result();
  };
  // SYST goes out with the NOOP.
  return FramedAhead(
      pRetVal, checks, [&] { return engine_.SystemQueryAhead(); }, body, [] {});
}

}  // namespace velkor::detail
