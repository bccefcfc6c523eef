// Result codes of the FTP engine's operations. 0 is success.
#pragma once

#include "common/result_code_table.h"

// clang-format off
#define VELKOR_ENGINE_RESULT_CODES(X)                                                                 \
  X(kOk, 0, "success")                                                                                \
  X(kSizeUnknown, -1, "the remote size could not be read (the SIZE reply was not 213)")              \
  X(kBadArgument, 100, "an argument holds CR, LF or NUL and would break the command line apart; nothing was sent") \
  X(kConnectFailed, 101, "the control connection could not be opened: no socket, the host did not resolve, no connect within 3 seconds, a greeting other than 220; secure login: AUTH not answered with 234, the TLS handshake failed or the server's certificate did not verify") \
  X(kLocalFileUnreadable, 103, "the local file to upload cannot be opened for reading; resuming a download: the local path is not valid") \
  X(kPassiveFailed, 106, "the passive data connection failed: PASV not answered with 227 (EPSV with 229 over IPv6), a 229 without a usable port, or the connect to the announced port failed") \
  X(kDataSocketFailed, 107, "the data socket could not be created")                                  \
  X(kTransferFailed, 108, "a file transfer failed: final reply not 226, an error in the data phase, or a resumed upload whose local file is not longer than the remote one") \
  X(kLocalFileNotCreated, 109, "the local file cannot be created, or it exists and would be replaced") \
  X(kInternalFailure, 110, "an unexpected internal failure: a 227 (or 229) reply without parentheses, a failed TLS handshake on the data connection, a failed allocation") \
  X(kDataIoFailed, 115, "a read or write on the data connection failed; the session is no longer logged in") \
  X(kReply530, 119, "the server answered 530 (not logged in)")                                       \
  X(kReply500, 120, "the server answered 500 (syntax error, command unrecognised)")                   \
  X(kReply501, 121, "the server answered 501 (syntax error in parameters or arguments)")             \
  X(kReply502, 122, "the server answered 202, 421 or 502 (not implemented, or service not available)") \
  X(kReply503, 123, "the server answered 503 (bad sequence of commands)")                            \
  X(kFirewallTypeInvalid, 126, "FirewallType is outside 0 to 8; nothing was sent")                   \
  X(kListingPathInvalid, 128, "a listing into a file: the local file's path is not valid")           \
  X(kListingFailed, 129, "a listing into a file: final reply not 226, or an error in the data phase") \
  X(kLogoutRefused, 136, "logout refused: QUIT was not answered with 221, or no session was logged in") \
  X(kResumeImpossible, 140, "a resume is impossible: the local file is missing or cannot be appended to, or the remote size could not be read") \
  X(kNothingUploaded, 143, "uploading a local folder's files: the folder could not be read, or no file in it matched") \
  X(kNoReply, 145, "no reply could be read: the receive failed, timed out, or the server closed the connection") \
  X(kModeInvalid, 155, "Mode is neither 1 (passive) nor 0 (active)")                                 \
  X(kTypeInvalid, 156, "Type is neither 0 (ASCII) nor 1 (binary)")                                    \
  X(kActiveFailed, 157, "active mode: the listening socket could not be made, or the server did not connect to it") \
  X(kReply225, 158, "the server answered 225 (data connection open, no transfer in progress)")       \
  X(kReply425, 159, "the server answered 425 (can't open data connection)")                          \
  X(kReply426, 160, "the server answered 426 (connection closed, transfer aborted)")                 \
  X(kReply450, 161, "the server answered 450 (file unavailable, busy)")                              \
  X(kReply451, 162, "the server answered 451 (local error in processing)")                           \
  X(kReply452, 163, "the server answered 452 (insufficient storage)")                                \
  X(kReply504, 164, "the server answered 504 (command not implemented for that parameter)")          \
  X(kReply532, 165, "the server answered 532 (need account for storing files)")                      \
  X(kReply550, 166, "the server answered 550 (file unavailable: not found, no access)")              \
  X(kReply551, 167, "the server answered 551 (page type unknown)")                                   \
  X(kReply552, 168, "the server answered 552 (exceeded storage allocation)")                         \
  X(kReply553, 169, "the server answered 553 (file name not allowed)")                               \
  X(kOtherReply, 170, "the server gave another reply than the one expected")                         \
  X(kTypeRefused, 171, "TYPE was not answered with 200")                                             \
  X(kPortRefused, 172, "PORT (EPRT over IPv6) was not answered with 200")                             \
  X(kSecureHostUnresolved, 177, "secure login: the host name did not resolve")                       \
  X(kSecureNoSocket, 178, "secure login: no socket could be created")                              \
  X(kCancelledByHost, 180, "cancelled by the host: a TransferProgress sink set pbCancel; the data connection was cut off, the transfer's final reply (when the server owes one) and ABOR's were read (the session stays logged in); a download keeps the bytes it received, for ResumeDownloadFile; a many-item call stops after that item and ErrorInformation lists what was not done")
// clang-format on

namespace velkor::detail::code {

// Each list entry gives a name, a number and a text; the engine uses the names as code::kOk and so
// on. kReplyTable repeats the numbers as literals, so renumbering kReply550 (166), say, means
// changing its row there too. kOk has to stay 0, because the table gives 0 for positive replies
// and FailedLoginCode compares that with kOk. kNoReply also stands in for a reply code: Exchange
// returns it in place of one, and the table maps 145 to itself. Every entry but the last ends in a
// backslash, so one added after kCancelledByHost needs a backslash on the line before it.
VELKOR_DEFINE_RESULT_CODES(VELKOR_ENGINE_RESULT_CODES)

}  // namespace velkor::detail::code
