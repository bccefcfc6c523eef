/*
 * A background thread walks the script: for each step Serve picks a connection, takes one request
 * head from it unless the step leaves requests unread, and sends the reply pieces. Gather moves
 * arriving bytes into each connection's pending buffer, and NextRequest cuts whole heads out of
 * it. The open connections belong to that thread alone. The records, the failure text and the
 * finished flag are shared with the test's thread under one mutex, and the public methods reach
 * them through Read. The first step that fails ends the script.
 */
#include "support/scripted_http_proxy.h"

#include <poll.h>
#include <sys/socket.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <thread>

#include "support/peer_io.h"

namespace velkor::test {

using detail::Clock;
using detail::Endpoint;
using detail::Io;

class ScriptedHttpProxy::Impl {
 public:
  Impl(std::vector<ProxyStep> script, std::chrono::milliseconds timeout, bool ipv6)
      : script_(std::move(script)), timeout_(timeout), io_(timeout) {
    listener_ = detail::ListenLoopback(&port_, ipv6, "127.0.0.1", &otherFamily_);
    // Started last, when port_ is set and every member the thread uses has been constructed.
    thread_ = std::thread([this] { Run(); });
  }
  ~Impl() {
    // Stop comes before join: the thread may be in the hour-long wait at the end of Run, and join
    // would sit through it.
    io_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

  // Runs the reader under the lock and returns its result by value, so the caller holds a copy
  // that the thread can no longer change.
  template <class Reader>
  auto Read(Reader reader, bool waitForEnd) {
    std::unique_lock lock(mutex_);
    if (waitForEnd) {
      // One timeout per step and one to spare: 3 steps at 10 s wait at most 40 s. If that runs
      // out, the reader still runs and finds finished_ false.
      done_.wait_for(lock, timeout_ * static_cast<long>(script_.size() + 1),
                     [this] { return finished_; });
    }
    return reader();
  }

  // requests_ and connections_ grow together: entry i of one belongs to entry i of the other.
  std::vector<std::string> requests_;
  std::vector<int> connections_;
  std::string failure_;
  bool finished_ = false;
  std::mutex mutex_;

 private:
  void Fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    // The first failure is kept, since later ones tend to follow from it.
    if (failure_.empty()) failure_ = why;
  }

  // An accepted connection; kept open after a step that keeps it, for the client's next request.
  struct Connection {
    // The id stays the same for the connection's life, while its index in open_ shifts when an
    // earlier one is erased.
    Endpoint ep;
    int id = 0;
    bool served = false;
    // A step left it silent or its request unread: no later step answers on it.
    bool mute = false;
    bool closeOnRequest = false;  // kCloseOnNextRequest
  };

  void Run() {
    if (!listener_.valid()) Fail("cannot listen on the loopback address");
    for (std::size_t i = 0; i < script_.size(); ++i) {
      if (!Serve(script_[i], i)) break;
    }
    {
      std::lock_guard lock(mutex_);
      // Set after a failed step too, so Completed() also looks at failure_. Setting it under the
      // mutex keeps a waiter from missing the notification between its check and its sleep.
      finished_ = true;
    }
    done_.notify_all();
    // Connections kept open stay open until the proxy is destroyed.
    if (!open_.empty()) io_.Wait(-1, 0, detail::Clock::now() + std::chrono::hours(1));
  }

