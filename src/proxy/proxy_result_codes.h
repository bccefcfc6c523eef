// Result codes of DIRIRProxy. They stand alone: the same numbers mean other things in DIRIR.
// An HTTP status other than 200 and 203 is the result itself (204, 206, 302, 404, 407, 502, ...).
#pragma once

#include "common/result_code_table.h"

// clang-format off
#define VELKOR_PROXY_RESULT_CODES(X)                                                                  \
  X(kTargetMissing, -1, "the probe did not find the target (internal: the method gives 7)")           \
  X(kSuccess, 0, "success")                                                                           \
  X(kEmptyArgument, 1, "a required text is empty, a text that goes into the request holds CR, LF or NUL (the target and the FTP login also %0D, %0A or %00), or a local path holds NUL") \
  X(kPacketSizeTooSmall, 2, "Login: PacketSize is below 512")                                          \
  X(kNoSocket, 3, "the socket for the proxy connection could not be made")                            \
  X(kConnectFailed, 4, "the connection to ProxyHost and ProxyPort failed or took longer than TimeOut") \
  X(kOutputExists, 5, "the local output file exists already")                                          \
  X(kNotFound, 7, "the target is not in its folder's page, or it is not of the kind the method needs") \
  X(kFileNotOpened, 8, "a local file could not be opened, read, written or put in place (a link, a FIFO or another user's file at its name)") \
  X(kNoCurrentPath, 9, "PresentDirectory: there is no current path")                                   \
  X(kUnexpected, 10, "an unexpected failure while a request was built, sent or read")                 \
  X(kSendFailed, 11, "the target request could not be sent")                                           \
  X(kReceiveFailed, 12, "a receive failed, or the proxy closed before the body it announced was complete") \
  X(kNotLoggedIn, 13, "the method needs Login first, or Logout without Login")                         \
  X(kAlreadyLoggedIn, 14, "Login while logged in")                                                     \
  X(kBadAnswerHead, 15, "the answer does not begin with a status line (HTTP/x.y and a three-digit status), is 101, has a Content-Length that is not one number, or is a page that frames its body neither by chunks nor by a Content-Length (ProxyType 0)") \
  X(kTimedOut, 16, "the answer's head, or a wait for the proxy, took longer than TimeOut seconds (60 when TimeOut is 0 or less)") \
  X(kCancelledByHost, 180, "cancelled by the host: a TransferProgress sink set pbCancel while the target's answer came; the connection to the proxy was closed and the local file the call was making removed")
// clang-format on

namespace velkor::detail::proxy_code {

VELKOR_DEFINE_RESULT_CODES(VELKOR_PROXY_RESULT_CODES)

// What a probe found besides kTargetMissing (not failures: the method decides).
inline constexpr int kTargetIsFile = 1;
inline constexpr int kTargetIsFolder = 2;
// Whether an answer's final status is the call's result rather than the target's page or file:
// every one but 200 and 203 (200 as a proxy transformed it). 201 and 202 bring none of the
// target, 204 and 205 no body, 206 a part of one; a redirect is no more the target's body
// than an error page is. The component's own codes are all below 200.
constexpr bool IsFailingStatus(int status) {
  return status > 200 && status != 203;
}

}  // namespace velkor::detail::proxy_code
