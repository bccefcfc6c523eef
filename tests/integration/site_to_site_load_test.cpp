// Eight DIRIRSiteToSite instances at once, one per thread, over two vsftpd and two proftpd
// servers in all four pairings: every copy compared byte for byte, no failure, no descriptor
// left behind. bench/load_bench runs the long form.
#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "support/load_run.h"
#include "support/real_servers.h"

namespace velkor::test {
namespace {

TEST(SiteToSiteLoad, EightPairsAtOnceCompareEveryCopy) {
  std::unique_ptr<RealServer> vsftpd[2], proftpd[2];
  try {
    for (auto* kind : {vsftpd, proftpd}) {
      for (int i = 0; i < 2; ++i) {
        kind[i] = RealServer::Start(kind == vsftpd ? ServerKind::kVsftpd : ServerKind::kProftpd);
      }
    }
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const std::vector<SitePair> pairs = {{vsftpd[0].get(), vsftpd[1].get()},
                                       {proftpd[0].get(), vsftpd[0].get()},
                                       {vsftpd[1].get(), proftpd[0].get()},
                                       {proftpd[1].get(), proftpd[0].get()}};
  const LoadOptions options{.threads = 8, .cycles = 3, .fileBytes = 256 * 1024};
  const LoadResult r = RunSiteToSiteLoad(pairs, options);
  std::cout << Describe("site-to-site", options, r) << "\n";
  EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(r.failureTexts);
  EXPECT_EQ(r.cyclesDone, options.threads * options.cycles);
  EXPECT_EQ(r.descriptorsAfter, r.descriptorsBefore);
  if (HasFailure()) {
    std::string logs;
    for (auto* kind : {vsftpd, proftpd}) {
      for (int i = 0; i < 2; ++i) logs += kind[i]->LogTail() + "\n";
    }
    ADD_FAILURE() << logs;
  }
}

}  // namespace
}  // namespace velkor::test
