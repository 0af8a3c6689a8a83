// Malformed overlay files, one named fixture per fault, run through the
// whole program on the scripted DOS and held against the overlay model.

#include <gtest/gtest.h>

#include "tests/console_texts.h"
#include "tests/fake_dos.h"
#include "tests/overlay_fixtures.h"
#include "tests/scenario_support.h"

namespace {

TEST(OverlayFixtures, EachMalformationEndsAsTheModelSays) {
  for (const OverlayFixture& fixture : kOverlayFixtures) {
    SCOPED_TRACE(fixture.name);
    std::vector<DisketteFile> set = MakeStandardSet(41);
    DisketteFile& overlay = set.back();
    fixture.damage(overlay.bytes);
    Bytes expected;
    ASSERT_EQ(ModelOverlayRun(overlay.bytes, &expected), fixture.outcome)
        << "the fixture does not show what it names";
    InsertSet(set);
    FakeDos& dos = TheFakeDos();
    dos.SetKeys("abcd");
    RunResult result = dos.Run();

    const std::string& out = result.output;
    switch (fixture.outcome) {
      case OverlayOutcome::PromptsAgain:
        EXPECT_TRUE(result.keysRanOut);
        EXPECT_TRUE(EndsWith(out, kRuntime + kContinue + "d" + kRuntime + kContinue));
        break;
      case OverlayOutcome::Refused:
      case OverlayOutcome::TransferFails:
        EXPECT_TRUE(EndsWith(out, kRuntime + kContinue + "c" + kFailure));
        break;
      case OverlayOutcome::Patched:
        EXPECT_EQ(out, CleanRunOutput("abc"));
        break;
    }
    EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), expected);
    EXPECT_FALSE(AnyZeroByteWrite(dos.Trace()));
    if (fixture.outcome == OverlayOutcome::Refused) {
      EXPECT_EQ(dos.OpenFileCount(), 0);
    }
  }
}

}  // namespace
