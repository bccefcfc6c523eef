#include "support/fault_matrix.h"

#include <atomic>
#include <filesystem>
#include <mutex>
#include <sstream>
#include <thread>

namespace velkor::test {

const char* FaultName(Fault fault) {
  switch (fault) {
    case Fault::kSilent: return "silent";
    case Fault::kClose: return "closes";
    case Fault::kReset: return "resets";
    case Fault::kGarbage: return "garbage";
    case Fault::kHugeLine: return "1 MiB line";
    case Fault::kSlow: return "slow bytes";
  }
  return "?";
}

std::map<Fault, std::set<int>> Always(std::initializer_list<int> codes) {
  std::map<Fault, std::set<int>> all;
  for (Fault f : kAllFaults) all[f] = std::set<int>(codes);
  return all;
}

int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

namespace {

struct Cell {
  const MatrixRow* row;
  Fault fault;
};

std::string Judge(const Cell& cell, const CellOutcome& out, const MatrixSettings& settings,
                  std::chrono::milliseconds margin) {
  std::ostringstream why;
  const std::set<int>& allowed = cell.row->expected.at(cell.fault);
  if (allowed.count(out.code) == 0) {
    why << " code " << out.code << " (expected";
    for (int c : allowed) why << " " << c;
    why << ")";
  }
  const auto limit = std::chrono::seconds(settings.timeOutSeconds) * cell.row->waits + margin;
  if (out.took > limit) why << " took " << out.took.count() << " ms (limit " << limit.count() << ")";
  if (!out.usableAfter) why << " no new Login afterwards";
  if (!out.honestFile) why << " a local file was reported complete but is not";
  if (!out.detail.empty()) why << " " << out.detail;
  if (why.str().empty()) return {};
  return cell.row->component + " / " + cell.row->step + " / " + FaultName(cell.fault) + ":" +
         why.str();
}

}  // namespace

MatrixReport RunFaultMatrix(const std::vector<MatrixRow>& rows, const MatrixSettings& settings,
                            int parallel, std::chrono::milliseconds margin) {
  std::vector<Cell> cells;
  for (const MatrixRow& row : rows) {
    for (Fault f : kAllFaults) {
      if (row.expected.count(f) != 0) cells.push_back({&row, f});
    }
  }
  MatrixReport report;
  report.cells = static_cast<int>(cells.size());
  report.descriptorsBefore = OpenDescriptorCount();
  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  auto worker = [&] {
    for (std::size_t i; (i = next++) < cells.size();) {
      const Cell& cell = cells[i];
      CellOutcome out;
      try {
        out = cell.row->run(cell.fault, settings);
      } catch (const std::exception& e) {
        out.detail = std::string("threw: ") + e.what();
      }
      std::string failure = Judge(cell, out, settings, margin);
      if (!failure.empty()) {
        std::lock_guard lock(mutex);
        report.failures.push_back(failure);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < parallel; ++t) threads.emplace_back(worker);
  for (std::thread& t : threads) t.join();
  report.descriptorsAfter = OpenDescriptorCount();
  return report;
}

}  // namespace velkor::test
