// Every request of a whole run over a diskette image, failed or cut short in
// turn.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/fat12_reader.h"
#include "tests/image_fault_walk.h"
#include "tests/image_run_checks.h"

namespace {

const ImageWalkKind kKinds[] = {kWalkRun, kWalkUndoFileRun, kWalkUndo};

const ImageFaultWalk& TheWalk(ImageWalkKind kind) {
  static const ImageFaultWalk walks[] = {
      WalkImageFaults(kWalkRun), WalkImageFaults(kWalkUndoFileRun), WalkImageFaults(kWalkUndo)};
  return walks[kind];
}

// The plain run, the run that keeps an undo file, and the undo of one.
TEST(ImageFaultWalk, EveryFaultEndsWithinTheRulesAndACutOneAsTheCleanRun) {
  for (ImageWalkKind kind : kKinds) {
    const ImageFaultWalk& walk = TheWalk(kind);
    for (const std::string& violation : walk.cleanViolations) {
      ADD_FAILURE() << ImageWalkName(kind) << ": the clean run: " << violation;
    }
    for (const ImageFaultRun& run : walk.runs) {
      for (const std::string& violation : run.violations) {
        ADD_FAILURE() << ImageWalkName(kind) << ": request " << run.number << " ("
                      << MemoryRequestName(run.request.kind) << " at " << run.request.offset << ") "
                      << run.fault << ": " << violation;
      }
    }
  }
}

// The walk is only as good as what it reaches: every kind of request, and
// the loops that finish a short read and a short write.
TEST(ImageFaultWalk, ReachesEveryKindOfRequestAndCutsReadsAndWrites) {
  for (ImageWalkKind kind : kKinds) {
    const ImageFaultWalk& walk = TheWalk(kind);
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
    EXPECT_EQ(faulted.size(), walk.cleanRequests.size()) << ImageWalkName(kind);
    EXPECT_EQ(kinds, (std::set<MemoryRequestKind>{kMemoryOpen, kMemoryLock, kMemoryRead,
                                                  kMemoryWrite, kMemoryClose}))
        << ImageWalkName(kind);
    EXPECT_EQ(cut, (std::set<MemoryRequestKind>{kMemoryRead, kMemoryWrite})) << ImageWalkName(kind);
  }
}

// A console lost at the failure message, which a request of the overlay
// file failed after a member of it was written brings: the run ends there
// with the overlay file closed, flushed and its entry stamped as written,
// and within the rules of every run.
TEST(ImageRunLostConsole, ClosesTheFileWrittenBeforeTheFailure) {
  const Bytes& made = StandardImageRunDiskette();
  const uint32_t length = static_cast<uint32_t>(made.size());
  BlockLayout layout = ReadBlockLayout(made.data());
  std::vector<uint16_t> chain;
  {
    ScratchFolder scratch;
    WriteFile(scratch.path() / "diskette.img", made);
    ASSERT_TRUE(ClustersOf(scratch.path() / "diskette.img", "QVMEX.OVL", &chain));
  }
  auto inOverlay = [&](uint64_t offset) {
    for (uint16_t cluster : chain) {
      uint64_t start = layout.dataOffset + (cluster - 2ull) * layout.clusterBytes;
      if (offset >= start && offset < start + layout.clusterBytes) {
        return true;
      }
    }
    return false;
  };
  // The request that fails: the one after the first write of a member.
  Bytes image = made;
  ASSERT_TRUE(RunOverImage(&image, length, 3, {0, 0}).patched);
  uint32_t failing = 0;
  const std::vector<MemoryRequest>& clean = MemoryRequests();
  for (uint32_t i = 0; i + 1 < clean.size() && failing == 0; ++i) {
    if (clean[i].kind == kMemoryWrite && inOverlay(clean[i].offset)) {
      failing = i + 2;
    }
  }
  ASSERT_NE(failing, 0u);

  image = made;
  ImageRunOutcome outcome = RunOverImage(&image, length, 3, {failing, 0}, kFailure.c_str());
  EXPECT_TRUE(outcome.requestFailed);
  for (const std::string& violation : outcome.violations) {
    ADD_FAILURE() << violation;
  }
  EXPECT_EQ(outcome.output.find("Patch Failed"), std::string::npos) << outcome.output;
  uint32_t entry =
      FindRootEntryAt(image.data(), layout.rootOffset, layout.rootEntries, "QVMEX.OVL", 0x18);
  ASSERT_NE(entry, 0u);
  EXPECT_NE(image[entry + kEntryAttribute] & kAttributeArchive, 0);
  EXPECT_EQ(Get16(image.data() + entry + kEntryTime), kMemoryHostTime.time);
  EXPECT_EQ(Get16(image.data() + entry + kEntryDate), kMemoryHostTime.date);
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

// The one image given lacks a target in its root, which no key can bring:
// the run is refused at start, writes and prints nothing, and leaves no
// file of the image open. Its entry deleted as DOS deletes one.
TEST(ImageRuns, AnImageWithoutATargetIsRefusedAtStartHoldingNothing) {
  Bytes image = StandardImageRunDiskette();
  const uint32_t length = static_cast<uint32_t>(image.size());
  BlockLayout layout = ReadBlockLayout(image.data());
  uint32_t entry =
      FindRootEntryAt(image.data(), layout.rootOffset, layout.rootEntries, "QVMEX.OVL", 0x18);
  ASSERT_NE(entry, 0u);
  image[entry] = 0xE5;
  Bytes before = image;
  image.resize(length + 65536, 0);
  ImageRunOutcome outcome = RunOverImage(&image, length, 3, MemoryFault{0, 0});
  EXPECT_EQ(outcome.refused, 2);
  EXPECT_EQ(outcome.output, "");
  EXPECT_TRUE(std::equal(before.begin(), before.end(), image.begin())) << "the image changed";
  for (const std::string& violation : outcome.violations) {
    ADD_FAILURE() << violation;
  }
}

}  // namespace
