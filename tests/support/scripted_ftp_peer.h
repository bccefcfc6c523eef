// A small FTP server inside the test process that follows a script, so that tests reach wire
// cases real servers do not produce on demand: a 421 greeting, 332 to USER, a 227 without
// parentheses, a reset in the middle of a transfer, a server that stays silent.
//
// It listens on 127.0.0.1 (or ::1, PeerOptions::ipv6 and ::address) on a free port, serves one
// control connection at a time on its own thread and records every line it receives. Every wait is
// bounded (PeerOptions::timeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace velkor::test {

enum class PeerAction {
  kNone,
  kStartTls,        // after sending `reply`, run the TLS server handshake on the control conn
  kClose,           // after sending `reply` (may be empty or a partial line), close the control conn
                    // (with a TLS close_notify first on a secure one)
  kReset,           // after sending `reply`, reset the control connection (the client sees
                    // ECONNRESET). Ends the script.
  kStaySilent,      // send nothing; keep the connection open (recording lines, answering none)
                    // until the peer is destroyed or the client hangs up. Ends the script.
  kPassive,         // open a data listener on 127.0.0.1 (::1 with PeerOptions::ipv6); in
                    // `reply`, "{pasv}" is replaced by h1,h2,h3,h4,p1,p2 of that listener
                    // ("227 Entering Passive Mode ({pasv})") and "{port}" by its port in decimal
                    // ("229 Entering Extended Passive Mode (|||{port}|)"). With `data` set to
                    // another IPv4 loopback address ("127.0.0.2"), {pasv} names that address
                    // instead, and a decoy listens there on the same port: a client that
                    // connects to the announced address rather than to its control peer fails
                    // the script
  kSendData,        // after sending `reply` (e.g. "150 ..."), open the data connection (accept the
                    // passive one, or connect to the address of the last PORT or EPRT), send
                    // `data` and close it (TLS on the data connection when `dataTls` is set)
  kReceiveData,     // like kSendData but read the data connection to its end and record it
  kResetData,       // open the data connection, send `data` (may be empty), then reset it
                    // (SO_LINGER 0 + close) so that the client sees ECONNRESET
  kAcceptDataOnly,  // open the data connection and close it without data
  kHoldData,        // open the data connection, send `data` (may be empty), then hold it open
                    // without reading or closing until the peer is destroyed. Ends the script.
  kAcceptControl,   // before sending `reply`, close the current control connection (if any) and
                    // accept the next one on the same port: a second login, `reply` its greeting
};

struct PeerStep {
  std::string expect{};  // the command line the client must send, without CRLF. "" = read
                         // nothing: send `reply` unprompted (greeting, final 226 of a transfer).
                         // A line ending in "*" matches by prefix. A mismatch ends the script:
                         // the peer answers "599 unexpected" and records the mismatch.
  std::string reply{};   // bytes to send, exactly as given (the test writes the CRLFs)
  PeerAction action = PeerAction::kNone;
  std::string data{};    // for the data actions
  bool dataTls = false;  // data connection is TLS (server side), accepting session resumption
  int delayMs = 0;       // wait before sending the reply (a greeting after more than a second)
  bool byteByByte = false;  // send the reply one byte per write, so the client sees it in pieces
  // Send the reply one byte every dripMs. On a TLS control connection the reply is one TLS
  // record whose bytes leave one by one. With kStartTls, or a data action with dataTls, every
  // byte the server sends in the TLS handshake leaves one per dripMs too; kSendData on a plain
  // data connection drips its data.
  int dripMs = 0;
  // With a data action: open the data connection before sending `reply`, as servers answer RETR
  // and STOR only once it is there (a "426 ..." reply then tells of a connection that failed).
  bool dataFirst = false;
  // kSendData: the client may cut the data connection off (a transfer its host cancelled), so a
  // send that fails ends the data, not the script.
  bool clientMayCut = false;
  // With dataFirst on a PORT or EPRT step: the data connection made at once is closed again
  // unless the next command line has already arrived, as pyftpdlib closes a data connection
  // that no transfer command waits for.
  bool dataNeedsWaitingCommand = false;
};

struct PeerTls {
  std::string certFile{}, keyFile{};  // PEM; needed by kStartTls and dataTls
  // When set, data connections present this certificate instead, from a context of their own
  // (so they cannot resume the control connection's session either).
  std::string dataCertFile{}, dataKeyFile{};
};

// The lines several peers received, in the order they arrived across all of them, each after
// its peer's tag: a client of two servers at once ("first: PASV", then "second: PORT ...").
class PeerJournal {
 public:
  void Add(std::string line);
  std::vector<std::string> Lines() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct PeerOptions {
  std::chrono::milliseconds timeout{10000};  // bound of every accept, read, write and connect
  std::chrono::milliseconds idle{1000};      // after the script: silence that ends the recording
  // After the last step the peer goes on reading lines. With this set it answers them
  // ("200 OK" to NOOP, "221 Bye" to QUIT and then closes, "500 unexpected" to anything else);
  // without it the lines are only recorded.
  bool answerAfterScript = true;
  // When set, every line received is also added to this journal, after `journalTag`.
  std::shared_ptr<PeerJournal> journal{};
  std::string journalTag{};
  // Listen on ::1 instead of 127.0.0.1, for the control connection and passive data.
  bool ipv6 = false;
  // Listen on another IPv4 loopback address ("127.0.0.2") instead of 127.0.0.1, for the control
  // connection and passive data (which {pasv} then names).
  std::string address = "127.0.0.1";
};

class ScriptedFtpPeer {
 public:
  explicit ScriptedFtpPeer(std::vector<PeerStep> script, PeerTls tls = {},
                           PeerOptions options = {});
  ~ScriptedFtpPeer();  // closes everything, joins the thread
  ScriptedFtpPeer(const ScriptedFtpPeer&) = delete;
  ScriptedFtpPeer& operator=(const ScriptedFtpPeer&) = delete;

  uint16_t port() const;

  // Each of these first waits (bounded) until the script has run to its end and the client has
  // hung up or been quiet for `idle`, or the peer entered kStaySilent, or the script failed.
  std::vector<std::string> Received();  // every command line received, in order, without CRLF
  std::string ReceivedData();           // bytes of all kReceiveData connections, concatenated
  bool Completed();                     // every step ran and nothing mismatched or failed
  std::string Failure();                // what went wrong, empty if nothing
  bool dataResumedSession();            // last TLS data connection resumed a cached session
  std::string lastPortArgument();       // argument of the last PORT command seen
  std::string lastEprtArgument();       // argument of the last EPRT command seen
  int controlConnections();             // control connections accepted so far

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::test
