// A host's listener on a component's events, for the tests: every TransferProgress and ItemDone
// it hears (through the public EventSink helper), and what it answers to each report.
//
//   EventListener heard(ftp.get());
//   heard.onReport = [](int n, const EventListener::Progress& p) { return n == 2; };  // cancel
//   ftp->DownloadFile(remote, local, &rc);
//   EXPECT_EQ(heard.TransferProblem("/f", 0, 3000, 3000), "");
#pragma once

#include <velkorftp/velkorftp.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velkor::test {

class EventListener {
 public:
  struct Progress {
    std::string path;
    int64_t done = 0;
    int64_t total = 0;
  };
  struct Item {
    std::string path;
    int result = 0;
    bool operator==(const Item&) const = default;
  };

  explicit EventListener(IUnknown* component);
  EventListener(const EventListener&) = delete;
  EventListener& operator=(const EventListener&) = delete;

  // Called with each report (numbered from 1, counted over the listener's life) after it is
  // recorded; true cancels the transfer. Unset: nothing is cancelled.
  std::function<bool(int number, const Progress& report)> onReport;
  std::function<void()> onItem;  // called after each ItemDone is recorded
  std::vector<Progress> progress;
  std::vector<Item> items;

  HRESULT connectResult() const { return connectResult_; }
  HRESULT Disconnect() { return connection_.Disconnect(); }

  // "" when the reports are one transfer of `path`: the first at `firstDone`, the counts never
  // falling, the last at `lastDone`, every one with `total`; else what is wrong.
  std::string TransferProblem(const std::string& path, int64_t firstDone, int64_t lastDone,
                              int64_t total) const;

 private:
  ComPtr<EventSink> sink_;
  EventConnection connection_;
  HRESULT connectResult_ = E_FAIL;
};

}  // namespace velkor::test
