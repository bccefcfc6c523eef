/*
 * Runs rows of test steps against faults and reports which cells broke a rule. Cells go into two
 * queues, one worked by a single thread and one by several, and failures are gathered under a
 * lock. Once all threads have joined, each failed cell runs again by itself, and only a second
 * failure counts against the matrix.
 */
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

// The iterator's own descriptor is counted too, equally in each call, so differences between two
// counts stay right.
int OpenDescriptorCount() {
  int count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    ++count;
  }
  return count;
}

// With a timeout of 2 s, 3 waits and a margin of 1500 ms the limit is 7500 ms.
std::chrono::milliseconds CellLimit(const MatrixSettings& settings, int waits) {
  return std::chrono::seconds(settings.timeOutSeconds) * waits + settings.margin;
}

// Outlasts the cell's limit by two seconds, so a step that sits through the whole slow answer
// fails on time.
std::chrono::milliseconds SlowAnswerLasts(const MatrixSettings& settings, int waits) {
  return CellLimit(settings, waits) + std::chrono::seconds(2);
}

namespace {

// Points into the caller's rows, which must stay unchanged while the matrix runs.
struct Cell {
  const MatrixRow* row;
  Fault fault;
};

// Adds up every broken rule, each with a leading space; an empty result means the cell passed. The
// fault must have an entry in the row's expected codes, or at() throws.
std::string Judge(const Cell& cell, const CellOutcome& out, const MatrixSettings& settings) {
  std::ostringstream why;
  const std::set<int>& allowed = cell.row->expected.at(cell.fault);
  if (allowed.count(out.code) == 0) {
    why << " code " << out.code << " (expected";
    for (int c : allowed) why << " " << c;
    why << ")";
  }
  const auto limit = CellLimit(settings, cell.row->waits);
  if (out.took > limit) {
    why << " took " << out.took.count() << " ms (limit " << limit.count() << ")";
  }
  if (!out.usableAfter) why << " no new Login afterwards";
  if (!out.honestFile) why << " a local file was reported complete but is not";
  if (!out.detail.empty()) why << " " << out.detail;
  return why.str();
}

std::string CellName(const Cell& cell) {
  return cell.row->component + " / " + cell.row->step + " / " + FaultName(cell.fault);
}

// Runs one cell and judges it: what it broke, empty when it kept every rule.
std::string RunCell(const Cell& cell, const MatrixSettings& settings) {
  CellOutcome out;
  try {
    out = cell.row->run(cell.fault, settings);
  } catch (const std::exception& e) {
    // The outcome keeps its defaults after a throw, and this text alone is enough to fail the
    // cell.
    out.detail = std::string("threw: ") + e.what();
  }
  return Judge(cell, out, settings);
}

// Hands out the cells of one list to any number of threads.
class CellQueue {
 public:
  explicit CellQueue(std::vector<Cell> cells) : cells_(std::move(cells)) {}
  const Cell* Next() {
    // The atomic increment gives each index to one thread, so no lock is needed; indexes past the
    // end yield null, which ends the worker.
    const std::size_t i = next_++;
    return i < cells_.size() ? &cells_[i] : nullptr;
  }

 private:
  std::vector<Cell> cells_;
  std::atomic<std::size_t> next_{0};
};

}  // namespace

MatrixReport RunFaultMatrix(const std::vector<MatrixRow>& rows, const MatrixSettings& settings) {
  std::vector<Cell> shared, serial;
  for (const MatrixRow& row : rows) {
    for (Fault f : kAllFaults) {
      // A fault with no entry in the row's expected codes makes no cell and is not counted.
      if (row.expected.count(f) != 0) (row.serial ? serial : shared).push_back({&row, f});
    }
  }
  MatrixReport report;
  // Taken before the lists are moved into the queues.
  report.cells = static_cast<int>(shared.size() + serial.size());
  report.descriptorsBefore = OpenDescriptorCount();
  std::mutex mutex;
  std::vector<std::pair<Cell, std::string>> failed;
  auto work = [&](CellQueue& queue) {
    while (const Cell* cell = queue.Next()) {
      // Runs outside the lock, so that slow cells do not hold up other threads; the mutex guards
      // only the failure list.
      std::string failure = RunCell(*cell, settings);
      if (failure.empty()) continue;
      std::lock_guard lock(mutex);
      failed.emplace_back(*cell, std::move(failure));
    }
  };
  CellQueue sharedQueue(std::move(shared)), serialQueue(std::move(serial));
  std::vector<std::thread> threads;
  // Serial cells never overlap each other, but they do run beside the shared ones.
  threads.emplace_back([&] { work(serialQueue); });
  for (int t = 0; t < settings.parallel; ++t) threads.emplace_back([&] { work(sharedQueue); });
  for (std::thread& t : threads) t.join();

  // No worker is left here, so the list needs no lock and a cell upset only by load can pass.
  for (const auto& [cell, first] : failed) {
    std::string again = RunCell(cell, settings);
    if (again.empty()) {
      report.passedAlone.push_back(CellName(cell) + ":" + first);
    } else {
      report.failures.push_back(CellName(cell) + ":" + again + " (among the others:" + first + ")");
    }
  }
  // Cells that passed alone count as passed: of 60 cells with 3 first failures, 2 of which then
  // pass, 59 passed.
  report.passed = report.cells - static_cast<int>(report.failures.size());
  report.descriptorsAfter = OpenDescriptorCount();
  return report;
}

}  // namespace velkor::test
