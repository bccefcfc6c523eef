// The fault matrix: every step of every component's sequences against a peer that stays silent,
// closes, resets, sends garbage, sends a 1 MiB line or trickles byte by byte. Each cell must end
// within TimeOut (plus a margin) with its step's code, leave no descriptor behind, report no
// incomplete file as complete, and leave the component able to log in again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>

#include "support/fault_matrix.h"
#include "support/test_pki.h"
#include "unit/fault_matrix_rows.h"

namespace velkor::test {
namespace {

TEST(FaultMatrix, EveryStepSurvivesEveryFault) {
  setenv("SSL_CERT_FILE", GetTestPki().caFile.c_str(), 1);
  std::vector<MatrixRow> table;
  for (auto rows : {DirirMatrixRows}) {
    std::vector<MatrixRow> more = rows();
    table.insert(table.end(), more.begin(), more.end());
  }
  const MatrixSettings settings{.timeOutSeconds = 1};
  // The margin covers the normal steps before the faulty one (a TLS handshake under the
  // sanitizers on a busy machine) and the teardown after it.
  // A first pass over one row opens what the process keeps for good (the TLS library's files),
  // so that the count around the full run sees only what the cells leave behind.
  auto secure = std::find_if(table.begin(), table.end(), [](const MatrixRow& row) {
    return row.step == "AUTH TLS download: final reply";
  });
  ASSERT_NE(secure, table.end());
  RunFaultMatrix({*secure}, settings, 1, std::chrono::seconds(10));

  const MatrixReport report = RunFaultMatrix(table, settings, 8, std::chrono::milliseconds(3000));
  std::cout << "fault matrix: " << report.cells << " cells over " << table.size() << " steps, "
            << report.failures.size() << " failed\n";
  for (const std::string& failure : report.failures) ADD_FAILURE() << failure;
  EXPECT_EQ(report.descriptorsAfter, report.descriptorsBefore) << "descriptors left behind";
}

}  // namespace
}  // namespace velkor::test
