// Small file helpers of the tests: whole-file reads and writes, reproducible pseudo-random bytes,
// and files placed in a real server's folder as if its login user had uploaded them.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace velkor::test {

class RealServer;

std::string ReadFileBytes(const std::string& path);  // empty when the file cannot be read
std::optional<std::string> ReadWholeFile(const std::string& path);  // nullopt: none to read
// Every entry below `root` in byte order: "a/b.txt=<content>", folders as "a/" (trees compared
// whole after a round trip).
std::vector<std::string> TreeEntries(const std::string& root);
void WriteFileBytes(const std::string& path, const std::string& content);
// The last 2000 bytes of each of `logs` found in `folder`, each under a "--- name ---" line: what
// a failed test shows of a peer's logs.
std::string LogsTail(const std::string& folder, std::initializer_list<const char*> logs);

// `size` bytes that depend on `seed` only: every test gets the same bytes on every run.
std::string PatternBytes(std::size_t size, unsigned seed);

// Gives `path` (inside the server's root) to the server's login user; false when that fails.
bool GiveToServerUser(const RealServer& server, const std::string& path);
// Writes `content` to root/`name`, owned by the login user; false when that fails.
bool PlaceOnServer(const RealServer& server, const std::string& name, const std::string& content);

}  // namespace velkor::test
