#include "tests/image_fault_walk.h"

#include <set>

#include "tests/console_texts.h"
#include "tests/image_run_checks.h"

namespace {

constexpr uint32_t kKeys = 8;  // three needed, the rest for prompts again

struct CleanRun {
  Bytes image;
  std::string output;
};

std::string OutcomeOf(const ImageRunOutcome& outcome, const CleanRun& clean) {
  if (outcome.refused >= 0) {
    return "refused at start";
  }
  if (outcome.patched) {
    return outcome.output == clean.output ? "patched" : "patched after a prompt again";
  }
  return EndsWith(outcome.output, kFailure) ? "failure message" : "stopped at a prompt";
}

ImageFaultRun RunWithFault(const Bytes& made, const CleanRun& clean, uint32_t number,
                           const MemoryRequest& request, uint32_t cut) {
  Bytes image = made;
  ImageRunOutcome outcome =
      RunOverImage(&image, static_cast<uint32_t>(made.size()), kKeys, {number, cut});
  ImageFaultRun run{number, request, "", OutcomeOf(outcome, clean), outcome.violations};
  if (cut == 0) {
    run.fault = "fails";
    if (!outcome.requestFailed) {
      run.violations.push_back("the request faulted was not made");
    }
    return run;
  }
  run.fault = "moves " + std::to_string(cut) + " of " + std::to_string(request.count);
  if (outcome.output != clean.output) {
    run.violations.push_back("the output differs from the clean run's");
  }
  if (image != clean.image) {
    run.violations.push_back("the image differs from the clean run's");
  }
  return run;
}

}  // namespace

ImageFaultWalk WalkImageFaults() {
  const Bytes& made = StandardImageRunDiskette();
  ImageFaultWalk walk;
  CleanRun clean{made, ""};
  ImageRunOutcome outcome =
      RunOverImage(&clean.image, static_cast<uint32_t>(made.size()), kKeys, {0, 0});
  clean.output = outcome.output;
  walk.cleanRequests = MemoryRequests();
  walk.cleanViolations = outcome.violations;
  if (!outcome.patched) {
    walk.cleanViolations.push_back("the clean run did not patch");
  }
  for (uint32_t number = 1; number <= walk.cleanRequests.size(); ++number) {
    const MemoryRequest& request = walk.cleanRequests[number - 1];
    walk.runs.push_back(RunWithFault(made, clean, number, request, 0));
    if (request.kind == kMemoryRead || request.kind == kMemoryWrite) {
      std::set<uint32_t> cuts = {1, request.count / 2};
      for (uint32_t cut : cuts) {
        if (cut > 0 && cut < request.count) {
          walk.runs.push_back(RunWithFault(made, clean, number, request, cut));
        }
      }
    }
  }
  return walk;
}
