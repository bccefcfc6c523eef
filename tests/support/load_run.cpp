/*
 * Puts real servers under load from many client instances at once and measures the run. The three
 * public runs differ in the client routine they hand to RunThreads, which starts one thread per
 * client, samples the process's descriptors beside them and joins them all. Clients report only
 * through a shared Tally, whose counters are copied into the LoadResult after the last client has
 * ended. A client that cannot be created or logged in gives up after one failure, while a failed
 * cycle does not stop the cycles after it.
 */
#include "support/load_run.h"

#include <sys/resource.h>
#include <unistd.h>

#include <velkorftp/velkorftp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>

#include "support/dirir_session.h"
#include "support/proxy_client.h"
#include "support/real_servers.h"
#include "support/site_to_site_client.h"
#include "support/test_files.h"
#include "support/test_pki.h"

namespace velkor::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Caps the texts, not the count: 20 failures give a count of 20 and 8 texts.
constexpr std::size_t kFailureTextsKept = 8;
// A peak that lasts less than this interval can fall between two samples.
constexpr auto kDescriptorSampling = std::chrono::milliseconds(10);

// What the threads share: the counters and the first failure texts.
class Tally {
 public:
  // Called from all client threads: the count is atomic, the list of texts needs the lock.
  void Fail(std::string text) {
    ++failures_;
    std::lock_guard<std::mutex> lock(mutex_);
    if (texts_.size() < kFailureTextsKept) texts_.push_back(std::move(text));
  }
  void CycleDone(std::uint64_t bytes) {
    ++cycles_;
    bytes_ += bytes;
  }
  // Reads the counters one after another, so they agree with each other only once the clients have
  // been joined.
  void Into(LoadResult& r) {
    r.cyclesDone = cycles_;
    r.failures = failures_;
    r.bytesCompared = bytes_;
    std::lock_guard<std::mutex> lock(mutex_);
    r.failureTexts = texts_;
  }

 private:
  std::atomic<int> cycles_{0};
  std::atomic<int> failures_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::mutex mutex_;
  std::vector<std::string> texts_;
};

// Folds a failed HRESULT into -1, so callers compare a single number with 0. The type of the
// member pointer picks between this overload and the one with a single text. The Bstr locals keep
// the strings alive until the call has returned.
int Call(IVKFTP& ftp, HRESULT (IVKFTP::*method)(BSTR, BSTR, int*), const std::string& a,
         const std::string& b) {
  Bstr first(Wide(a)), second(Wide(b));
  int rc = -1;
  return ((ftp).*method)(first.get(), second.get(), &rc) == S_OK ? rc : -1;
}

int Call(IVKFTP& ftp, HRESULT (IVKFTP::*method)(BSTR, int*), const std::string& a) {
  Bstr arg(Wide(a));
  int rc = -1;
  return ((ftp).*method)(arg.get(), &rc) == S_OK ? rc : -1;
}

