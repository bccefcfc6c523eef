// Result codes that the DIRIR component adds to the engine's own.
#pragma once

namespace velkor::detail::dirir_code {

inline constexpr int kOk = 0;
inline constexpr int kArgumentMissing = 100;   // empty, or holds CR, LF or NUL
inline constexpr int kLocalFileExists = 109;
inline constexpr int kPathTooLong = 111;       // path over 260 bytes or name over 256
inline constexpr int kRemoteFolderInvalid = 112;
inline constexpr int kNotConnected = 114;
inline constexpr int kSystemTextEmpty = 137;
inline constexpr int kDirectoryTextEmpty = 138;
inline constexpr int kSizeTextEmpty = 139;
inline constexpr int kCommandRefused = 144;  // reply code 300 or higher
inline constexpr int kNoReply = 145;

inline constexpr std::size_t kMaxPathBytes = 260;
inline constexpr std::size_t kMaxNameBytes = 256;

}  // namespace velkor::detail::dirir_code
