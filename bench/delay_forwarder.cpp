/*
 * Accepts TCP connections on registered addresses and relays their bytes to a target, holding each
 * piece back until its due time. One background thread does all the relaying in a ppoll loop: it
 * reads a side, queues what it got with a due time, and writes it to the other side once that time
 * has come. Callers' threads register listeners under a mutex, set the delays and collect the
 * counts through atomics, and an eventfd wakes the loop for a new listener or for shutdown.
 * Connections belong to the thread alone, so they need no lock.
 */
#include "delay_forwarder.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The most one recv takes; what it returns becomes one chunk with a single due time.
constexpr std::size_t kChunkBytes = 64 * 1024;
// Bytes held per direction before the forwarder stops reading that side: the sender then waits
// as it would for a full network path, and memory stays bounded.
constexpr std::size_t kQueueLimit = 4 * 1024 * 1024;
constexpr int kBacklog = 64;

// Takes numeric IPv4 addresses only; a host name is not resolved but throws.
sockaddr_in Address(const std::string& host, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (::inet_pton(AF_INET, host.c_str(), &a.sin_addr) != 1) {
    throw std::runtime_error("not an IPv4 address: " + host);
  }
  return a;
}

// Leaves -1 behind, so a second call on the same variable does nothing and cannot close a
// descriptor number that has since been reused.
void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// A close that the other side sees as a reset.
void ResetFd(int& fd) {
  if (fd < 0) return;
  // Linger on with a zero timeout makes close drop unsent data and send a RST instead of a FIN.
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
  CloseFd(fd);
}

// One item of a flow. The end of a stream and a reset are chunks without bytes, so they get the
// same delay as data and cannot overtake data queued before them.
struct Chunk {
  enum Kind { kData, kEnd, kReset };
  Clock::time_point due;
  Kind kind = kData;
  std::string bytes;
};

// One direction of one connection: what was read from one side, waiting to be written to the
// other.
struct Flow {
  std::deque<Chunk> queue;
  std::size_t queued = 0;       // data bytes in the queue
  std::size_t headWritten = 0;  // of the head chunk
  bool readEnded = false;       // no more reads from the source side
  bool delivered = false;       // the end has been written (shutdown) to the other side
  // While set, the flow's due times are ignored and only POLLOUT on the destination clears it.
  bool blocked = false;         // the last write would have blocked
};

// One client connection and its partner to the server. It passes through three states: server < 0
// (waiting for connectAt), server open but not connected (connect in progress), and connected.
struct Link {
  int client = -1;
  int server = -1;
  bool connected = false;  // to the server
  Clock::time_point connectAt;
  sockaddr_in target{};
  bool control = false;
  // Whether the latest bytes read on a control link came from the server; the next client bytes
  // then count as a wait.
  bool lastFromServer = false;
  // Only a mark: Run removes the link at its next pass, so pointers to it stay valid while events
  // are being handled.
  bool dead = false;
  Flow up;    // client -> server
  Flow down;  // server -> client
};

struct Listener {
  int fd = -1;
  sockaddr_in target{};
  bool control = false;
};

}  // namespace

