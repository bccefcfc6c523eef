// The FTP protocol engine of one DIRIR: settings, session state, the control side and the data
// side.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/transfer_events.h"
#include "engine/tls.h"
#include "platform/socket.h"

namespace velkor::detail {

struct DataOperation;  // data_channel.h

// The data block of a new engine, and of every transfer while PacketSize is below 1.
inline constexpr int32_t kDefaultPacketSize = 8192;

// What the host sets through the component's properties; each operation reads them when it runs.
struct EngineSettings {
  int32_t FirewallPort = 21;  // the host must set it for the firewall schemes; 21 until then
  int32_t FirewallType = 0;
  int32_t ClientPort = 21;
  int32_t Mode = 1;  // 1 passive (PASV), 0 active (PORT)
  int32_t Type = 1;  // 1 binary ("TYPE I"), 0 ASCII ("TYPE A")
  int32_t PacketSize = kDefaultPacketSize;
  int32_t SecureFTP = 0;  // 0 plain, 1 "AUTH SSL", 2 "AUTH TLS", 3 implicit TLS; others plain
  int32_t TimeOut = 60;   // seconds; bounds every network wait
  int32_t Pipelining = 1;  // 1: commands that wait on nothing go out together; others: one by one
  std::string AccountNameID;
  std::string FirewallHostIP;
  std::string FirewallUserID;
  std::string FirewallPassword;
};

// A listener for an active-mode data connection and the PORT or EPRT command that names it.
struct ActiveListener {
  Socket socket;
  std::string portCommand;
};

// The kind of control connection; fixed by the login that opened the session.
// kImplicitTls: TLS from the first byte, no AUTH exchange.
enum class SessionKind { kPlain, kAuthSsl, kAuthTls, kImplicitTls };

class FtpEngine {
 public:
  FtpEngine();
  virtual ~FtpEngine();
  FtpEngine(const FtpEngine&) = delete;
  FtpEngine& operator=(const FtpEngine&) = delete;

  EngineSettings settings;

  // ---- state the component reads ----
  bool loggedIn() const { return loggedIn_ == 1; }
  // A reply could not be read: nothing more goes over this control connection (see below).
  bool controlOutOfStep() const { return controlOutOfStep_; }
  void SetLoggedIn(bool on) { loggedIn_ = on ? 1 : 0; }
  int lastReplyCode() const { return lastReplyCode_; }
  const std::string& lastReplyText() const { return lastReplyText_; }
  const std::string& lastReplyMessage() const { return lastReplyMessage_; }
  const std::string& FTPServerResponse() const { return ftpServerResponse_; }
  const std::string& ResponseTime() const { return responseTime_; }
  std::string& ErrorInformation() { return errorInformation_; }
  int lastHandshakeResult() const { return lastHandshakeResult_; }
  // The session kind of the open (or last) session; before any login, what SecureFTP asks for.
  SessionKind sessionKind() const;
  bool isSecure() const { return sessionKind() != SessionKind::kPlain; }
  // Bound of every network wait, from TimeOut (seconds; 0 or less means the default 60).
  Millis waitBound() const;

  // ---- control channel ----
  static bool IsHostName(std::string_view host);
  // The addresses to try for a host text: a name's IPv4 addresses first, then its IPv6 ones; a
  // literal of either family (an IPv6 one with or without brackets) itself.
  static std::vector<SocketAddress> ControlAddresses(const std::string& host, int port);
  int ConnectControl(const std::string& host, int32_t port);
  int SendCommand(std::string_view command);
  int ReadReply();
  int StartResponseTimer();
  void StopResponseTimer();

  // ---- login ----
  int OpenSession(const std::string& host, const std::string& user, const std::string& pass);

  // ---- secure control channel ----
  int OpenSecureSession(const std::string& host, int32_t port, const std::string& user,
                        const std::string& pass);
  int SendSecureCommand(std::string_view command);
  int ReadSecureReply();
  int CloseSecureSession();