  // Returns false to end the script, with the reason already passed to Fail.
  bool Serve(const ProxyStep& step, std::size_t index) {
    const std::string where = "step " + std::to_string(index) + ": ";
    std::size_t at = 0;
    std::string request;
    const Io io = step.readRequest ? NextRequest(step, &at, &request) : NextConnection(&at);
    if (io != Io::kOk) {
      Fail(where + (step.readRequest ? "no request (" : "no connection (") + detail::Describe(io) +
           ")");
      return false;
    }
    // This reference holds only until AwaitRequests, which may add to open_ or erase from it;
    // after that the connection is looked up again.
    Connection& connection = open_[at];
    connection.served = true;
    connection.mute = !step.readRequest || step.after == ProxyAfter::kStaySilent;
    if (step.readRequest) {
      // A prefix test: a request shorter than `expect` does not match.
      const bool matches = request.compare(0, step.expect.size(), step.expect) == 0;
      {
        // Recorded before the mismatch is handled, so Requests() shows the unexpected request too.
        // A head of 5000 bytes is kept as its first 4096.
        std::lock_guard lock(mutex_);
        requests_.push_back(request.size() > 4096 ? request.substr(0, 4096) : request);
        connections_.push_back(connection.id);
      }
      if (!matches) {
        Fail(where + "expected a request starting \"" + step.expect + "\", got \"" + request +
             "\"");
        // A complete answer, so the client need not wait out its own timeout; the step has failed
        // whether or not the write succeeds.
        io_.WriteAll(connection.ep, "HTTP/1.1 599 unexpected\r\nContent-Length: 0\r\n\r\n");
        return false;
      }
    }
    // This request counts as one: a value of 3 waits for 2 others.
    if (step.answerOnceRequests > 1) {
      const int id = connection.id;
      // Waiting reads the other connections; this one is found again by its number after.
      if (!AwaitRequests(step.answerOnceRequests - 1) || !Find(id, &at)) {
        Fail(where + "the other requests did not come before this answer");
        return false;
      }
    }
    Endpoint& ep = open_[at].ep;
    if (step.after != ProxyAfter::kStaySilent) {
      for (std::size_t k = 0; k < step.reply.size(); ++k) {
        // Pauses fall between pieces: 3 pieces with pauseMs 50 make two pauses, 100 ms in all.
        if (k > 0 && step.pauseMs > 0) io_.Sleep(std::chrono::milliseconds(step.pauseMs));
        const bool drip = step.dripMs > 0 && k >= step.dripFrom;
        // The client may stop reading once its body is complete: that is not a failure.
        if ((drip ? io_.Drip(ep, step.reply[k], std::chrono::milliseconds(step.dripMs))
                  : io_.WriteAll(ep, step.reply[k])) != Io::kOk) {
          break;
        }
      }
    }
    open_[at].closeOnRequest = step.after == ProxyAfter::kCloseOnNextRequest;
    // The reset needs the socket, so it comes before the erase, after which `ep` refers to
    // nothing.
    if (step.after == ProxyAfter::kReset) detail::PeerIo::Reset(ep);
    if (step.after == ProxyAfter::kReset || step.after == ProxyAfter::kClose) {
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return true;
  }

  // Takes every connection that waits at the listener, in the order they came.
  void AcceptWaiting() {
    for (;;) {
      const int fd = ::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      // Any failed accept ends the loop, an empty queue among them.
      if (fd < 0) return;
      Connection connection;
      connection.ep.fd.Reset(fd);
      connection.id = nextId_++;
      // Added at the back, and erasing keeps the order, so a lower index always means accepted
      // earlier. NextRequest and NextConnection rely on this.
      open_.push_back(std::move(connection));
    }
  }

  // Waits until the listener or one of the open connections has something to read, then takes
  // what there is.
  Io Gather(Clock::time_point deadline) {
    // Slot 0 is the listener and slot i + 1 is open_[i]; the readable flags below use the same
    // numbering.
    std::vector<int> fds = {listener_.get()};
    for (const Connection& c : open_) fds.push_back(c.ep.fd.get());
    std::vector<bool> readable;
    if (const Io io = io_.WaitReadable(fds, &readable, deadline); io != Io::kOk) return io;
    // Runs backwards so that an erase shifts only connections already handled, and the flags still
    // fit the rest.
    for (std::size_t i = open_.size(); i-- > 0;) {
      if (!readable[i + 1]) continue;
      char buffer[65536];
      const ssize_t n = ::recv(open_[i].ep.fd.get(), buffer, sizeof buffer, 0);
      // The bytes just read are dropped with the connection, so this request is neither recorded
      // nor answered.
      if (n > 0 && open_[i].closeOnRequest) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));
      } else if (n > 0) {
        open_[i].ep.pending.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 && open_[i].ep.pending.empty()) {
        open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(i));  // the client hung up
      }
    }
    // Accepting comes last: new connections have no slot in `readable`.
    if (readable[0]) AcceptWaiting();
    return Io::kOk;
  }

  bool Find(int id, std::size_t* at) const {
    for (std::size_t i = 0; i < open_.size(); ++i) {
      if (open_[i].id == id) {
        *at = i;
        return true;
      }
    }
    return false;
  }

  // Until `others` whole requests wait on connections of their own (bounded).
  bool AwaitRequests(std::size_t others) {
    // One deadline for all rounds, so bytes that trickle in cannot prolong the wait.
    const auto deadline = io_.Deadline();
    for (;;) {
      std::size_t waiting = 0;
      for (const Connection& c : open_) {
        // Adds 0 or 1: a connection counts once, however many heads it holds.
        waiting += !c.mute && c.ep.pending.find("\r\n\r\n") != std::string::npos;
      }
      if (waiting >= others) return true;
      if (Gather(deadline) != Io::kOk) return false;
    }
  }

  // The next new connection (its request, if any, left unread).
  Io NextConnection(std::size_t* at) {
    const auto deadline = io_.Deadline();
    for (;;) {
      for (std::size_t i = 0; i < open_.size(); ++i) {
        // Gather may have accepted connections during an earlier step, so those not yet served are
        // taken before waiting at the listener.
        if (!open_[i].served) {
          *at = i;
          return Io::kOk;
        }
      }
      if (const Io io = io_.Wait(listener_.get(), POLLIN, deadline); io != Io::kOk) return io;
      AcceptWaiting();
    }
  }

  // The next whole request head, on whichever connection: one that starts as the step expects
  // when there is one (waited for a little while another has come), else the one on the
  // connection accepted first.
  Io NextRequest(const ProxyStep& step, std::size_t* at, std::string* request) {
    const auto deadline = io_.Deadline();
    // When to stop holding out for the expected request. If a step expects "GET /b" and "GET /a"
    // comes first, "/b" has 200 ms to arrive; then "/a" is taken and Serve reports the mismatch.
    std::optional<Clock::time_point> settle;
    for (;;) {
      std::optional<std::size_t> first, expected;
      for (std::size_t i = 0; i < open_.size(); ++i) {
        const std::string& pending = open_[i].ep.pending;
        if (open_[i].mute || pending.find("\r\n\r\n") == std::string::npos) continue;
        if (!first) first = i;
        if (!expected && pending.compare(0, step.expect.size(), step.expect) == 0) expected = i;
      }
      // Set once, so further unexpected requests do not extend the grace time. The line below can
      // read settle because it does so only when this line has given it a value.
      if (first && !expected && !settle) settle = Clock::now() + std::chrono::milliseconds(200);
      if (expected || (first && Clock::now() >= *settle)) {
        *at = expected ? *expected : *first;
        std::string& pending = open_[*at].ep.pending;
        // The 4 takes in the blank line: for "GET / HTTP/1.1\r\n\r\n" find gives 14 and the head
        // is 18 bytes. Whatever follows it stays in pending.
        const std::size_t end = pending.find("\r\n\r\n") + 4;
        *request = pending.substr(0, end);
        pending.erase(0, end);
        return Io::kOk;
      }
      const Io io = Gather(settle ? std::min(*settle, deadline) : deadline);
      // Only the grace time ran out, not the step's deadline: another round takes the first
      // request.
      if (io == Io::kTimeout && settle && Clock::now() < deadline) continue;
      if (io != Io::kOk) return io;
    }
  }

  std::vector<ProxyStep> script_;
  std::chrono::milliseconds timeout_;
  detail::PeerIo io_;
  detail::UniqueFd listener_;
  detail::UniqueFd otherFamily_;  // the listener's port on the other family's loopback, refusing
  uint16_t port_ = 0;
  std::vector<Connection> open_;
  int nextId_ = 0;
  std::condition_variable done_;
  std::thread thread_;
};

