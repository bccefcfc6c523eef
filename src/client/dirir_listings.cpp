// DIRIR's listing methods: one folder's LIST or NLST into a local file, into a string, or both,
// and the listings of a list of folders appended to one local file.
#include <sys/stat.h>

#include "automation/bstr_text.h"
#include "client/dirir.h"
#include "client/dirir_framed.h"
#include "client/dirir_result_codes.h"
#include "client/text_output.h"
#include "engine/result_codes.h"

namespace velkor::detail {

namespace {

// What a single-folder method lists and where the listing goes.
struct SingleListing {
  const char* fileCommand;   // into the local file (mode 'W'); nullptr: no file
  const char* textCommand;   // into the string output; nullptr: no string
  int emptyText;             // the code of an empty string listing
  bool textNullOnBadFolder;  // the string output is nulled when the folder check fails
};

constexpr SingleListing kDirectoryInfo{"LIST", "LIST", dirir_code::kListingTextEmpty, false};
constexpr SingleListing kNameListToFile{"NLST", nullptr, 0, false};
constexpr SingleListing kDirInfoToString{nullptr, "LIST", dirir_code::kListingTextEmpty, true};
constexpr SingleListing kNameListToString{nullptr, "NLST", dirir_code::kNameListTextEmpty, true};

// One call of a single-folder method: its argument checks, what goes out with the NOOP, then
// the folder check and the listings.
class SingleListingCall {
 public:
  SingleListingCall(FtpEngine& engine, MethodFrame& frame, const SingleListing& kind,
                    VARIANT* text)
      : engine_(engine), frame_(frame), kind_(kind), text_(text) {}

  // The checks before the folder check; they send nothing.
  int Checks(BSTR remoteFolder, BSTR localPath) {
    folder_ = FromBstr(remoteFolder);
    local_ = toFile() ? FromBstr(localPath) : std::string();
    if (folder_.empty() || (toFile() && local_.empty())) return Fail(dirir_code::kArgumentMissing);
    if (int rc = MethodFrame::RequireSingleLine({&folder_})) return Fail(rc);
    return MethodFrame::RequirePathLength({&local_});
  }

  std::vector<std::string> Ahead() {
    then_ = engine_.ListingAhead();
    return frame_.FolderCheckAhead(folder_, then_);
  }

  int Run() {
    if (int rc = frame_.RequireRemoteFolder(folder_, then_)) {
      return kind_.textNullOnBadFolder ? Fail(rc) : rc;
    }
    int result = dirir_code::kOk;
    int textResult = dirir_code::kOk;
    // The string is made as the listing's blocks arrive: a large listing is not held twice.
    BstrWriter listing;
    frame_.Timed([&] {
      if (toFile()) result = engine_.ListToFile(kind_.fileCommand, folder_, local_, 'W');
      // A listing the host cancelled ends the call: the second one is not asked for.
      if (kind_.textCommand != nullptr && result != code::kCancelledByHost) {
        textResult =
            engine_.ListToText(kind_.textCommand, folder_,
                               [&listing](std::string_view block) { listing.Append(block); });
      }
      return 0;
    });
    if (result == code::kCancelledByHost || textResult == code::kCancelledByHost) {
      return Fail(code::kCancelledByHost);
    }
    if (kind_.textCommand == nullptr) return result;
    // With a string, the string decides: the file's result is not reported. A failed listing
    // leaves no string.
    if (textResult != code::kOk || listing.empty()) return Fail(kind_.emptyText);
    GiveTextOutput(text_, listing.Take());
    return dirir_code::kOk;
  }

 private:
  bool toFile() const { return kind_.fileCommand != nullptr; }

  int Fail(int code) {
    if (kind_.textCommand != nullptr) SetTextOutput(text_, nullptr);
    return code;
  }

