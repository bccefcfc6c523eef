// The fault matrix: every step of every component's sequences against a peer that stays silent,
// closes, resets, sends garbage, sends a 1 MiB line or trickles byte by byte. Each cell must end
// within TimeOut (plus a margin) with its step's code, leave no descriptor behind, report no
// incomplete file as complete, and leave the component able to log in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <iostream>

#include "support/fault_matrix.h"
#include "support/temp_folder.h"
#include "support/test_pki.h"
#include "unit/fault_matrix_rows.h"

namespace velkor::test {
namespace {

TEST(FaultMatrix, EveryStepSurvivesEveryFault) {
  setenv("SSL_CERT_FILE", GetTestPki().caFile.c_str(), 1);
  // The run's own temp folder, set before any cell starts: the proxy's probe file lies there, away
  // from other test processes, and no thread changes the environment while cells run.
  OwnTempFolder temp("velkor-matrix-run");
  ASSERT_TRUE(temp.made());
  std::vector<MatrixRow> table;
  for (auto rows : {DirirMatrixRows, ProxyMatrixRows, SiteToSiteMatrixRows}) {
    std::vector<MatrixRow> more = rows();
    table.insert(table.end(), more.begin(), more.end());
  }
  const MatrixSettings settings;
  // A first pass over one row opens what the process keeps for good (the TLS library's files),
  // so that the count around the full run sees only what the cells leave behind.
  auto secure = std::find_if(table.begin(), table.end(), [](const MatrixRow& row) {
    return row.step == "AUTH TLS download: final reply";
  });
  ASSERT_NE(secure, table.end());
  RunFaultMatrix({*secure}, settings);

  const auto start = std::chrono::steady_clock::now();
  const MatrixReport report = RunFaultMatrix(table, settings);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::steady_clock::now() - start);
  std::cout << "fault matrix: " << report.cells << " cells over " << table.size() << " steps, "
            << report.passed << " passed, " << report.failures.size() << " failed ("
            << took.count() << " s, TimeOut " << settings.timeOutSeconds << " s, "
            << settings.parallel << " at once)\n";
  for (const std::string& cell : report.passedAlone) {
    std::cout << "  passed when run again alone: " << cell << "\n";
  }
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.descriptorsAfter, report.descriptorsBefore) << "descriptors left behind";
}

}  // namespace
}  // namespace velkor::test
