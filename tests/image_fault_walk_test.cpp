// Every request of a whole run over a diskette image, failed or cut short in
// turn.

#include <gtest/gtest.h>

#include <set>

#include "tests/image_fault_walk.h"
#include "tests/image_run_checks.h"

namespace {

const ImageFaultWalk& TheWalk() {
  static const ImageFaultWalk walk = WalkImageFaults();
  return walk;
}

TEST(ImageFaultWalk, EveryFaultEndsWithinTheRulesAndACutOneAsTheCleanRun) {
  const ImageFaultWalk& walk = TheWalk();
  for (const std::string& violation : walk.cleanViolations) {
    ADD_FAILURE() << "the clean run: " << violation;
  }
  for (const ImageFaultRun& run : walk.runs) {
    for (const std::string& violation : run.violations) {
      ADD_FAILURE() << "request " << run.number << " (" << MemoryRequestName(run.request.kind)
                    << " at " << run.request.offset << ") " << run.fault << ": " << violation;
    }
  }
}

// The walk is only as good as what it reaches: every kind of request, and
// the loops that finish a short read and a short write.
TEST(ImageFaultWalk, ReachesEveryKindOfRequestAndCutsReadsAndWrites) {
  const ImageFaultWalk& walk = TheWalk();
  std::set<uint32_t> faulted;
  std::set<MemoryRequestKind> kinds;
  std::set<MemoryRequestKind> cut;
  for (const ImageFaultRun& run : walk.runs) {
    faulted.insert(run.number);
    kinds.insert(run.request.kind);
    if (run.fault != "fails") {
      cut.insert(run.request.kind);
    }
  }
  EXPECT_EQ(faulted.size(), walk.cleanRequests.size()) << "every request is faulted";
  EXPECT_EQ(kinds, (std::set<MemoryRequestKind>{kMemoryOpen, kMemoryLock, kMemoryRead, kMemoryWrite,
                                                kMemoryClose}));
  EXPECT_EQ(cut, (std::set<MemoryRequestKind>{kMemoryRead, kMemoryWrite}));
}

// Runs of one process each start from nothing: after a run that patched, a
// run cut short by the end of its keys neither reports success nor lists
// the first run's targets.
TEST(ImageRuns, EachRunOfOneProcessStartsFromNothing) {
  const Bytes& made = StandardImageRunDiskette();
  const uint32_t length = static_cast<uint32_t>(made.size());
  for (uint32_t keys : {3u, 1u}) {
    SCOPED_TRACE(keys);
    Bytes image = made;
    image.resize(made.size() + 65536, 0);  // room to lengthen it, as the run may
    ImageRunOutcome outcome = RunOverImage(&image, length, keys, MemoryFault{0, 0});
    EXPECT_EQ(outcome.patched, keys == 3) << outcome.output;
    EXPECT_EQ(outcome.status, keys == 3 ? 0 : 1);
    for (const std::string& violation : outcome.violations) {
      ADD_FAILURE() << violation;
    }
  }
}

}  // namespace
