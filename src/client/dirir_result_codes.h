// Result codes that the DIRIR component adds to the engine's own.
#pragma once

#include <cstddef>

#include "common/result_code_table.h"

// clang-format off
#define VELKOR_DIRIR_RESULT_CODES(X)                                                                  \
  X(kOk, 0, "success")                                                                                \
  X(kArgumentMissing, 100, "a required argument is empty or holds CR, LF or NUL; for SetPermissions also a malformed permission triplet") \
  X(kLocalFileExists, 109, "the local file that would be written exists already, or cannot be created") \
  X(kPathTooLong, 111, "a path argument is longer than 260 bytes, or a name in it longer than 256 bytes") \
  X(kRemoteFolderInvalid, 112, "the remote folder does not exist or cannot be entered, or an item of a list is empty") \
  X(kNotConnected, 114, "not connected: no session is logged in, or the NOOP probe failed")          \
  X(kNameNotListed, 118, "the file name does not occur in the folder's listing")                     \
  X(kSystemTextEmpty, 137, "the server's system text is empty")                                       \
  X(kDirectoryTextEmpty, 138, "the current-directory text is empty")                                  \
  X(kSizeTextEmpty, 139, "the size text is empty")                                                    \
  X(kListingTextEmpty, 141, "the folder's listing text is empty")                                     \
  X(kNameListTextEmpty, 142, "the file-name list text is empty")                                      \
  X(kCommandRefused, 144, "the server's reply code is 300 or higher")                                 \
  X(kNoReply, 145, "the exchange with the server failed; the session is no longer logged in")         \
  X(kSomeFolderListsFailed, 147, "at least one folder of the list could not be listed")               \
  X(kSomeDeletionsFailed, 148, "at least one deletion failed, or the folder's name list was empty")   \
  X(kSomeFolderInfosFailed, 149, "at least one folder of the list failed")                            \
  X(kSomeDownloadsFailed, 150, "at least one download failed, or the folder's name list was empty")   \
  X(kSomeUploadsFailed, 151, "at least one upload of the list failed")                                \
  X(kAbortAnswered225, 158, "the server answered 225 to ABOR")                                         \
  X(kLocalFolderNotCreated, 179, "a local folder could not be created (it exists already, or its parent is missing)")
// clang-format on

namespace velkor::detail::dirir_code {

// Each row of the table keeps a code's name, number and text together, so a new code needs one row
// and nothing else here. kOk has to stay 0, because callers write "if (int rc = ...)" and take any
// nonzero value as a failure. kNoReply comes out of OwnCommand in the same int as the server's
// reply codes, so its number must not be one that a server answers with.
VELKOR_DEFINE_RESULT_CODES(VELKOR_DIRIR_RESULT_CODES)

inline constexpr std::size_t kMaxPathBytes = 260;
// Both limits are inclusive and count bytes, not characters: a path of 260 bytes passes and one of
// 261 gives kPathTooLong. The name is checked apart from the path because a path can be short
// enough while its name is not: "/" and a name of 257 bytes make 258, which passes
// RequirePathLength, but RequireNameLength refuses the name.
inline constexpr std::size_t kMaxNameBytes = 256;

}  // namespace velkor::detail::dirir_code
