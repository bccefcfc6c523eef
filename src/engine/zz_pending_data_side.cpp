// TEMPORARY: weak placeholders so the library links until the data side lands (removed then).
#include "engine/ftp_engine.h"
#include "engine/result_codes.h"

namespace velkor::detail {
// Weak definitions let the program link while these members have no other body. When an object
// file in the link holds an ordinary definition with the same signature, such as StoreFile in
// uploads.cpp, the linker takes that one and reports no duplicate symbol. Otherwise a call does no
// transfer and returns kInternalFailure.
#define VELKOR_PENDING __attribute__((weak))
VELKOR_PENDING int FtpEngine::RetrieveFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::ResumeRetrieveFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::StoreFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::AppendToFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::StoreUniqueFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::ResumeStoreFile(const std::string&, const std::string&) { return code::kInternalFailure; }
VELKOR_PENDING int FtpEngine::StoreText(const std::string&, const std::string&) { return code::kInternalFailure; }
// An empty string is also what QueryRemoteSizeText in uploads.cpp returns for a failed query.
VELKOR_PENDING std::string FtpEngine::QueryRemoteSizeText(const std::string&) { return {}; }
}  // namespace velkor::detail
