// Every file service call of a whole run, failed or cut short in turn.

#include <gtest/gtest.h>

#include <set>

#include "tests/fault_walk.h"

namespace {

TEST(FaultWalk, EveryFaultEndsAsItsCallSiteSaysAndLosesNothing) {
  FaultWalk walk = WalkFaults();
  ASSERT_GT(walk.cleanCalls, 0);
  std::set<int> faulted;
  for (const FaultRun& run : walk.runs) {
    faulted.insert(run.call);
    for (const std::string& violation : run.violations) {
      ADD_FAILURE() << "call " << run.call << " (" << ServiceName(run.service) << " " << run.file
                    << ") " << run.kind << ": " << violation;
    }
  }
  EXPECT_EQ(faulted.size(), static_cast<size_t>(walk.cleanCalls)) << "every call site is faulted";
}

}  // namespace
