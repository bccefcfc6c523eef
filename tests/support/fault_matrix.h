// The fault-injection matrix: every step of a component's sequences against every way a peer can
// fail at it. A row is one step of one component; it knows how to run a call with a given fault
// at that step and which result codes that cell may end with. Rows of every component go into
// one table, and RunFaultMatrix runs all cells, many at once.
#pragma once

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace velkor::test {

enum class Fault {
  kSilent,    // reads the request and never answers
  kClose,     // closes the connection cleanly (TLS: close_notify first)
  kReset,     // resets the connection
  kGarbage,   // answers bytes that are not the protocol
  kHugeLine,  // answers one line of 1 MiB
  kSlow,      // answers byte by byte, slowly, for longer than the time-out
};
inline constexpr Fault kAllFaults[] = {Fault::kSilent,  Fault::kClose,    Fault::kReset,
                                       Fault::kGarbage, Fault::kHugeLine, Fault::kSlow};
const char* FaultName(Fault fault);

// What one cell observed.
struct CellOutcome {
  int code = -1;                    // the call's result code
  std::chrono::milliseconds took{};  // how long the faulty call ran
  bool usableAfter = false;          // the same component logged in again afterwards
  bool honestFile = true;            // no local file reported complete when it is not
  std::string detail;                // anything the row wants to report
};

struct MatrixSettings {
  int timeOutSeconds = 2;  // the component's TimeOut in every cell
  // Added to TimeOut x waits for a cell's time limit. The limit only tells a bounded call from a
  // hang: it covers the normal steps before the faulty one and the teardown after it on a busy
  // machine (TLS handshakes under the sanitizers), never how fast a call is.
  std::chrono::milliseconds margin{10000};
  int parallel = 6;  // cells at once (most of a cell is waiting)
};

// The longest a faulty call of `waits` bounded waits may take.
std::chrono::milliseconds CellLimit(const MatrixSettings& settings, int waits);
// How long a slow answer must last so that it outlasts the cell's limit: a wait bounded per
// byte instead of per reply then shows as a cell over time.
std::chrono::milliseconds SlowAnswerLasts(const MatrixSettings& settings, int waits);

struct MatrixRow {
  std::string component;  // "DIRIR", "DIRIRProxy", "DIRIRSiteToSite"
  std::string step;       // "greeting", "USER", "data handshake", ...
  // The codes each fault may end with; a fault missing here has no meaning at this step.
  std::map<Fault, std::set<int>> expected;
  // Runs the call with `fault` at this step and reports what happened.
  std::function<CellOutcome(Fault, const MatrixSettings&)> run;
  // How many bounded waits the fault may cost the call (a reply wait, then the close of a
  // connection that is already going); 1 for nearly every cell.
  int waits = 1;
  // Cells of this row share something process-wide (the proxy's probe file in the temp
  // folder): they run one at a time, on a thread of their own beside the others.
  bool serial = false;
};

// The same codes for every fault.
std::map<Fault, std::set<int>> Always(std::initializer_list<int> codes);

struct MatrixReport {
  int cells = 0;
  int passed = 0;
  std::vector<std::string> failures;  // one line per cell that broke a rule twice
  // Cells that broke a rule among the others and kept every rule when run again alone (a
  // machine too busy for the first run's time limits): what the first run saw.
  std::vector<std::string> passedAlone;
  int descriptorsBefore = 0, descriptorsAfter = 0;
};

// Runs every cell of `rows`, settings.parallel at once (serial rows one at a time beside them);
// a cell that fails is run once more, alone, and fails the run only when it fails again.
// Counts /proc/self/fd around the run.
MatrixReport RunFaultMatrix(const std::vector<MatrixRow>& rows, const MatrixSettings& settings);

int OpenDescriptorCount();

}  // namespace velkor::test