  // The exchange of the session's kind: plain SendCommand or SendSecureCommand. A command sent
  // ahead (SendAhead) and next in line is not sent again: its reply is taken.
  int Exchange(std::string_view command);
  // The next reply without a command (the final reply of a transfer), of the session's kind.
  int ReadSessionReply();
  // Whether a reply has begun to arrive (bytes are there to read) within `wait`; reads nothing.
  bool ReplyArrivesWithin(Millis wait);

  // ---- pipelined exchanges (pipelined_exchange.cpp) ----
  bool pipelining() const { return settings.Pipelining == 1; }
  // Whether a transfer's or a size query's commands may go ahead: pipelining is on and Mode and
  // Type are valid (with either invalid the call sends none of them).
  bool CanSendTransferAhead() const {
    return pipelining() && IsModeValid(settings.Mode) && IsTypeValid(settings.Type);
  }
  // Sends the commands of `batch` at once, in one write, ahead of the Exchange calls that will
  // take their replies, in order. What is already on its way must be the start of `batch`; only
  // the rest is sent. Nothing is sent while Pipelining is off, or when what is on its way is not
  // the start of `batch`.
  void SendAhead(const std::vector<std::string>& batch);
  // Reads and drops the replies of the commands sent ahead and not taken (the code went another
  // way, or stopped at a failed step), each noted in the transcript after its command, so that
  // the session is in step again.
  void SettleOwedReplies();
  // The folder the server is in, as this session knows it: the text PWD gives for it, learned
  // from a PWD, kept by a CWD back to that text, forgotten by any other folder change (CWD
  // elsewhere, CDUP, a raw command) and by each login.
  const std::optional<std::string>& knownFolder() const { return knownFolder_; }
  void ForgetFolder() { knownFolder_.reset(); }
  // The commands a transfer's data sequence starts with, when they can be sent ahead: "TYPE"
  // and the passive request or, in active mode, PORT (EPRT) for a listener made here and kept
  // for the sequence (none when it cannot be made: the sequence then fails in its place).
  // Empty while Pipelining is off.
  std::vector<std::string> DataPreparationAhead(bool passiveWithoutSpace = false);
  // The listener DataPreparationAhead made, for the data sequence; nullopt when there is none.
  // One left untaken goes with the replies owed when they are settled.
  std::optional<ActiveListener> TakePreparedListener();
  // The same for a listing, which then asks for the folder it is in.
  std::vector<std::string> ListingAhead();
  // The same for ResumeRetrieveFile: SIZE first while a host listens for progress, then TYPE and
  // the data connection's request.
  std::vector<std::string> ResumeRetrieveAhead(const std::string& remoteName);

  // ---- single-reply commands ----
  int ChangeDirectory(const std::string& path);
  int ChangeToParent();
  int MakeDirectory(const std::string& path);
  int RemoveDirectory(const std::string& path);
  int DeleteRemoteFile(const std::string& path);
  int MoveRemote(const std::string& oldPath, const std::string& newPath);
  int RenameRemote(const std::string& oldPath, const std::string& newName);
  std::string QuerySystem();
  std::string QueryCurrentDirectory();
  int CloseSession();
  // What ChangeDirectory, ChangeToParent and QuerySystem send, for a method's frame to send
  // with its NOOP: their text waits on no reply. Empty while Pipelining is off.
  std::vector<std::string> ChangeDirectoryAhead(const std::string& path) const;
  std::vector<std::string> ChangeToParentAhead() const;
  std::vector<std::string> SystemQueryAhead() const;