// One client's whole run: its own instance, its own files, used by this thread only.
void RunClient(const RealServer& server, const LoadOptions& options, int index,
               const std::string& folder, Tally& tally) {
  const std::string who = "client " + std::to_string(index);
  ComPtr<IVKFTP> ftp;
  if (CreateInstance(CLSID_DIRIR, IID_IVKFTP, ftp.put_void()) != S_OK || !ftp) {
    tally.Fail(who + ": CreateInstance failed");
    return;
  }
  ftp->put_ClientPort(server.port());
  ftp->put_SecureFTP(options.secureFtp);
  ftp->put_TimeOut(options.timeOutSeconds);
  Bstr host(Wide(server.host())), user(Wide(server.user())), pass(Wide(server.password()));
  // Login's HRESULT is not looked at: a call that fails without writing the code leaves -1 here
  // and counts as a failed login.
  int rc = -1;
  ftp->Login(host.get(), user.get(), pass.get(), &rc);
  if (rc != 0) {
    tally.Fail(who + ": Login " + std::to_string(rc));
    return;
  }
  for (int cycle = 0; cycle < options.cycles; ++cycle) {
    // Process id, client and cycle together keep the names apart on the server, also when two test
    // processes share it.
    const std::string name = "load-" + std::to_string(::getpid()) + "-" + std::to_string(index) +
                             "-" + std::to_string(cycle) + ".bin";
    const std::string up = folder + "/" + name;
    const std::string down = folder + "/down-" + name;
    // Size and pattern change with client and cycle. With 65536 bytes, client 3 in cycle 2 sends
    // 65536 + 14 + 3 = 65553 bytes with pattern number 3002. Two clients can meet at one size
    // (client 7 in cycle 0, client 0 in cycle 1), but then the pattern numbers differ, 7000
    // against 1.
    const std::string content =
        PatternBytes(options.fileBytes + static_cast<std::size_t>(cycle * 7 + index),
                     static_cast<unsigned>(index * 1000 + cycle));
    WriteFileBytes(up, content);
    const std::string step = who + " cycle " + std::to_string(cycle) + ": ";
    // No backslash in the remote argument: the file goes to the current folder by its name.
    if ((rc = Call(*ftp, &IVKFTP::UploadFile, up, "")) != 0) {
      tally.Fail(step + "UploadFile " + std::to_string(rc));
    } else if ((rc = Call(*ftp, &IVKFTP::DownloadFile, "/" + name, down)) != 0) {
      tally.Fail(step + "DownloadFile " + std::to_string(rc));
    } else if (ReadFileBytes(down) != content) {
      tally.Fail(step + "downloaded bytes differ");
    } else if ((rc = Call(*ftp, &IVKFTP::DeleteFile, "/" + name)) != 0) {
      tally.Fail(step + "DeleteFile " + std::to_string(rc));
    } else {
      // Reached when upload, download, comparison and delete all went well. The chain stops at the
      // first step that fails, so a cycle adds either one failure or one finished cycle.
      tally.CycleDone(content.size());
    }
    ::unlink(up.c_str());
    ::unlink(down.c_str());
  }
  ftp->Logout(&rc);
  if (rc != 0) tally.Fail(who + ": Logout " + std::to_string(rc));
}

}  // namespace

// Reading the folder takes a descriptor itself, which is counted too. The counts before and after
// the run both contain it, so their difference is not affected.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/fd")) ++count;
  return count;
}

