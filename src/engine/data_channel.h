// The data-channel sequence's descriptor: what one transfer adds to the shared sequence, and the
// pure helpers of the sequence (227 text, PORT argument).
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/socket_address.h"

namespace velkor::detail {

// A command sent after the data connection is prepared and before the transfer command.
struct PreparatoryCommand {
  std::string command;
  // The reply the operation needs ("REST" wants 350); any other ends it with the mapped code.
  // 0: every reply is accepted, only a missing reply (145) ends the operation.
  int acceptedReply = 0;
};

enum class DataDirection { kReceive, kSend };

// What the host's progress events say of one transfer (told only when a host listens).
struct TransferProgressSpec {
  std::string path;             // the remote path (a listing: the remote folder)
  int64_t total = -1;           // bytes in all; -1 while unknown
  int64_t done = 0;             // bytes done before the data starts (a resumed part)
  bool totalFromReply = false;  // a fresh download: the "(N bytes)" of the 150 reply, if any
};

// One data operation: the sequence runs it from the settings check to the final reply.
struct DataOperation {
  std::string transferCommand;                  // "RETR name", "STOR name", "STOU", ...
  std::vector<PreparatoryCommand> preparatory;  // REST, CWD
  // The first commands `beforeTransfer` exchanges whose text waits on no reply (a listing's
  // PWD): with Pipelining they go out with TYPE and the passive request.
  std::vector<std::string> ahead;
  DataDirection direction = DataDirection::kReceive;
  bool passiveWithoutSpace = false;  // "PASV" even in a secure session (the text upload)
  bool raisePacketSize = false;      // PacketSize below 10 becomes 10, written back
  bool clearLoginOnUnexpected = false;  // an unexpected data-phase error also ends the session
  bool readErrorEndsData = false;       // listings: a failed read is the end of the data
  // After an unexpected local error the server's final reply (226 or 426) is still read, so
  // that the session goes on in step: listings keep the session.
  bool finalReplyAfterUnexpected = false;
  int finalFailure = 108;  // the result for a final reply other than 226 or an unexpected error
  int blockSize = 0;       // bytes per data block; 0 takes PacketSize
  TransferProgressSpec progress;

  // Local side. Each hook is optional.
  // Before "TYPE" (after the settings check): open what must exist first; nonzero ends with it.
  std::function<int()> beforeData;
  // After the preparatory commands, before the transfer command (a listing's PWD and CWD);
  // nonzero ends with it.
  std::function<int()> beforeTransfer;
  // The server accepted the transfer command (125 or 150).
  std::function<void()> transferAccepted;
  // After the data connection is accepted and secured: the download's file is made here.
  std::function<int()> afterConnect;
  // Receive: one block arrived; false is an unexpected error.
  std::function<bool(const char* data, std::size_t size)> consume;
  // Send: fill up to `size` bytes; 0 at the end, -1 on an unexpected error.
  std::function<int64_t(char* buffer, std::size_t size)> produce;
  // Send without a buffer: these bytes, in one go (the text upload). Used when `produce` is unset.
  std::string_view text;
};

// What a 227 reply announces.
struct PassiveEndpoint {
  std::string address;  // dotted, as announced
  int port = 0;
};

// The "(h1,h2,h3,h4,p1,p2)" of a 227 reply: the text between the first "(" and the first ")";
// the part after the last comma is the low port byte, the part before it the high byte, the rest
// with dots for commas the address. Nullopt when a parenthesis is missing.
//   "227 Entering Passive Mode (10,0,0,5,4,1)." -> 10.0.0.5, port 1025
std::optional<PassiveEndpoint> ParsePassiveReply(std::string_view replyText);

// The argument of "PORT": 127.0.0.1 and port 50000 give "127,0,0,1,195,80".
std::string BuildPortArgument(const sockaddr_in& address, int port);

// The "(|||6446|)" of a 229 reply (RFC 2428): after the first "(", three equal delimiters (any
// character from '!' to '~' but a digit), the port in decimal, the delimiter again, ")". Nullopt
// when there is no "(" or no ")" after it, as for a 227; port 0 when the text between them is not
// of that form (no port, another address, delimiters that differ). The address stays empty:
// the reply names none.
//   "229 Entering Extended Passive Mode (|||6446|)" -> port 6446
std::optional<PassiveEndpoint> ParseExtendedPassiveReply(std::string_view replyText);

// The argument of "EPRT": ::1 and port 50000 give "|2|::1|50000|" (an IPv4 address "|1|...").
std::string BuildExtendedPortArgument(const SocketAddress& address, int port);

// The byte count a transfer reply announces: the last "(N bytes)" of its text.
//   "150 Opening BINARY mode data connection for a (1).bin (1000 bytes)." -> 1000
// Nullopt when there is none (pure-ftpd: "150 0.9 kbytes to download"). After REST the count is
// the whole file's for some servers (vsftpd) and the rest's for others (proftpd).
std::optional<int64_t> AnnouncedTransferSize(std::string_view replyText);

// The file name of a local path: what follows its last '/' (the whole path without one).
std::string_view LocalFileName(std::string_view localPath);

// The TYPE command for the Type setting: 1 binary ("TYPE I"), else ASCII ("TYPE A").
std::string_view TypeCommand(int32_t type);

}  // namespace velkor::detail