  // ---- data side ----
  static bool IsModeValid(int32_t mode) { return mode == 0 || mode == 1; }
  static bool IsTypeValid(int32_t type) { return type == 0 || type == 1; }
  int RetrieveFile(const std::string& remoteName, const std::string& localPath);
  int ResumeRetrieveFile(const std::string& remoteName, const std::string& localPath);
  int StoreFile(const std::string& localPath, const std::string& remoteName);
  int AppendToFile(const std::string& localPath, const std::string& remoteName);
  int StoreUniqueFile(const std::string& localPath, const std::string& remoteFolder);
  int ResumeStoreFile(const std::string& localPath, const std::string& remoteName);
  int StoreText(const std::string& remoteName, const std::string& text);
  int64_t QueryRemoteSize(const std::string& remoteName);
  std::string QueryRemoteSizeText(const std::string& remoteName);
  // QueryRemoteSizeText's TYPE and SIZE, for the frame as above; also empty while Mode or Type
  // is invalid (the query then sends nothing).
  std::vector<std::string> SizeQueryAhead(const std::string& remoteName) const;
  // QueryRemoteSize's SIZE, as the resumed transfers ask it first; empty as above (the transfer
  // then fails before it asks).
  std::vector<std::string> RemoteSizeAhead(const std::string& remoteName) const;

  // ---- listings (listings.cpp) ----
  // The LIST or NLST output of `remoteFolder`, written as received into `localPath`: mode 'W'
  // makes a new file (an existing one gives 109), 'A' appends, creating the file when missing.
  // A folder that cannot be entered fails the listing with the CWD's code. The session is back
  // in the directory it started from afterwards, whether the listing worked or not.
  int ListToFile(const std::string& commandWord, const std::string& remoteFolder,
                 const std::string& localPath, char mode);
  // The same listing as text into `text` (emptied on a failure): 0, or the code ListToFile
  // would give (a final reply other than 226 is 129).
  int ListToText(const std::string& commandWord, const std::string& remoteFolder,
                 std::string& text);
  // The same listing handed to `take` block by block as it arrives, each block up to its first
  // NUL; on a failure the caller drops what it was given.
  int ListToText(const std::string& commandWord, const std::string& remoteFolder,
                 const std::function<void(std::string_view)>& take);
  // ListToText's text; the empty text on every failure.
  std::string ListToString(const std::string& commandWord, const std::string& remoteFolder);
  // While set, the next listing command carries `nameListPattern()` as its argument
  // ("NLST *.txt"); the listing clears it once its command is accepted.
  void SetNameListPattern(std::string pattern) {
    nameListPattern_ = std::move(pattern);
    nameListPatternFlag_ = 1;
  }
  void ClearNameListPattern() { nameListPatternFlag_ = 0; }
  bool nameListPatternSet() const { return nameListPatternFlag_ == 1; }
  const std::string& nameListPattern() const { return nameListPattern_; }

  // ---- local folder walk (folder_walk.cpp) ----
  // Uploads the plain files matching `searchPattern` ("/local/dir/*.txt"; "*.*" matches every
  // name) to `remoteFolder` + "/" + name, each remote file deleted first; `localPrefix`
  // ("/local/dir/") + name is the local path. 143 when no file matched; else 0 or the first
  // failing upload's code. A failed upload is recorded (failed-item flag, its local path and a
  // "|" appended to ErrorInformation) and the walk goes on; only a lost session ends it early.
  int StoreFolderFiles(const std::string& searchPattern, const std::string& remoteFolder,
                       const std::string& localPrefix);

  // ---- state of the multiple-item methods ----
  bool failedItem() const { return failedItem_ == 1; }
  void SetFailedItem(bool on) { failedItem_ = on ? 1 : 0; }
  // Separator of item lists: empty until the first multiple-item call sets it to "|".
  std::string& ListSeparator() { return listSeparator_; }

  // The data-channel sequence shared by every transfer (data_channel.cpp).
  int RunDataSequence(DataOperation& operation);

  // ---- events ----
  // Where progress and finished items are told; the component sets it, null tells nobody.
  TransferEvents* transferEvents() const { return transferEvents_; }
  void SetTransferEvents(TransferEvents* events) { transferEvents_ = events; }

