// Prints the fault walk as a table, with its totals: `make faults`.

#include <cstdio>
#include <map>

#include "tests/fault_walk.h"

// WalkFaults does all the running and judging before the first line is printed. The exit status is
// 1 as soon as one violation is found, so a make rule that runs this fails with it.
int main() {
  FaultWalk walk = WalkFaults();
  std::printf("Fault walk over a clean run of %d file service calls\n\n", walk.cleanCalls);
  std::printf("%4s  %-6s %-12s %-22s %-36s %s\n", "call", "service", "file", "fault",
              "reaction required", "outcome");
  std::map<std::string, int> outcomes;
  int violations = 0;
  for (const FaultRun& run : walk.runs) {
    std::printf("%4d  %-6s %-12s %-22s %-36s %s\n", run.call, ServiceName(run.service),
                run.file.c_str(), run.kind.c_str(), run.reaction.c_str(),
                run.violations.empty() ? "ok" : "VIOLATION");
    for (const std::string& violation : run.violations) {
      std::printf("      ! %s\n", violation.c_str());
    }
    ++outcomes[run.outcome];
    // Adds broken rules, not runs: a run with two violations adds 2 but shows VIOLATION once.
    violations += static_cast<int>(run.violations.size());
  }
  std::printf("\nruns: %zu\n", walk.runs.size());
  for (const auto& [outcome, count] : outcomes) {
    std::printf("  %-36s %d\n", outcome.c_str(), count);
  }
  std::printf("violations: %d\n", violations);
  return violations == 0 ? 0 : 1;
}