ScriptedHttpProxy::ScriptedHttpProxy(std::vector<ProxyStep> script,
                                     std::chrono::milliseconds timeout, bool ipv6)
    : impl_(std::make_unique<Impl>(std::move(script), timeout, ipv6)) {}
ScriptedHttpProxy::~ScriptedHttpProxy() = default;

uint16_t ScriptedHttpProxy::port() const { return impl_->port(); }

// A snapshot without waiting: a script still running may add more later.
std::vector<std::string> ScriptedHttpProxy::Requests() {
  return impl_->Read([this] { return impl_->requests_; }, false);
}

std::vector<int> ScriptedHttpProxy::RequestConnections() {
  return impl_->Read([this] { return impl_->connections_; }, false);
}

bool ScriptedHttpProxy::Completed() {
  return impl_->Read([this] { return impl_->finished_ && impl_->failure_.empty(); }, true);
}

std::string ScriptedHttpProxy::Failure() {
  return impl_->Read([this] { return impl_->failure_; }, true);
}

// With body "hello" and more "X: 1\r\n" the head ends "Content-Length: 5\r\nX: 1\r\n\r\n". Without
// its own CRLF, `more` would use up the blank line that separates head and body.
std::string CountedAnswer(const std::string& body, const std::string& more) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + more +
         "\r\n" + body;
}

std::string ChunkedAnswer(const std::vector<std::string>& pieces) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& piece : pieces) {
    char size[32];
    // Chunk sizes are hexadecimal: a piece of 26 bytes is announced as "1a". Pieces must not be
    // empty, as a size of 0 ends the body.
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    answer += size + piece + "\r\n";
  }
  return answer + "0\r\n\r\n";
}

}  // namespace velkor::test
