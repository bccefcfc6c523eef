// Result codes of the FTP engine's operations. 0 is success.
#pragma once

namespace velkor::detail::code {

inline constexpr int kOk = 0;
inline constexpr int kSizeUnknown = -1;
inline constexpr int kBadArgument = 100;  // an argument that would break the command line apart
inline constexpr int kConnectFailed = 101;
inline constexpr int kLocalFileUnreadable = 103;
inline constexpr int kPassiveFailed = 106;
inline constexpr int kDataSocketFailed = 107;
inline constexpr int kTransferFailed = 108;
inline constexpr int kLocalFileNotCreated = 109;
inline constexpr int kInternalFailure = 110;
inline constexpr int kDataIoFailed = 115;
inline constexpr int kFirewallTypeInvalid = 126;
inline constexpr int kListingPathInvalid = 128;
inline constexpr int kListingFailed = 129;
inline constexpr int kLogoutRefused = 136;
inline constexpr int kResumeImpossible = 140;
inline constexpr int kNothingUploaded = 143;
inline constexpr int kNoReply = 145;
inline constexpr int kModeInvalid = 155;
inline constexpr int kTypeInvalid = 156;
inline constexpr int kActiveFailed = 157;
inline constexpr int kOtherReply = 170;
inline constexpr int kTypeRefused = 171;
inline constexpr int kPortRefused = 172;
inline constexpr int kSecureHostUnresolved = 177;
inline constexpr int kSecureNoSocket = 178;

}  // namespace velkor::detail::code