  // ---- for the data side ----
  int controlFd() const;
  // The TLS contexts, each made at its first use and kept for the engine's life: a plain
  // session never pays for one. Null when it cannot be made (the secure step then fails).
  SSL_CTX* dataTlsContext();
  SSL_SESSION* controlTlsSession() const { return controlTlsSession_.get(); }
  const std::string& loginHost() const { return loginHost_; }
  void SetLastReplyCode(int value) { lastReplyCode_ = value; }
  void SetLastHandshakeResult(int value) { lastHandshakeResult_ = value; }

 private:
  // Where a reply is read from: the plain control connection, the secure one before TLS (the
  // greeting), or the secure one through TLS.
  enum class ReplySource { kPlain, kSecureBeforeTls, kSecureTls };

  int RunCommand(const std::string& command, int expected);
  // Takes the reply of the first command sent ahead, as its exchange would have read it.
  int TakeOwedReply();
  // What a command and its reply did to the folder the session knows.
  void NoteFolderChange(std::string_view command, int reply);
  bool WriteControl(std::string_view bytes);
  int ReadReplyFrom(ReplySource source);
  // One complete reply into `text` within TimeOut: its code, or 145 (`text` then holds the
  // complete lines read so far).
  int AssembleReply(ReplySource source, std::string& text);
  int AssembleReplyLines(ReplySource source, std::string& text);
  // Received bytes into controlInput_, once all before them were taken; false when none came.
  bool ReceiveControlInput(ReplySource source, const Deadline& deadline);
  // A new control connection: in step, nothing received or owed, no folder known.
  void StartControlConnection();
  // The bytes that have arrived on the control connection since the last complete reply,
  // taken without waiting: no command asked for them. Called before each command is written.
  std::string TakeUnrequestedBytes(ReplySource source);
  // Puts dropped bytes at the head of the transcript, so that a host can see what came unasked.
  void NoteDroppedBytes(const std::string& dropped);
  bool RunLoginStep(const std::string& user, const std::string& pass, int* failedReply);
  int RunFirewallSequence();
  void CloseControl();
  static int OnNewControlSession(SSL* ssl, SSL_SESSION* session);
  SSL_CTX* controlTlsContext();  // made at its first use, as dataTlsContext()

  // A reply that could not be read leaves the control connection out of step with the server:
  // a late reply would be taken as the answer to the next command. Nothing more is sent or read
  // on it until the next login.
  bool controlOutOfStep_ = false;
  TransferEvents* transferEvents_ = nullptr;
  // Bytes the reply reader received past the reply it read: the start of the next one.
  std::string controlInput_;
  std::size_t controlInputAt_ = 0;
  // Commands sent ahead whose replies are still to be read, in wire order.
  std::deque<std::string> owed_;
  // Bytes dropped before the last batch was written: they head the transcript of its first reply.
  std::string droppedBeforeBatch_;
  std::optional<std::string> knownFolder_;
  std::string lastPwdText_;  // the folder the last PWD answered with
  // The listener whose PORT went out ahead, until the data sequence takes it.
  std::optional<ActiveListener> preparedListener_;
  int32_t loggedIn_ = 0;
  int32_t failedItem_ = 0;
  int32_t nameListPatternFlag_ = 0;
  std::string nameListPattern_;
  std::string listSeparator_;
  std::string savedFileListingDirectory_;
  std::string savedTextListingDirectory_;
  int lastHandshakeResult_ = 0;
  int lastReplyCode_ = 0;
  Socket plainControl_;
  Socket secureControl_;
  SslCtxPtr controlTlsContext_;
  SslCtxPtr dataTlsContext_;
  SslPtr controlTls_;
  SslSessionPtr controlTlsSession_;  // latest session of the control connection, for data reuse
  std::optional<SessionKind> sessionKind_;
  int32_t currentPort_ = 0;
  std::string lastReplyText_;
  std::string loginHost_;
  std::string loginUser_;
  std::string ftpServerResponse_;
  std::string responseTime_;
  std::string errorInformation_;
  std::string lastReplyMessage_;
  int64_t responseStart_ = 0;
};

}  // namespace velkor::detail
