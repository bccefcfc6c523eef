// A small HTTP proxy inside the test process that follows a script, one connection per step:
// read the request head, answer with the step's pieces, then close, keep the connection open
// (as a keep-alive proxy does) or stay silent. It records every request it received, so that
// tests see the exact request bytes. Every wait is bounded (the constructor's timeout).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velkor::test {

enum class ProxyAfter {
  kClose,       // close the connection after the answer
  kKeepOpen,    // keep it open until the proxy is destroyed: only framing can end the body
  kStaySilent,  // send nothing at all and keep the connection open
  kReset,       // reset the connection after the answer (the client sees ECONNRESET)
};

struct ProxyStep {
  std::string expect{};              // the request must start with this ("" = any request)
  std::vector<std::string> reply{};  // sent one write each, `pauseMs` apart
  ProxyAfter after = ProxyAfter::kClose;
  int pauseMs = 0;
  // False: the proxy takes the connection and answers (or fails) without reading the request,
  // which then stays in the socket buffers; `expect` is not checked.
  bool readRequest = true;
  // The pieces from `dripFrom` on leave one byte every `dripMs`.
  int dripMs = 0;
  std::size_t dripFrom = 0;
};

class ScriptedHttpProxy {
 public:
  // Listens on 127.0.0.1, or on ::1 with `ipv6`.
  explicit ScriptedHttpProxy(std::vector<ProxyStep> script,
                             std::chrono::milliseconds timeout = std::chrono::seconds(10),
                             bool ipv6 = false);
  ~ScriptedHttpProxy();
  ScriptedHttpProxy(const ScriptedHttpProxy&) = delete;
  ScriptedHttpProxy& operator=(const ScriptedHttpProxy&) = delete;

  uint16_t port() const;
  // The request heads received so far (each up to and including its blank line).
  std::vector<std::string> Requests();
  // Every step ran and every request matched; waits (bounded) for the script to end first.
  bool Completed();
  std::string Failure();

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// A 200 answer with a Content-Length; `more` adds header lines (each ending in CRLF).
std::string CountedAnswer(const std::string& body, const std::string& more = "");
// A 200 answer with a chunked body: one chunk per piece, then the last chunk.
std::string ChunkedAnswer(const std::vector<std::string>& pieces);

}  // namespace velkor::test
