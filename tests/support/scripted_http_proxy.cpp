#include "support/scripted_http_proxy.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "support/peer_io.h"

namespace velkor::test {

using detail::Endpoint;
using detail::Io;

class ScriptedHttpProxy::Impl {
 public:
  Impl(std::vector<ProxyStep> script, std::chrono::milliseconds timeout, bool ipv6)
      : script_(std::move(script)), timeout_(timeout), io_(timeout) {
    listener_ = detail::ListenLoopback(&port_, ipv6);
    thread_ = std::thread([this] { Run(); });
  }
  ~Impl() {
    io_.Stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return port_; }

  template <class Reader>
  auto Read(Reader reader, bool waitForEnd) {
    std::unique_lock lock(mutex_);
    if (waitForEnd) {
      done_.wait_for(lock, timeout_ * static_cast<long>(script_.size() + 1),
                     [this] { return finished_; });
    }
    return reader();
  }

  std::vector<std::string> requests_;
  std::string failure_;
  bool finished_ = false;
  std::mutex mutex_;

 private:
  void Fail(const std::string& why) {
    std::lock_guard lock(mutex_);
    if (failure_.empty()) failure_ = why;
  }

  void Run() {
    if (!listener_.valid()) Fail("cannot listen on the loopback address");
    std::vector<Endpoint> held;  // connections kept open until the end
    for (std::size_t i = 0; i < script_.size(); ++i) {
      if (!Serve(script_[i], i, held)) break;
    }
    {
      std::lock_guard lock(mutex_);
      finished_ = true;
    }
    done_.notify_all();
    // Held connections stay open until the proxy is destroyed.
    if (!held.empty()) io_.Wait(-1, 0, detail::Clock::now() + std::chrono::hours(1));
  }

  bool Serve(const ProxyStep& step, std::size_t index, std::vector<Endpoint>& held) {
    Endpoint ep;
    const std::string where = "step " + std::to_string(index) + ": ";
    if (Io io = io_.Accept(listener_.get(), ep); io != Io::kOk) {
      Fail(where + "no connection (" + detail::Describe(io) + ")");
      return false;
    }
    if (step.readRequest && !ReadRequest(step, where, ep)) return false;
    if (step.after != ProxyAfter::kStaySilent) {
      for (std::size_t k = 0; k < step.reply.size(); ++k) {
        if (k > 0 && step.pauseMs > 0) io_.Sleep(std::chrono::milliseconds(step.pauseMs));
        const bool drip = step.dripMs > 0 && k >= step.dripFrom;
        // The client may stop reading once its body is complete: that is not a failure.
        if ((drip ? io_.Drip(ep, step.reply[k], std::chrono::milliseconds(step.dripMs))
                  : io_.WriteAll(ep, step.reply[k])) != Io::kOk) {
          break;
        }
      }
    }
    if (step.after == ProxyAfter::kReset) {
      detail::PeerIo::Reset(ep);
      return true;
    }
    if (step.after != ProxyAfter::kClose) held.push_back(std::move(ep));
    return true;
  }

  // Reads one request head and checks it against the step.
  bool ReadRequest(const ProxyStep& step, const std::string& where, Endpoint& ep) {
    std::string request;
    const auto deadline = io_.Deadline();
    for (std::size_t searched = 0; request.find("\r\n\r\n", searched) == std::string::npos;) {
      // Only the bytes that came since the last search, and the three before them, are searched.
      searched = request.size() < 3 ? 0 : request.size() - 3;
      char buffer[65536];
      size_t got = 0;
      if (Io io = io_.ReadSome(ep, buffer, sizeof buffer, &got, deadline); io != Io::kOk) {
        Fail(where + "no request (" + detail::Describe(io) + ")");
        return false;
      }
      request.append(buffer, got);
    }
    const bool matches = request.compare(0, step.expect.size(), step.expect) == 0;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request.size() > 4096 ? request.substr(0, 4096) : request);
    }
    if (!matches) {
      Fail(where + "expected a request starting \"" + step.expect + "\", got \"" + request + "\"");
      io_.WriteAll(ep, "HTTP/1.1 599 unexpected\r\nContent-Length: 0\r\n\r\n");
      return false;
    }
    return true;
  }

  std::vector<ProxyStep> script_;
  std::chrono::milliseconds timeout_;
  detail::PeerIo io_;
  detail::UniqueFd listener_;
  uint16_t port_ = 0;
  std::condition_variable done_;
  std::thread thread_;
};

ScriptedHttpProxy::ScriptedHttpProxy(std::vector<ProxyStep> script,
                                     std::chrono::milliseconds timeout, bool ipv6)
    : impl_(std::make_unique<Impl>(std::move(script), timeout, ipv6)) {}
ScriptedHttpProxy::~ScriptedHttpProxy() = default;

uint16_t ScriptedHttpProxy::port() const { return impl_->port(); }

std::vector<std::string> ScriptedHttpProxy::Requests() {
  return impl_->Read([this] { return impl_->requests_; }, false);
}

bool ScriptedHttpProxy::Completed() {
  return impl_->Read([this] { return impl_->finished_ && impl_->failure_.empty(); }, true);
}

std::string ScriptedHttpProxy::Failure() {
  return impl_->Read([this] { return impl_->failure_; }, true);
}

std::string CountedAnswer(const std::string& body, const std::string& more) {
  return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + more +
         "\r\n" + body;
}

std::string ChunkedAnswer(const std::vector<std::string>& pieces) {
  std::string answer = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (const std::string& piece : pieces) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
    answer += size + piece + "\r\n";
  }
  return answer + "0\r\n\r\n";
}

}  // namespace velkor::test
