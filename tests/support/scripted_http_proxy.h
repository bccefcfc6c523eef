// A small HTTP proxy inside the test process that follows a script, one request per step:
// read the next request head, answer with the step's pieces, then close, keep the connection
// open (as a keep-alive proxy does: a client may send its next request on it) or stay silent.
// A step takes the request that comes first, on a new connection or on one kept open; when
// several wait, the one the step expects, else the one on the connection accepted first. It
// records every request it received and the connection it came on, so that tests see the
// exact request bytes and which requests shared a connection. Every wait is bounded (the
// constructor's timeout).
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
  // Keep it open, but close it (without an answer) as soon as the next request comes on it:
  // a proxy that ends an idle connection just as the client reuses it.
  kCloseOnNextRequest,
};

struct ProxyStep {
  std::string expect{};              // the request must start with this ("" = any request)
  std::vector<std::string> reply{};  // sent one write each, `pauseMs` apart
  ProxyAfter after = ProxyAfter::kClose;
  int pauseMs = 0;
  // False: the proxy takes the next new connection and answers (or fails) without reading the
  // request, which then stays in the socket buffers; `expect` is not checked.
  bool readRequest = true;
  // The pieces from `dripFrom` on leave one byte every `dripMs`.
  int dripMs = 0;
  std::size_t dripFrom = 0;
  // The answer goes out only once this many requests (this one among them) have come, on
  // any connections: a client that waits for this answer before it sends the next request
  // fails the step.
  std::size_t answerOnceRequests = 1;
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
  // For each of Requests(), the connection it came on, numbered 0, 1, ... as they were accepted.
  std::vector<int> RequestConnections();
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
