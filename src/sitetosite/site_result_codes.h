// Result codes of the site-to-site component. 0 is success; the table stands alone (numbers such
// as 110 or 145 mean something else in the FTP client component).
#pragma once

#include "common/result_code_table.h"

// clang-format off
#define VELKOR_SITE_TO_SITE_RESULT_CODES(X)                                                           \
  X(kOk, 0, "success (Logout gives it also when no session was logged in)")                         \
  X(kBadArgument, 100, "Login: one of the six texts is empty; Login or TransmitFile: a text holds CR, LF or NUL; nothing was sent") \
  X(kPassiveFailed, 106, "TransmitFile: PASV on the first site was not answered with 227 (EPSV with 229 when the first site is reached over IPv6)")           \
  X(kRetrieveFailed, 108, "TransmitFile: the first site answered RETR with neither 150 nor 125, or not before the second site had ended its side or the wait bound passed. A refusal that came before STOR left the second site untouched; one after STOR was accepted may have left the target created or truncated there. ABOR was sent to the site still holding its transfer command") \
  X(kInternalFailure, 110, "TransmitFile: the 227 reply had no \"(\" or no \")\" or no port in 1-65535 (the 229 reply no \"(|||port|)\" with a port in 1-65535), or RETR could not be written; any call: an unexpected internal failure") \
  X(kNotLoggedIn, 114, "TransmitFile: no session is logged in on both sites (never logged in, logged out, or a site's connection was closed because it ended, failed or left a reply unsent within the wait bound); nothing was sent") \
  X(kSourceMissing, 118, "TransmitFile: SIZE on the first site was not answered with 213 (no such file there, or no SIZE)") \
  X(kReply530, 119, "the server answered 530 (not logged in) to USER, PASS, ACCT or STOR, or as a transfer's completion") \
  X(kReply500, 120, "the server answered 500 (syntax error, command unrecognised)")                   \
  X(kReply501, 121, "the server answered 501 (syntax error in parameters or arguments)")             \
  X(kReply502, 122, "the server answered 202, 421 or 502 (not implemented, or service not available)") \
  X(kReply503, 123, "the server answered 503 (bad sequence of commands)")                            \
  X(kLogoutRefused, 136, "Logout: a QUIT was answered with neither 221 nor 226, or not within the wait bound; both sessions are ended all the same (their connections closed)") \
  X(kNoReply, 145, "Login or TransmitFile: no reply to USER, PASS, ACCT or STOR could be read within the wait bound, or the connection failed; that connection is closed") \
  X(kReply225, 158, "the server answered 225")                                                       \
  X(kReply425, 159, "the server answered 425 (can't open data connection)")                          \
  X(kReply426, 160, "the server answered 426 (connection closed, transfer aborted), for instance as the completion of the previous transfer") \
  X(kReply450, 161, "the server answered 450 (file unavailable, busy)")                              \
  X(kReply451, 162, "the server answered 451 (local error in processing)")                           \
  X(kReply452, 163, "the server answered 452 (insufficient storage)")                                \
  X(kReply504, 164, "the server answered 504 (command not implemented for that parameter)")          \
  X(kReply532, 165, "the server answered 532 (need account for storing files)")                      \
  X(kReply550, 166, "the server answered 550 (file unavailable: not found, no access)")              \
  X(kReply551, 167, "the server answered 551 (page type unknown)")                                   \
  X(kReply552, 168, "the server answered 552 (exceeded storage allocation)")                         \
  X(kReply553, 169, "the server answered 553 (file name not allowed)")                               \
  X(kOtherReply, 170, "another reply than the one expected (also a positive one, or a connection that ended before its reply)") \
  X(kTypeRefused, 171, "TransmitFile: TYPE I on the first or the second site was not answered with 200") \
  X(kPortRefused, 172, "TransmitFile: PORT (EPRT when the first site is reached over IPv6) on the second site was not answered with 200. The first PORT is refused before anything is stored; the one sent with STOR, in one write, is refused only by a site that took the first, and STOR's answer is then read and a started STOR stopped with ABOR")            \
  X(kSocketsFailed, 173, "Login: the sockets could not be made")                                     \
  X(kFirstSiteUnreachable, 174, "Login: the first site could not be reached (no such host, a port outside 1-65535, no connect within the wait bound) or its greeting was not 220") \
  X(kSecondSiteUnreachable, 175, "Login: the second site could not be reached or its greeting was not 220") \
  X(kTransferStillRunning, 176, "TransmitFile or Logout: a site still owed the completion reply of the previous copy when the wait bound passed (the copy may still be running). TransmitFile sent nothing and kept the connections: a later call waits for that reply again. Logout closed the connections all the same, so that copy is not known to be complete") \
  X(kPreviousCopyFailedOnFirst, 177, "TransmitFile or Logout: the previous copy failed on the first site: its completion reply was neither 226 nor 250, or its connection ended or failed before it came; the copy on the second site is not complete. TransmitFile sent nothing for its own copy; Logout ended both sessions all the same") \
  X(kPreviousCopyFailedOnSecond, 178, "TransmitFile or Logout: the previous copy failed on the second site (its completion reply was neither 226 nor 250, or its connection ended or failed before it came); TransmitFile sent nothing for its own copy; Logout ended both sessions all the same") \
  X(kPreviousCopyFailedOnBoth, 179, "TransmitFile or Logout: the previous copy failed on both sites (neither answered it with 226 or 250); TransmitFile sent nothing for its own copy; Logout ended both sessions all the same")
// clang-format on

namespace velkor::detail::site_code {

// Each row of the table above supplies a name in this namespace, a number and a text; the
// component's methods return these names as plain ints. Only kOk may be 0: Login takes any nonzero
// value from OpenSiteConnections as a failure and returns it, and LoginSites and LogoutSites
// compare against kOk to choose which result wins. FailureCode keeps that rule for server replies:
// a reply that MapReplyCode maps to 0 where it was not accepted becomes kOtherReply, 170.
// kConnectionEnded stays outside the table because hosts are not meant to receive it; its 2
// matches no row and no three-digit reply code.
VELKOR_DEFINE_RESULT_CODES(VELKOR_SITE_TO_SITE_RESULT_CODES)

// Not a result: the reader's value for a connection that ended before a reply was complete.
inline constexpr int kConnectionEnded = 2;

}  // namespace velkor::detail::site_code
