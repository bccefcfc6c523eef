/*
 * Reads, writes and lists test files as raw bytes, and hands files to the login user of a real
 * server. The streams open in binary mode, so contents compare byte for byte. PlaceOnServer joins
 * the pieces: it writes through WriteFileBytes, then GiveToServerUser copies the owner and group
 * of the server's root folder onto the new file.
 */
#include "support/test_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/real_servers.h"

namespace velkor::test {

std::string ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<std::string> TreeEntries(const std::string& root) {
  namespace fs = std::filesystem;
  std::vector<std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    std::string rel = fs::relative(e.path(), root).string();
    entries.push_back(e.is_directory() ? rel + "/" : rel + "=" + ReadFileBytes(e.path()));
  }
  std::sort(entries.begin(), entries.end());
  return entries;
}

// Tells an existing empty file (an empty string) from one that cannot be opened (nullopt), which
// ReadFileBytes reports alike.
std::optional<std::string> ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string LogsTail(const std::string& folder, std::initializer_list<const char*> logs) {
  std::string tail;
  for (const char* log : logs) {
    std::string text = ReadFileBytes(folder + "/" + log);
    if (text.empty()) continue;
    constexpr size_t kKeep = 2000;
    // A text of 2500 bytes loses its first 500 and gains the dots; one of exactly 2000 stays
    // whole.
    if (text.size() > kKeep) text = "..." + text.substr(text.size() - kKeep);
    tail += std::string("--- ") + log + " ---\n" + text;
  }
  return tail;
}

void WriteFileBytes(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
}

std::string PatternBytes(std::size_t size, unsigned seed) {
  std::string text(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : text) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator, which wraps modulo 2^32,
    // repeat after short periods.
    c = static_cast<char>(x >> 24);
  }
  return text;
}

bool GiveToServerUser(const RealServer& server, const std::string& path) {
  struct stat root {};
  return ::stat(server.root().c_str(), &root) == 0 &&
         ::chown(path.c_str(), root.st_uid, root.st_gid) == 0;
}

bool PlaceOnServer(const RealServer& server, const std::string& name, const std::string& content) {
  const std::string path = server.root() + "/" + name;
  WriteFileBytes(path, content);
  return GiveToServerUser(server, path);
}

}  // namespace velkor::test
