// Prints the image fault walk as a table, with its totals: `make faults`.

#include <cstdio>
#include <map>

#include "tests/image_fault_walk.h"

static size_t Report(ImageWalkKind kind) {
  ImageFaultWalk walk = WalkImageFaults(kind);
  std::printf("Image fault walk over a clean %s of %zu requests\n\n", ImageWalkName(kind),
              walk.cleanRequests.size());
  for (const std::string& violation : walk.cleanViolations) {
    std::printf("      ! the clean run: %s\n", violation.c_str());
  }
  std::printf("%7s  %-6s %8s %6s  %-20s %-30s %s\n", "request", "kind", "offset", "count", "fault",
              "outcome", "rules");
  std::map<std::string, int> outcomes;
  size_t violations = walk.cleanViolations.size();
  for (const ImageFaultRun& run : walk.runs) {
    const MemoryRequest& request = run.request;
    bool transfer = request.kind == kMemoryRead || request.kind == kMemoryWrite;
    std::printf("%7u  %-6s %8s %6s  %-20s %-30s %s\n", run.number, MemoryRequestName(request.kind),
                transfer ? std::to_string(request.offset).c_str() : "",
                transfer ? std::to_string(request.count).c_str() : "", run.fault.c_str(),
                run.outcome.c_str(), run.violations.empty() ? "ok" : "VIOLATION");
    for (const std::string& violation : run.violations) {
      std::printf("         ! %s\n", violation.c_str());
    }
    ++outcomes[run.outcome];
    violations += run.violations.size();
  }
  std::printf("\nrequests: %zu\nfaults: %zu\n", walk.cleanRequests.size(), walk.runs.size());
  for (const auto& [outcome, count] : outcomes) {
    std::printf("  %-30s %d\n", outcome.c_str(), count);
  }
  std::printf("violations: %zu\n\n", violations);
  return violations;
}

int main() {
  size_t violations = 0;
  for (ImageWalkKind kind : {kWalkRun, kWalkUndoFileRun, kWalkUndo}) {
    violations += Report(kind);
  }
  return violations == 0 ? 0 : 1;
}