namespace {

// Runs `client(index, folder, tally)` on `options.threads` threads at once, with a local folder
// of the run's own, and measures the run.
template <class Client>
LoadResult RunThreads(const LoadOptions& options, Client&& client) {
  LoadResult result;
  std::string templ = (fs::temp_directory_path() / "velkorftp-load-XXXXXX").string();
  // mkdtemp replaces the X's in place, so templ holds the real path afterwards. Without a folder
  // no client starts, and the one failure keeps the empty run from looking like a success.
  if (::mkdtemp(templ.data()) == nullptr) {
    result.failures = 1;
    result.failureTexts.push_back("no local folder");
    return result;
  }
  const std::string folder = templ;
  result.descriptorsBefore = OpenDescriptorCount();

  Tally tally;
  std::atomic<bool> running{true};
  // Starts at the count before the run, so the peak is never below it. The sampler is the only
  // writer, so a plain compare and store is enough.
  std::atomic<int> peak{result.descriptorsBefore};
  std::thread sampler([&] {
    while (running) {
      const int now = OpenDescriptorCount();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(kDescriptorSampling);
    }
  });
  const auto start = Clock::now();
  {
    std::vector<std::thread> clients;
    for (int i = 0; i < options.threads; ++i) {
      // The index is copied because the loop goes on changing it. The rest is captured by
      // reference, which holds because all clients are joined before this function returns.
      clients.emplace_back([&client, &folder, &tally, i] { client(i, folder, tally); });
    }
    for (std::thread& t : clients) t.join();
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // The sampler has to end before the last count: its own look into the descriptor folder would
  // otherwise show up in descriptorsAfter. Its join also makes the peak final.
  running = false;
  sampler.join();
  tally.Into(result);
  result.descriptorsPeak = peak;
  result.descriptorsAfter = OpenDescriptorCount();
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux gives this in KiB as the highest value since the process began, so an earlier, larger
  // run in the same process shows here too.
  result.peakRssKiB = usage.ru_maxrss;
  std::error_code ignored;
  // With the error_code overload a failed clean-up does not throw away the result.
  fs::remove_all(folder, ignored);
  return result;
}

// One proxy client's run: its own instance and its own file on the server.
void RunProxyClient(const RealProxy& proxy, const RealServer& server, const LoadOptions& options,
                    int index, const std::string& folder, const std::string& remoteFolder,
                    Tally& tally) {
  const std::string who = "proxy client " + std::to_string(index);
  const std::string name = "p" + std::to_string(index) + ".bin";
  // A folder per client, so that each probe page is a page of its own.
  const std::string own = remoteFolder + "/c" + std::to_string(index);
  std::error_code ignored;
  fs::create_directory(server.root() + "/" + own, ignored);
  const std::string content =
      PatternBytes(options.fileBytes + static_cast<std::size_t>(index), 500u + index);
  // The client's folder is handed to the server's user before the file is placed in it. The file
  // is written once and fetched again in every cycle.
  if (!GiveToServerUser(server, server.root() + "/" + own) ||
      !PlaceOnServer(server, own + "/" + name, content)) {
    tally.Fail(who + ": file not placed on the server");
    return;
  }
  ProxyClient client(proxy.host(), proxy.port());
  if (!client.created()) {
    tally.Fail(who + ": CreateInstance failed");
    return;
  }
  // squid fetches from the URL's port.
  const std::string target = server.host() + ":" + std::to_string(server.port()) + "/" +
                             own + "/" + name;
  for (int cycle = 0; cycle < options.cycles; ++cycle) {
    const std::string step = who + " cycle " + std::to_string(cycle) + ": ";
    // A new name per cycle: bytes left by an earlier cycle cannot pass for this one's download.
    const std::string local = folder + "/" + std::to_string(index) + "-" +
                              std::to_string(cycle) + "-" + name;
    // Logout puts every setting back to its default: each cycle sets them again.
    client.SetText(&IVKFTPProxy::put_ProxyHost, proxy.host());
    client.SetNumber(&IVKFTPProxy::put_ProxyPort, proxy.port());
    client.SetNumber(&IVKFTPProxy::put_TimeOut, options.timeOutSeconds);
    client.SetText(&IVKFTPProxy::put_LocalPath, local);
    // Login itself performs the download into LocalPath, which is why the bytes are compared right
    // after it.
    int rc = client.Login(target, server.user(), server.password());
    if (rc != 0) {
      tally.Fail(step + "Login " + std::to_string(rc));
    } else if (ReadFileBytes(local) != content) {
      tally.Fail(step + "downloaded bytes differ");
    } else {
      tally.CycleDone(content.size());
    }
    // Runs after a failed Login as well, because the same instance goes on into the next cycle.
    if ((rc = client.Logout()) != 0) tally.Fail(step + "Logout " + std::to_string(rc));
    ::unlink(local.c_str());
  }
}

// One site-to-site client's run: its own instance, its own files on both servers. A copy is
// compared only after TransmitFile or Logout read both sites' completion replies, so a 0 from
// either means the copy before was stored whole.
void RunSiteClient(const SitePair& pair, const LoadOptions& options, int index, Tally& tally) {
  const std::string who = "pair " + std::to_string(index) + " (" + pair.first->name() + " to " +
                          pair.second->name() + ")";
  const RealServer& first = *pair.first;
  const RealServer& second = *pair.second;
  SiteToSiteClient client;
  if (!client.created()) {
    tally.Fail(who + ": CreateInstance failed");
    return;
  }
  int rc = client.Login({first.host(), first.port(), first.user(), first.password()},
                        {second.host(), second.port(), second.user(), second.password()});
  if (rc != 0) {
    tally.Fail(who + ": Login " + std::to_string(rc));
    return;
  }
  struct Sent {
    std::string source, copy, content;
  };
  // With three cycles, the first TransmitFile finds nothing pending, the second settles copy 0,
  // the third settles copy 1, and Logout settles copy 2.
  std::optional<Sent> pending;  // sent, its completion not read yet
  auto discard = [&](const Sent& sent) {
    ::unlink((first.root() + "/" + sent.source).c_str());
    ::unlink((second.root() + "/" + sent.copy).c_str());
  };
  // Called once the call after the transfer returned: 0 means both completions were 226.
  auto settle = [&](int after, const std::string& step) {
    // A non-zero code leaves the pending copy neither compared nor counted, since its completion
    // is not known. The caller has already recorded that failure. The files on both sides are
    // removed in either case.
    if (!pending) return;
    if (after == 0 && ReadFileBytes(second.root() + "/" + pending->copy) != pending->content) {
      tally.Fail(step + pending->copy + " differs from its source");
    } else if (after == 0) {
      tally.CycleDone(pending->content.size());
    }
    discard(*pending);
    pending.reset();
  };
  for (int cycle = 0; cycle < options.cycles; ++cycle) {
    const std::string step = who + " cycle " + std::to_string(cycle) + ": ";
    const std::string tag = std::to_string(::getpid()) + "-" + std::to_string(index) + "-" +
                            std::to_string(cycle) + ".bin";
    Sent sent{"s2s-" + tag, "s2s-copy-" + tag,
              PatternBytes(options.fileBytes + static_cast<std::size_t>(cycle * 7 + index),
                           static_cast<unsigned>(7000 + index * 100 + cycle))};
    if (!PlaceOnServer(first, sent.source, sent.content)) {
      tally.Fail(step + "file not placed on the first server");
      // A copy that is still pending stays so and is settled by the next TransmitFile or by
      // Logout.
      continue;
    }
    rc = client.TransmitFile(sent.source, sent.copy);
    if (rc != 0) tally.Fail(step + "TransmitFile " + std::to_string(rc));
    // Must come before pending is set again: this code speaks for the previous copy, not for the
    // one just sent.
    settle(rc, step);
    if (rc == 0) {
      pending = std::move(sent);
    } else {
      discard(sent);
    }
  }
  rc = client.Logout();
  if (rc != 0) tally.Fail(who + ": Logout " + std::to_string(rc));
  settle(rc, who + " after Logout: ");
}

}  // namespace

// Threads are dealt out over the pairs in turn: with 3 pairs, thread 7 takes pair 1. An empty list
// returns a result of zeros, as the remainder by zero would be undefined.
LoadResult RunSiteToSiteLoad(const std::vector<SitePair>& pairs, const LoadOptions& options) {
  if (pairs.empty()) return {};
  return RunThreads(options, [&](int index, const std::string&, Tally& tally) {
    RunSiteClient(pairs[static_cast<std::size_t>(index) % pairs.size()], options, index, tally);
  });
}

// The CA file is put into the environment before any thread starts, since setenv must not run
// beside a getenv in another thread.
LoadResult RunLoad(const RealServer& server, const LoadOptions& options) {
  ::setenv("SSL_CERT_FILE", GetTestPki().caFile.c_str(), 1);
  return RunThreads(options, [&](int index, const std::string& folder, Tally& tally) {
    RunClient(server, options, index, folder, tally);
  });
}

LoadResult RunProxyLoad(const RealProxy& proxy, const RealServer& server,
                        const LoadOptions& options) {
  // The parent of the per-client folders. It has to exist before the threads start, because
  // RunProxyClient makes just the last level of its path.
  const std::string remoteFolder = "proxy-load-" + std::to_string(::getpid());
  const std::string path = server.root() + "/" + remoteFolder;
  std::error_code ignored;
  fs::create_directories(path, ignored);
  if (!GiveToServerUser(server, path)) {
    LoadResult result;
    result.failures = 1;
    result.failureTexts.push_back("no folder " + path + " for the server's user");
    return result;
  }
  LoadResult result = RunThreads(options, [&](int index, const std::string& folder, Tally& tally) {
    RunProxyClient(proxy, server, options, index, folder, remoteFolder, tally);
  });
  // All clients have been joined by now, so no download still needs these files.
  fs::remove_all(path, ignored);
  return result;
}

// Mode 2 is labelled "AUTH TLS", every other value "plain".
std::string Describe(const LoadOptions& options, const LoadResult& r) {
  return Describe(options.secureFtp == 2 ? "AUTH TLS" : "plain", options, r);
}

std::string Describe(const std::string& what, const LoadOptions& options, const LoadResult& r) {
  // A longer line is cut to fit; snprintf still ends it with a zero.
  char line[512];
  std::snprintf(line, sizeof line,
                "%s: %d threads x %d cycles: %d cycles done in %.2f s (%.1f cycles/s), "
                "%d failures, %llu bytes compared, peak RSS %ld KiB, descriptors %d before, "
                "%d peak, %d after",
                what.c_str(), options.threads, options.cycles,
                r.cyclesDone, r.seconds, r.CyclesPerSecond(), r.failures,
                static_cast<unsigned long long>(r.bytesCompared), r.peakRssKiB,
                r.descriptorsBefore, r.descriptorsPeak, r.descriptorsAfter);
  return line;
}

}  // namespace velkor::test