  FtpEngine& engine_;
  MethodFrame& frame_;
  const SingleListing& kind_;
  VARIANT* text_;
  std::string folder_, local_;
  std::vector<std::string> then_;  // the first listing's first commands
};

bool LocalEntryExists(const std::string& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// The listings of every folder of `folders` appended to one new local file; each folder is told
// to the host (ItemDone), failed ones are noted in ErrorInformation. An empty item or a lost
// connection ends the call at once; a listing the host cancelled ends it too, with that folder
// and the ones after it noted as failed.
int RunFolderListListing(FtpEngine& engine, MethodFrame& frame, const char* command, int someFailed,
                         BSTR folders, BSTR localPath) {
  const std::string list = FromBstr(folders);
  const std::string local = FromBstr(localPath);
  if (int rc = MethodFrame::RequireNotEmpty({&list, &local})) return rc;
  if (int rc = MethodFrame::RequirePathLength({&local})) return rc;
  engine.SetFailedItem(false);
  engine.ErrorInformation().clear();
  std::string& separators = engine.ListSeparator();
  if (separators.empty()) separators.push_back('|');
  const char separator = separators.front();
  if (LocalEntryExists(local)) return dirir_code::kLocalFileExists;

  auto failed = [&engine](const std::string& item) {
    engine.SetFailedItem(true);
    engine.ErrorInformation().append(item).append("|");
  };
  int result = dirir_code::kOk;
  std::string::size_type start = 0;
  for (;;) {
    const auto end = list.find(separator, start);
    const std::string item = list.substr(start, end == std::string::npos ? end : end - start);
    if (item.empty()) return dirir_code::kRemoteFolderInvalid;
    // The folder's check goes out at once, and its listing's first commands once the folder
    // has been entered: a folder that cannot be entered does not end the call, and the next
    // folder's lines follow it as without pipelining.
    const std::vector<std::string> then = engine.ListingAhead();
    engine.SendAhead(frame.FolderCheckAhead(item));
    int rc = frame.CheckRemoteDirectory(item, then);
    if (rc == dirir_code::kNoReply) {
      engine.SetLoggedIn(false);
      return rc;
    }
    if (rc == dirir_code::kOk) rc = result = engine.ListToFile(command, item, local, 'A');
    if (TransferEvents* events = engine.transferEvents()) events->ItemDone(item, rc);
    if (rc != dirir_code::kOk) failed(item);
    if (rc == code::kCancelledByHost) {
      for (std::size_t rest = end; rest != std::string::npos;) {
        const auto next = list.find(separator, rest + 1);
        failed(list.substr(rest + 1, next == std::string::npos ? next : next - rest - 1));
        rest = next;
      }
      return rc;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return engine.failedItem() ? someFailed : result;
}

}  // namespace

HRESULT DIRIR::DirectoryInfo(BSTR strRemoteFolderPath, BSTR strLocalFilePath,
                             VARIANT* DirInfoString, int* pRetVal) {
  SingleListingCall call(engine_, frame_, kDirectoryInfo, DirInfoString);
  return FramedAhead(
      pRetVal, [&] { return call.Checks(strRemoteFolderPath, strLocalFilePath); },
      [&] { return call.Ahead(); }, [&] { return call.Run(); },
      [&] { SetTextOutput(DirInfoString, nullptr); });
}

HRESULT DIRIR::ListDirectoryContents(BSTR strRemoteFolderPath, BSTR strLocalFilePath,
                                     int* pRetVal) {
  SingleListingCall call(engine_, frame_, kNameListToFile, nullptr);
  return FramedAhead(
      pRetVal, [&] { return call.Checks(strRemoteFolderPath, strLocalFilePath); },
      [&] { return call.Ahead(); }, [&] { return call.Run(); }, [] {});
}

HRESULT DIRIR::ListFTPFiles(BSTR RemoteFolderPath, BSTR LocalFilePath, int* pRetVal) {
  return ListDirectoryContents(RemoteFolderPath, LocalFilePath, pRetVal);
}

HRESULT DIRIR::DirInfoToString(BSTR strRemoteFolderPath, VARIANT* vDirInfo, int* pRetVal) {
  SingleListingCall call(engine_, frame_, kDirInfoToString, vDirInfo);
  return FramedAhead(
      pRetVal, [&] { return call.Checks(strRemoteFolderPath, nullptr); },
      [&] { return call.Ahead(); }, [&] { return call.Run(); },
      [&] { SetTextOutput(vDirInfo, nullptr); });
}

HRESULT DIRIR::ListFTPFileToString(BSTR RemotePath, VARIANT* ListString, int* pRetVal) {
  // ListString is declared as an input, yet it receives the name list.
  SingleListingCall call(engine_, frame_, kNameListToString, ListString);
  return FramedAhead(
      pRetVal, [&] { return call.Checks(RemotePath, nullptr); }, [&] { return call.Ahead(); },
      [&] { return call.Run(); }, [&] { SetTextOutput(ListString, nullptr); });
}

HRESULT DIRIR::MultipleDirectoryInfo(BSTR strRemoteDir, BSTR strLocalFile, int* pRetVal) {
  return Framed(pRetVal, [&] {
    return RunFolderListListing(engine_, frame_, "LIST", dirir_code::kSomeFolderInfosFailed,
                                strRemoteDir, strLocalFile);
  });
}

HRESULT DIRIR::MultipleFileList(BSTR strRemoteFiles, BSTR strLocalFilePath, int* pRetVal) {
  return Framed(pRetVal, [&] {
    return RunFolderListListing(engine_, frame_, "NLST", dirir_code::kSomeFolderListsFailed,
                                strRemoteFiles, strLocalFilePath);
  });
}

}  // namespace velkor::detail