class DelayForwarder::Impl {
 public:
  Impl() {
    // Must exist before the thread starts, as the loop polls it from its first pass.
    wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake_ < 0) throw std::runtime_error("eventfd failed");
    thread_ = std::thread([this] { Run(); });
  }

  ~Impl() {
    // The flag is set before the wake-up, so the woken loop sees it. Descriptors are closed only
    // after the join, when nothing polls them any more.
    stop_ = true;
    Wake();
    thread_.join();
    for (Link& link : links_) {
      CloseFd(link.client);
      CloseFd(link.server);
    }
    std::lock_guard lock(mutex_);
    for (Listener& l : listeners_) CloseFd(l.fd);
    CloseFd(wake_);
  }

  // Runs on the caller's thread up to a listening socket, then hands it to the loop. Clients can
  // connect as soon as this returns, as the kernel queues them until the loop accepts.
  uint16_t Listen(const std::string& host, uint16_t port, const std::string& targetHost,
                  uint16_t targetPort, bool control) {
    Listener l;
    l.target = Address(targetHost, targetPort);
    l.control = control;
    l.fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    ::setsockopt(l.fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local = Address(host, port);
    socklen_t size = sizeof local;
    if (l.fd < 0 || ::bind(l.fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(l.fd, kBacklog) != 0 ||
        ::getsockname(l.fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) {
      // Saved before CloseFd, whose close call may change errno.
      const std::string why = std::strerror(errno);
      CloseFd(l.fd);
      throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port) + ": " +
                               why);
    }
    {
      std::lock_guard lock(mutex_);
      listeners_.push_back(l);
      listenersChanged_ = true;
    }
    Wake();
    // getsockname has filled in the real port, which matters when 0 was asked for.
    return ntohs(local.sin_port);
  }

  // Needs no wake-up: due times are fixed when a chunk is read or a connection accepted, so what
  // is already waiting keeps its old time.
  void SetOneWayDelay(std::chrono::microseconds delay) { delayMicros_ = delay.count(); }
  void SetDataConnectDelay(std::chrono::microseconds extra) { dataConnectMicros_ = extra.count(); }

  // Each exchange reads and zeroes in one step, so no increment is lost between two calls; the
  // four counters are not taken at one common instant.
  WireCounts TakeCounts() {
    WireCounts c;
    c.controlConnections = controlConnections_.exchange(0);
    c.commands = commands_.exchange(0);
    c.waits = waits_.exchange(0);
    c.dataConnections = dataConnections_.exchange(0);
    return c;
  }

 private:
  // Several wake-ups before the loop reads the eventfd add up in its counter and are cleared by
  // one read.
  void Wake() {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
  }

  Clock::duration Delay() const { return std::chrono::microseconds(delayMicros_.load()); }

  void Run() {
    std::vector<Listener> listeners;
    while (!stop_) {
      {
        std::lock_guard lock(mutex_);
        if (listenersChanged_) {
          // A copy, so the mutex is not held during ppoll and Listen never has to wait for network
          // events.
          listeners = listeners_;
          listenersChanged_ = false;
        }
      }
      const Clock::time_point now = Clock::now();
      for (Link& link : links_) Advance(link, now);
      links_.remove_if([](const Link& link) { return link.dead; });

      // What to wait for: the wake-up, every listener, every side that can be read or that a
      // blocked write waits on, and the next due chunk or connect.
      std::vector<pollfd> fds;
      // Runs parallel to fds, index by index. The raw pointers hold because links_ is a list:
      // Accept may append to it while this round's events are handled.
      std::vector<std::pair<Link*, bool>> owners;  // link, is-server-side; null for listeners
      fds.push_back({wake_, POLLIN, 0});
      owners.push_back({nullptr, false});
      for (const Listener& l : listeners) {
        fds.push_back({l.fd, POLLIN, 0});
        owners.push_back({nullptr, false});
      }
      std::optional<Clock::time_point> next;
      auto soonest = [&next](Clock::time_point t) {
        if (!next || t < *next) next = t;
      };
      for (Link& link : links_) {
        short clientEvents = 0, serverEvents = 0;
        // The limit is tested before a read, so a queue can pass it by just under one chunk: at 4
        // MiB - 1 byte, another 64 KiB may still come in.
        if (!link.up.readEnded && link.up.queued < kQueueLimit) clientEvents |= POLLIN;
        if (link.down.blocked) clientEvents |= POLLOUT;
        if (link.server < 0) {
          soonest(link.connectAt);
        } else if (!link.connected) {
          serverEvents |= POLLOUT;
        } else {
          if (!link.down.readEnded && link.down.queued < kQueueLimit) serverEvents |= POLLIN;
          if (link.up.blocked) serverEvents |= POLLOUT;
        }
        // An unconnected link's chunks are left out: one already due could not be sent, and its
        // past due time would make ppoll return at once, over and over.
        if (!link.up.queue.empty() && !link.up.blocked && link.connected) {
          soonest(link.up.queue.front().due);
        }
        if (!link.down.queue.empty() && !link.down.blocked) soonest(link.down.queue.front().due);
        // A side with nothing to wait for is left out: an ended stream would report POLLHUP
        // again and again.
        fds.push_back({clientEvents ? link.client : -1, clientEvents, 0});
        owners.push_back({&link, false});
        fds.push_back({serverEvents ? link.server : -1, serverEvents, 0});
        owners.push_back({&link, true});
      }
      timespec wait{};
      timespec* timeout = nullptr;
      if (next) {
        // A due time already past gives zero, as ppoll rejects a negative timeout. With nothing
        // due, the timeout stays null and ppoll waits for an event alone.
        const auto left = std::max(Clock::duration::zero(), *next - Clock::now());
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
        // Nanoseconds keep short delays exact: 1.5 s left is 1,500,000,000 ns, split into 1 s and
        // 500,000,000 ns.
        wait.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
        wait.tv_nsec = static_cast<long>(ns % 1'000'000'000);
        timeout = &wait;
      }
      const int ready = ::ppoll(fds.data(), fds.size(), timeout, nullptr);
      if (ready < 0 && errno != EINTR) return;
      // After a timeout or a signal there are no events to handle; the next pass delivers what has
      // become due.
      if (ready <= 0) continue;
      if (fds[0].revents != 0) {
        uint64_t count = 0;
        [[maybe_unused]] ssize_t n = ::read(wake_, &count, sizeof count);
      }
      for (std::size_t i = 1; i <= listeners.size(); ++i) {
        if (fds[i].revents & POLLIN) Accept(listeners[i - 1]);
      }
      for (std::size_t i = 1 + listeners.size(); i < fds.size(); ++i) {
        auto [link, serverSide] = owners[i];
        if (fds[i].revents == 0 || link->dead) continue;
        // Any event on a connecting socket means the attempt has finished, well or badly.
        if (serverSide && !link->connected) {
          FinishConnect(*link);
          continue;
        }
        // A writable server side unblocks the upward flow, a writable client side the downward
        // one.
        if (fds[i].revents & POLLOUT) (serverSide ? link->up : link->down).blocked = false;
        // ppoll reports POLLHUP and POLLERR unasked; the recv in ReadSide turns them into an end
        // or a reset.
        if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) {
          ReadSide(*link, serverSide);
        }
      }
    }
  }

  void Accept(const Listener& l) {
    // Takes every waiting connection until accept4 fails, as it does with EAGAIN on an empty
    // backlog.
    for (;;) {
      const int fd = ::accept4(l.fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      const int on = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      Link& link = links_.emplace_back();
      link.client = fd;
      link.target = l.target;
      link.control = l.control;
      // The server hears of the connection when a SYN would have reached it.
      link.connectAt = Clock::now() + Delay();
      // With a 10 ms delay and 5 ms extra, a data connection starts towards the server 15 ms after
      // it was accepted.
      if (!l.control) link.connectAt += std::chrono::microseconds(dataConnectMicros_.load());
      (l.control ? controlConnections_ : dataConnections_)++;
    }
  }

  // Only starts the attempt. Even if connect succeeds at once, the link counts as connected only
  // when POLLOUT leads to FinishConnect.
  void StartConnect(Link& link) {
    link.server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int on = 1;
    if (link.server >= 0) ::setsockopt(link.server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (link.server < 0 || (::connect(link.server, reinterpret_cast<const sockaddr*>(&link.target),
                                      sizeof link.target) != 0 &&
                            errno != EINPROGRESS)) {
      Kill(link);
    }
  }

  void FinishConnect(Link& link) {
    int error = 0;
    socklen_t size = sizeof error;
    // SO_ERROR holds the outcome of a non-blocking connect; 0 means it succeeded.
    if (::getsockopt(link.server, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      Kill(link);
      return;
    }
    link.connected = true;
  }

  // Both sides go, the client's with a reset: what a refused or broken path looks like.
  void Kill(Link& link) {
    ResetFd(link.client);
    ResetFd(link.server);
    link.dead = true;
  }

  // Does one recv per event, so a busy connection cannot keep the others from their turn.
  void ReadSide(Link& link, bool serverSide) {
    Flow& flow = serverSide ? link.down : link.up;
    const int fd = serverSide ? link.server : link.client;
    // A side polled only for POLLOUT can still report a hang-up after its end was queued; this
    // keeps a second end out of the queue.
    if (flow.readEnded) return;
    Chunk chunk;
    chunk.bytes.resize(kChunkBytes);
    const ssize_t n = ::recv(fd, chunk.bytes.data(), chunk.bytes.size(), 0);
    if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
    chunk.due = Clock::now() + Delay();
    if (n > 0) {
      chunk.bytes.resize(static_cast<std::size_t>(n));
      if (link.control) Count(link, serverSide, chunk.bytes);
      flow.queued += chunk.bytes.size();
    } else {
      chunk.bytes.clear();
      // A recv of 0 is an orderly end; an error other than EAGAIN or EINTR is passed on as a
      // reset.
      chunk.kind = n == 0 ? Chunk::kEnd : Chunk::kReset;
      flow.readEnded = true;
    }
    flow.queue.push_back(std::move(chunk));
  }

  // Counts at reading time, before the delay. After a server reply, one read with three command
  // lines adds 3 commands and 1 wait; further client reads add no wait until the server has sent
  // again. Client bytes ahead of the server's first are no wait.
  void Count(Link& link, bool serverSide, const std::string& bytes) {
    if (serverSide) {
      link.lastFromServer = true;
      return;
    }
    commands_ += static_cast<long>(std::count(bytes.begin(), bytes.end(), '\n'));
    if (link.lastFromServer) ++waits_;
    link.lastFromServer = false;
  }

  // Connects when due, writes what is due in both directions, ends the link when both
  // directions have ended.
  void Advance(Link& link, Clock::time_point now) {
    if (link.dead) return;
    if (link.server < 0 && now >= link.connectAt) StartConnect(link);
    // StartConnect may have killed the link.
    if (link.dead) return;
    if (link.connected) Deliver(link, link.up, link.server, now);
    if (!link.dead) Deliver(link, link.down, link.client, now);
    // One finished direction is not enough: after a half-close the other may still carry data.
    if (!link.dead && link.up.delivered && link.down.delivered) {
      CloseFd(link.client);
      CloseFd(link.server);
      link.dead = true;
    }
  }

  // Sends from the head while it is due, so order holds even when the delay is lowered: a chunk
  // due at 20 ms keeps back a later one due at 7 ms.
  void Deliver(Link& link, Flow& flow, int to, Clock::time_point now) {
    while (!flow.blocked && !flow.queue.empty() && flow.queue.front().due <= now) {
      Chunk& head = flow.queue.front();
      if (head.kind == Chunk::kReset) {
        // Drops whatever is still queued in both directions.
        Kill(link);
        return;
      }
      if (head.kind == Chunk::kEnd) {
        ::shutdown(to, SHUT_WR);
        flow.delivered = true;
        flow.queue.pop_front();
        continue;
      }
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // would end the process.
      const ssize_t n = ::send(to, head.bytes.data() + flow.headWritten,
                               head.bytes.size() - flow.headWritten, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
          flow.blocked = true;
          return;
        }
        Kill(link);
        return;
      }
      flow.headWritten += static_cast<std::size_t>(n);
      if (flow.headWritten < head.bytes.size()) {
        // A short write means the socket buffer is full. If 40,000 of 65,536 bytes went out, the
        // head stays and the next send starts at byte 40,000.
        flow.blocked = true;
        return;
      }
      // Falls by whole chunks, so a partly written head still counts in full against kQueueLimit.
      flow.queued -= head.bytes.size();
      flow.headWritten = 0;
      flow.queue.pop_front();
    }
  }

  int wake_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<long long> delayMicros_{0};
  std::atomic<long long> dataConnectMicros_{0};
  std::atomic<long> controlConnections_{0}, commands_{0}, waits_{0}, dataConnections_{0};
  std::mutex mutex_;
  std::vector<Listener> listeners_;  // guarded by mutex_
  bool listenersChanged_ = false;    // guarded by mutex_
  std::list<Link> links_;            // the thread's own
  std::thread thread_;               // last: starts after everything it uses exists
};

DelayForwarder::DelayForwarder() : impl_(std::make_unique<Impl>()) {}
// Defined here because unique_ptr needs the complete Impl to delete it.
DelayForwarder::~DelayForwarder() = default;

uint16_t DelayForwarder::Listen(const std::string& host, uint16_t port,
                                const std::string& targetHost, uint16_t targetPort, bool control) {
  return impl_->Listen(host, port, targetHost, targetPort, control);
}

void DelayForwarder::SetOneWayDelay(std::chrono::microseconds delay) {
  impl_->SetOneWayDelay(delay);
}

void DelayForwarder::SetDataConnectDelay(std::chrono::microseconds extra) {
  impl_->SetDataConnectDelay(extra);
}

WireCounts DelayForwarder::TakeCounts() { return impl_->TakeCounts(); }

}  // namespace velkor::bench
