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

// The diskette as made, given back by an undo with no fault of the undo
// file a run left; a run refused at start leaves none, or one with nothing
// in it.
void CheckUndoneToMade(const Bytes& made, const Bytes& image, bool refused,
                       std::vector<std::string>* violations) {
  if (!UndoFileLeft()) {
    if (!refused) {
      violations->push_back("a run that ran left no undo file");
    }
    return;
  }
  Bytes undone = image;
  ImageRunOutcome undo =
      UndoOverImage(&undone, static_cast<uint32_t>(made.size()), UndoFileOfLastRun(), {0, 0});
  violations->insert(violations->end(), undo.violations.begin(), undo.violations.end());
  if (undo.status != 0 || undone != made) {
    violations->push_back("the undo of its undo file did not give back the diskette as made");
  }
}

ImageFaultRun RunWithFault(const Bytes& made, const CleanRun& clean, uint32_t number,
                           const MemoryRequest& request, uint32_t cut, ImageWalkKind kind) {
  Bytes image = made;
  ImageRunOutcome outcome =
      RunOverImage(&image, static_cast<uint32_t>(made.size()), kKeys, {number, cut});
  ImageFaultRun run{number, request, "", OutcomeOf(outcome, clean), outcome.violations};
  if (kind == kWalkUndoFileRun) {
    CheckUndoneToMade(made, image, outcome.refused >= 0, &run.violations);
  }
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

// The undo of the clean run's undo file, with the fault: a cut transfer
// undoes as the clean undo does; a failure claims no success where the
// diskette is not as made, and the next undo makes it so.
ImageFaultRun UndoWithFault(const Bytes& made, const Bytes& patched, const Bytes& undo,
                            uint32_t number, const MemoryRequest& request, uint32_t cut) {
  Bytes image = patched;
  uint32_t length = static_cast<uint32_t>(made.size());
  ImageRunOutcome outcome = UndoOverImage(&image, length, undo, {number, cut});
  ImageFaultRun run{
      number, request,
      cut == 0 ? "fails" : "moves " + std::to_string(cut) + " of " + std::to_string(request.count),
      "status " + std::to_string(outcome.status), outcome.violations};
  if (cut == 0 && !outcome.requestFailed) {
    run.violations.push_back("the request faulted was not made");
  }
  if ((cut > 0 || outcome.status == 0) && (outcome.status != 0 || image != made)) {
    run.violations.push_back(outcome.status == 0 ? "success with the diskette not as made"
                                                 : "a cut transfer did not undo as the clean undo");
  }
  ImageRunOutcome again = UndoOverImage(&image, length, undo, {0, 0});
  run.violations.insert(run.violations.end(), again.violations.begin(), again.violations.end());
  if (again.status != 0 || image != made) {
    run.violations.push_back("the next undo did not give back the diskette as made");
  }
  return run;
}

// Each request of the clean run, faulted: failed, and a transfer cut to one
// byte and to half.
template <typename Fault>
void FaultEach(ImageFaultWalk* walk, Fault fault) {
  for (uint32_t number = 1; number <= walk->cleanRequests.size(); ++number) {
    const MemoryRequest& request = walk->cleanRequests[number - 1];
    walk->runs.push_back(fault(number, request, 0));
    if (request.kind == kMemoryRead || request.kind == kMemoryWrite) {
      std::set<uint32_t> cuts = {1, request.count / 2};
      for (uint32_t cut : cuts) {
        if (cut > 0 && cut < request.count) {
          walk->runs.push_back(fault(number, request, cut));
        }
      }
    }
  }
}

ImageFaultWalk WalkUndoFaults(const Bytes& made) {
  ImageFaultWalk walk;
  KeepUndoFile(true);
  Bytes patched = made;
  ImageRunOutcome run = RunOverImage(&patched, static_cast<uint32_t>(made.size()), kKeys, {0, 0});
  KeepUndoFile(false);
  Bytes undo = UndoFileOfLastRun();
  walk.cleanViolations = run.violations;
  Bytes image = patched;
  ImageRunOutcome clean = UndoOverImage(&image, static_cast<uint32_t>(made.size()), undo, {0, 0});
  walk.cleanRequests = MemoryRequests();
  walk.cleanViolations.insert(walk.cleanViolations.end(), clean.violations.begin(),
                              clean.violations.end());
  if (!run.patched || clean.status != 0 || image != made) {
    walk.cleanViolations.push_back("the clean run and its undo did not give back the diskette");
  }
  FaultEach(&walk, [&](uint32_t number, const MemoryRequest& request, uint32_t cut) {
    return UndoWithFault(made, patched, undo, number, request, cut);
  });
  return walk;
}

}  // namespace

const char* ImageWalkName(ImageWalkKind kind) {
  const char* const names[] = {"run", "--undo-file run", "--undo"};
  return names[kind];
}

ImageFaultWalk WalkImageFaults(ImageWalkKind kind) {
  if (kind == kWalkUndo) {
    return WalkUndoFaults(StandardImageRunDiskette());
  }
  KeepUndoFile(kind == kWalkUndoFileRun);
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
  FaultEach(&walk, [&](uint32_t number, const MemoryRequest& request, uint32_t cut) {
    return RunWithFault(made, clean, number, request, cut, kind);
  });
  KeepUndoFile(false);
  return walk;
}
