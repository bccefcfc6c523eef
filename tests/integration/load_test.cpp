// Several DIRIR instances at once, one per thread, against one real vsftpd: every cycle's bytes
// compared, no failure, no descriptor left behind. bench/load_bench runs the long form.
#include <gtest/gtest.h>

#include <exception>
#include <iostream>
#include <memory>
#include <string>

#include "support/load_run.h"
#include "support/real_servers.h"

namespace velkor::test {
namespace {

struct LoadCase {
  const char* name;
  int secureFtp;
};

class ParallelClients : public ::testing::TestWithParam<LoadCase> {};

TEST_P(ParallelClients, CompareEveryByteAndLeaveNoDescriptor) {
  RealServer& server = SharedServer(ServerKind::kVsftpd);
  const LoadOptions options{.threads = 8, .cycles = 5, .secureFtp = GetParam().secureFtp};
  const LoadResult r = RunLoad(server, options);
  std::cout << Describe(options, r) << "\n";
  EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(r.failureTexts) << server.LogTail();
  EXPECT_EQ(r.cyclesDone, options.threads * options.cycles);
  EXPECT_EQ(r.descriptorsAfter, r.descriptorsBefore);
}

INSTANTIATE_TEST_SUITE_P(Load, ParallelClients,
                         ::testing::Values(LoadCase{"vsftpd_plain", 0},
                                           LoadCase{"vsftpd_auth_tls", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velkor::test

namespace velkor::test {
namespace {

// DIRIRProxy instances at once through squid: each Login downloads the thread's own file into
// a new local file; the probe page of every instance goes through the one shared temp folder.
// A squid of its own: squid 5.7 can end on an assertion ("FwdState.cc:300") after the many
// aborted keep-alive fetches of this run, and must not take the other tests' squid with it.
TEST(ThroughSquidLoad, ParallelProxyClientsCompareEveryByte) {
  std::unique_ptr<RealProxy> proxy;
  RealServer* server = nullptr;
  try {
    proxy = RealProxy::Start(ProxyKind::kSquid);
    server = &SharedServer(ServerKind::kVsftpd);
  } catch (const std::exception& e) {
    FAIL() << e.what();
  }
  const LoadOptions options{.threads = 8, .cycles = 3};
  const LoadResult r = RunProxyLoad(*proxy, *server, options);
  std::cout << Describe("squid", options, r) << "\n";
  EXPECT_EQ(r.failures, 0) << ::testing::PrintToString(r.failureTexts) << proxy->LogTail();
  EXPECT_EQ(r.cyclesDone, options.threads * options.cycles);
  EXPECT_EQ(r.descriptorsAfter, r.descriptorsBefore);
}

}  // namespace
}  // namespace velkor::test
