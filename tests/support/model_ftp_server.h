// A small FTP server inside the test process that answers every command by rule, from folders
// and files it keeps in memory. The scripted peer needs each wire written out in advance; this
// one answers whatever comes, so that one call can meet it as it is and with a fault at any of
// its commands, once with Pipelining 0 and once with 1, and the two runs be compared.
//
// It listens on one loopback address (127.0.0.x or ::1) on a free port and serves one control
// connection at a time on its own thread: plain, "AUTH TLS" / "AUTH SSL" or implicit TLS (with a
// certificate), passive (PASV, EPSV) and active (PORT, EPRT) data, private data after "PROT P".
// Every line is recorded with whether it arrived before the server had answered the line
// before it: a line the client sent ahead.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkor::test {

struct ModelOptions {
  std::string address = "127.0.0.1";        // "::1" for IPv6
  std::string home = "/";                   // the folder a login starts in
  bool implicitTls = false;                 // TLS from the first byte (needs certFile)
  std::string certFile{}, keyFile{};        // PEM; without them "AUTH" is refused
  std::chrono::milliseconds timeout{5000};  // bound of every data wait
};

struct ModelLine {
  std::string text;
  bool ahead = false;  // arrived before the reply to the line before it had gone out
  bool operator==(const ModelLine&) const = default;
};

// What meets the line a fault is put at.
enum class ModelFault {
  kNone,
  kRefuse,  // "550 injected fault" instead of its answer, and nothing else done
  kClose,   // the control connection closed instead of its answer
};

class ModelFtpServer {
 public:
  explicit ModelFtpServer(ModelOptions options = {});
  ~ModelFtpServer();  // closes everything, joins the thread
  ModelFtpServer(const ModelFtpServer&) = delete;
  ModelFtpServer& operator=(const ModelFtpServer&) = delete;

  uint16_t port() const;
  const ModelOptions& options() const;

  // The tree, replacing what was there: "/pub/a.txt=content" is a file (its folders made too),
  // "/pub/" a folder.
  void SetTree(const std::vector<std::string>& entries);
  // The same form, in byte order, folders with their "/".
  std::vector<std::string> Tree() const;

  // From now on lines are counted from 1 and line `at` meets `fault` (0: none).
  void StartCall(int at = 0, ModelFault fault = ModelFault::kNone);
  std::vector<ModelLine> Lines() const;  // received since StartCall
  std::string Failure() const;           // what the server could not do (empty if nothing)

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velkor::test
