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
  int timeOutSeconds = 1;  // the component's TimeOut in every cell
};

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
};

// The same codes for every fault.
std::map<Fault, std::set<int>> Always(std::initializer_list<int> codes);

struct MatrixReport {
  int cells = 0;
  std::vector<std::string> failures;  // one line per cell that broke a rule
  int descriptorsBefore = 0, descriptorsAfter = 0;
};

// Runs every cell of `rows` on up to `parallel` threads; counts /proc/self/fd around the run.
MatrixReport RunFaultMatrix(const std::vector<MatrixRow>& rows, const MatrixSettings& settings,
                            int parallel, std::chrono::milliseconds margin);

int OpenDescriptorCount();

}  // namespace velkor::test
