// Whole runs of the program on the scripted DOS: the three stages, their
// prompts, and the reaction at each call site that can fail.

#include <gtest/gtest.h>

#include "platform/work_buffer.h"
#include "tests/console_texts.h"
#include "tests/fake_dos.h"
#include "tests/scenario_support.h"

namespace {

const std::vector<std::string> kAllFiles = {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE",
                                            "QVMEX.OVL"};

class PatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    set = MakeStandardSet(11);
    InsertSet(set);
  }
  RunResult Run(const std::string& keys) {
    dos.SetKeys(keys);
    return dos.Run();
  }
  FakeDos& dos = TheFakeDos();
  std::vector<DisketteFile> set;
};

Bytes With(Bytes bytes, uint32_t at, const Bytes& pattern) {
  Place(bytes, at, pattern);
  return bytes;
}

std::string Prompt(const std::string& stagePrompt, char key) {
  return stagePrompt + kContinue + std::string(1, key);
}

TEST_F(PatchRun, ACleanRunPatchesEveryFileAndSaysSo) {
  RunResult result = Run("xyz");
  EXPECT_TRUE(result.terminated);
  EXPECT_FALSE(result.keysRanOut);
  EXPECT_EQ(result.output, CleanRunOutput("xyz"));
  ExpectPatched(set, kAllFiles);
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

TEST_F(PatchRun, ACleanRunMovesEachFileInOneReadAndOneWrite) {
  Run("abc");
  std::vector<ServiceCall> calls = dos.FileTrace();
  ASSERT_EQ(calls.size(), 55u);
  // Each whole file: open, measure, rewind, read all; rewind, write all, close.
  const char* wholeFiles[] = {"A:QV.COM", "A:TESK.COM", "A:VORGA.EXE", "A:DUMEL.EXE"};
  const char* pathsAsked[] = {"A:qv.com", "A:tesk.com", "A:vorga.exe", "A:dumel.exe"};
  for (int i = 0; i < 4; ++i) {
    const ServiceCall* c = &calls[7 * i];
    uint16_t size = static_cast<uint16_t>(FileOf(set, wholeFiles[i] + 2).bytes.size());
    EXPECT_EQ(c[0].service, Service::Open);
    EXPECT_EQ(c[0].path, pathsAsked[i]) << "the built-in name, stamped";
    EXPECT_EQ(c[1].service, Service::Move);
    EXPECT_EQ(c[1].method, 2);
    EXPECT_EQ(c[2].service, Service::Move);
    EXPECT_EQ(c[2].method, 0);
    EXPECT_EQ(c[3].service, Service::Read);
    EXPECT_EQ(c[3].count, size);
    EXPECT_EQ(c[4].service, Service::Move);
    EXPECT_EQ(c[4].offset, 0u);
    EXPECT_EQ(c[5].service, Service::Write);
    EXPECT_EQ(c[5].count, size);
    EXPECT_EQ(c[6].service, Service::Close);
    for (int k = 0; k < 7; ++k) {
      EXPECT_EQ(c[k].file, wholeFiles[i]);
      EXPECT_TRUE(c[k].ok);
    }
  }
  // The overlay: open, the directory, then per member a move and a read, a
  // move and a write, in list order; then the close.
  const ServiceCall* c = &calls[28];
  EXPECT_EQ(c[0].path, "A:qvmex.ovl");
  EXPECT_EQ(c[1].service, Service::Read);
  EXPECT_EQ(c[1].count, kOverlayDirectoryBytes);
  const std::vector<uint32_t> listOrderPositions = {512 + 16 * (8 + 32 + 20 + 48 + 16 + 24),
                                                    512 + 16 * (8 + 32 + 20 + 48 + 16),
                                                    512 + 16 * (8 + 32 + 20 + 48),
                                                    512 + 16 * (8 + 32 + 20),
                                                    512 + 16 * (8 + 32),
                                                    512 + 16 * 8};
  const uint16_t listOrderCounts[] = {40 * 16, 24 * 16, 16 * 16, 48 * 16, 20 * 16, 32 * 16};
  for (int m = 0; m < 6; ++m) {
    const ServiceCall* member = &c[2 + 4 * m];
    EXPECT_EQ(member[0].service, Service::Move);
    EXPECT_EQ(member[0].offset, listOrderPositions[m]) << "member " << m;
    EXPECT_EQ(member[1].service, Service::Read);
    EXPECT_EQ(member[1].count, listOrderCounts[m]);
    EXPECT_EQ(member[2].service, Service::Move);
    EXPECT_EQ(member[2].offset, listOrderPositions[m]);
    EXPECT_EQ(member[3].service, Service::Write);
    EXPECT_EQ(member[3].count, listOrderCounts[m]);
  }
  EXPECT_EQ(c[26].service, Service::Close);
}

TEST_F(PatchRun, DefaultDriveBIsStampedIntoEveryPath) {
  InsertSet(set, 'B');
  dos.SetDefaultDrive(1);
  RunResult result = Run("123");
  EXPECT_EQ(result.output, CleanRunOutput("123"));
  ExpectPatched(set, kAllFiles, 'B');
  for (const ServiceCall& call : dos.Trace()) {
    if (call.service == Service::Open) {
      EXPECT_EQ(call.path.substr(0, 2), "B:");
    }
  }
  EXPECT_EQ(dos.Trace().front().service, Service::CurrentDrive) << "asked before any output";
  EXPECT_EQ(CountCalls(dos.Trace(), Service::CurrentDrive), 1);
}

// A target missing from the diskette until the key numbered insertedAt:
// its stage's prompt comes back at each key before, and each pass of the
// stage starts again from its first file, which it patches again, to the
// same bytes.
TEST_F(PatchRun, AStagePromptsAgainUntilItsMissingFileIsInserted) {
  struct Case {
    const char* name;
    int insertedAt;
    std::string output;
    int teskWrites;
  };
  const Case cases[] = {
      {"QV.COM", 3,
       kBanner + Prompt(kStartup, 'a') + Prompt(kStartup, 'b') + Prompt(kStartup, 'c') +
           Prompt(kInstallation, 'd') + Prompt(kRuntime, 'e') + kSuccess,
       1},
      {"VORGA.EXE", 4,
       kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b') + Prompt(kInstallation, 'c') +
           Prompt(kInstallation, 'd') + Prompt(kRuntime, 'e') + kSuccess,
       3},
      {"QVMEX.OVL", 5,
       kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b') + Prompt(kRuntime, 'c') +
           Prompt(kRuntime, 'd') + Prompt(kRuntime, 'e') + kSuccess,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    dos.RemoveFile('A', c.name);
    dos.OnKey([&](int key) {
      if (key == c.insertedAt) {
        dos.PutFile('A', c.name, FileOf(set, c.name).bytes);
      }
    });
    RunResult result = Run("abcdef");
    EXPECT_EQ(result.output, c.output);
    ExpectPatched(set, kAllFiles);
    int teskWrites = 0;
    for (const ServiceCall& call : dos.Trace()) {
      teskWrites += call.service == Service::Write && call.file == "A:TESK.COM";
    }
    EXPECT_EQ(teskWrites, c.teskWrites);
    EXPECT_EQ(dos.OpenFileCount(), 0);
  }
}

TEST_F(PatchRun, AReadOnlyProgramFileOnlyBringsThePromptBack) {
  dos.PutFile('A', "QV.COM", FileOf(set, "QV.COM").bytes, /*readOnly=*/true);
  RunResult result = Run("ab");
  EXPECT_TRUE(result.keysRanOut);
  EXPECT_EQ(result.output,
            kBanner + Prompt(kStartup, 'a') + Prompt(kStartup, 'b') + kStartup + kContinue);
  ExpectOriginal(set, kAllFiles);
}

// A fault on one call of the run, and what the console then shows.
struct GiveUpCase {
  const char* what;
  Fault fault;
  std::string output;
  std::vector<std::string> patched;
  std::vector<std::string> original;
};

TEST_F(PatchRun, AFailedWriteOrMemberTransferGivesUpAtOnce) {
  const std::string startup = kBanner + Prompt(kStartup, 'a');
  const std::string install = startup + Prompt(kInstallation, 'b');
  const std::string runtime = install + Prompt(kRuntime, 'c');
  const GiveUpCase cases[] = {
      {"writing qv.com fails",
       FaultOn(Service::Write, "A:QV.COM", 1),
       startup + kFailure,
       {},
       {"TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"}},
      {"closing qv.com fails",
       FaultOn(Service::Close, "A:QV.COM", 1),
       startup + kFailure,
       {"QV.COM"},
       {"TESK.COM"}},
      {"writing tesk.com is short",
       FaultOn(Service::Write, "A:TESK.COM", 1, FaultKind::Short, 100),
       install + kFailure,
       {"QV.COM"},
       {"VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"}},
      {"rewinding vorga.exe for its write fails",
       FaultOn(Service::Move, "A:VORGA.EXE", 3),
       install + kFailure,
       {"QV.COM", "TESK.COM"},
       {"VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"}},
      {"writing dumel.exe fails",
       FaultOn(Service::Write, "A:DUMEL.EXE", 1),
       install + kFailure,
       {"QV.COM", "TESK.COM", "VORGA.EXE"},
       {"DUMEL.EXE", "QVMEX.OVL"}},
      {"reading the first member fails",
       FaultOn(Service::Read, "A:QVMEX.OVL", 2),  // the first is the directory
       runtime + kFailure,
       {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE"},
       {"QVMEX.OVL"}},
      {"the overlay's close fails",
       FaultOn(Service::Close, "A:QVMEX.OVL", 1),
       runtime + kFailure,
       kAllFiles,
       {}},
  };
  for (const GiveUpCase& c : cases) {
    SetUp();
    dos.AddFault(c.fault);
    RunResult result = Run("abcdef");
    EXPECT_TRUE(result.terminated) << c.what;
    EXPECT_EQ(result.output, c.output) << c.what;
    ExpectPatched(set, c.patched);
    ExpectOriginal(set, c.original);
  }
}

TEST_F(PatchRun, AFailedReadOfTheThirdMemberKeepsTheFirstTwoAndTouchesNoMore) {
  // The overlay's first read is its directory's.
  dos.AddFault(FaultOn(Service::Read, "A:QVMEX.OVL", 4, FaultKind::Short, 3));
  RunResult result = Run("abc");
  EXPECT_TRUE(EndsWith(result.output, kFailure));
  DisketteFile overlay = FileOf(set, "QVMEX.OVL");
  // Sites are in directory order; VELMOR and VELKIS, patched first, are the last two.
  std::vector<PatchSite> sites = overlay.sites;
  overlay.sites = {sites[5], sites[4]};
  EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), Patched(overlay));
  EXPECT_EQ(CountCalls(dos.Trace(), Service::Close), 4) << "no close of the overlay is tried";
}

TEST_F(PatchRun, TheOptionalFileIsSkippedSilentlyWhenItDoesNotLoad) {
  struct Case {
    const char* what;
    bool present;
    uint32_t size;
  } const cases[] = {{"absent", false, 0}, {"too long", true, 65536}};
  for (const Case& c : cases) {
    SetUp();
    dos.RemoveFile('A', "DUMEL.EXE");
    if (c.present) {
      dos.PutFile('A', "DUMEL.EXE", RandomBytes(c.size, 4));
    }
    RunResult result = Run("abc");
    EXPECT_EQ(result.output, CleanRunOutput("abc")) << c.what;
    ExpectPatched(set, {"QV.COM", "TESK.COM", "VORGA.EXE", "QVMEX.OVL"});
    if (c.present) {
      EXPECT_EQ(dos.FileBytes('A', "DUMEL.EXE"), RandomBytes(c.size, 4)) << c.what;
    }
    EXPECT_EQ(dos.OpenFileCount(), 0) << c.what;
  }
}

TEST_F(PatchRun, FilesWithoutTheirInPlaceSignatureAreWrittenBackUnchanged) {
  struct Case {
    const char* what;
    Bytes bytes;
  } const cases[] = {
      {"empty", {}}, {"five bytes", RandomBytes(5, 1)}, {"no signature", RandomBytes(3000, 2)}};
  for (const Case& c : cases) {
    SetUp();
    dos.PutFile('A', "VORGA.EXE", c.bytes);
    dos.PutFile('A', "DUMEL.EXE", c.bytes);
    RunResult result = Run("abc");
    EXPECT_EQ(result.output, CleanRunOutput("abc")) << c.what;
    EXPECT_EQ(dos.FileBytes('A', "VORGA.EXE"), c.bytes) << c.what;
    EXPECT_EQ(dos.FileBytes('A', "DUMEL.EXE"), c.bytes) << c.what;
    EXPECT_FALSE(AnyZeroByteWrite(dos.Trace())) << c.what;
  }
}

TEST_F(PatchRun, ASignatureNearTheEndPatchesOnlyTheBytesBeforeTheEnd) {
  // At n - 7 and n - 8, seven and eight of the nine bytes reach the file;
  // the rest are stored past the data and never leave the WorkBuffer.
  for (uint32_t fromEnd : {7u, 8u}) {
    SetUp();
    const uint32_t size = 3000;
    DisketteFile vorga{"VORGA.EXE",
                       With(RandomBytes(size, 12), size - fromEnd, kTestInPlaceSignature),
                       {{size - fromEnd, size}}};
    dos.PutFile('A', "VORGA.EXE", vorga.bytes);
    EXPECT_EQ(Run("abc").output, CleanRunOutput("abc")) << fromEnd;
    EXPECT_EQ(dos.FileBytes('A', "VORGA.EXE"), Patched(vorga)) << "at n - " << fromEnd;
  }
}

TEST_F(PatchRun, AFailedWriteBackOfAFileWithoutItsSignatureFailsTheRun) {
  // Nothing was changed in it, yet the write-back is still the step that
  // must succeed: the run gives up there.
  const std::string install = kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b');
  for (const char* name : {"VORGA.EXE", "DUMEL.EXE"}) {
    SetUp();
    Bytes plain = RandomBytes(2000, 13);
    dos.PutFile('A', name, plain);
    dos.AddFault(FaultOn(Service::Write, std::string("A:") + name, 1));
    RunResult result = Run("abc");
    EXPECT_TRUE(result.terminated) << name;
    EXPECT_EQ(result.output, install + kFailure) << name;
    EXPECT_EQ(dos.FileBytes('A', name), plain) << name;
    ExpectOriginal(set, {"QVMEX.OVL"});
  }
}

TEST_F(PatchRun, AMissingOrTooEarlyAnchorFailsTheRunAndLeavesTheFileAlone) {
  struct Case {
    const char* what;
    const char* name;
    Bytes bytes;
    std::string output;
  } const cases[] = {
      {"no anchor in qv.com", "QV.COM", RandomBytes(40000, 7), kBanner + Prompt(kStartup, 'a')},
      {"qv.com's only anchor below 0x9000", "QV.COM",
       [] {
         Bytes b = RandomBytes(40000, 7);
         Place(b, 0x8000, kTestAnchorSignature);
         return b;
       }(),
       kBanner + Prompt(kStartup, 'a')},
      {"qv.com's only anchor at 0x8FFF, one below the start", "QV.COM",
       With(RandomBytes(40000, 7), 0x8FFF, kTestAnchorSignature), kBanner + Prompt(kStartup, 'a')},
      {"qv.com too short to reach 0x9000", "QV.COM", RandomBytes(100, 7),
       kBanner + Prompt(kStartup, 'a')},
      {"no anchor in tesk.com", "TESK.COM", RandomBytes(3000, 8),
       kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b')},
      {"tesk.com's anchor at 9", "TESK.COM",
       [] {
         Bytes b = RandomBytes(3000, 8);
         Place(b, 9, kTestAnchorSignature);
         return b;
       }(),
       kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b')},
      {"tesk.com's first anchor at 9, a valid one after it", "TESK.COM",
       With(With(RandomBytes(3000, 8), 9, kTestAnchorSignature), 700, kTestAnchorSignature),
       kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b')},
  };
  for (const Case& c : cases) {
    SetUp();
    dos.PutFile('A', c.name, c.bytes);
    RunResult result = Run("abc");
    EXPECT_EQ(result.output, c.output + kFailure) << c.what;
    EXPECT_EQ(dos.FileBytes('A', c.name), c.bytes) << c.what;
    EXPECT_EQ(dos.OpenFileCount(), 0) << c.what;
    for (const ServiceCall& call : dos.Trace()) {
      EXPECT_FALSE(call.service == Service::Write && call.file == std::string("A:") + c.name)
          << c.what;
    }
  }
}

TEST_F(PatchRun, AnAnchorRightAtTheSearchStartIsPatched) {
  struct Case {
    const char* name;
    uint32_t size;
    uint32_t anchor;
  } const cases[] = {{"TESK.COM", 3000, 10}, {"QV.COM", 40000, 0x9000}};
  for (const Case& c : cases) {
    SetUp();
    Bytes bytes = With(RandomBytes(c.size, 8), c.anchor, kTestAnchorSignature);
    dos.PutFile('A', c.name, bytes);
    EXPECT_EQ(Run("abc").output, CleanRunOutput("abc")) << c.name;
    EXPECT_EQ(dos.FileBytes('A', c.name), Patched({c.name, bytes, {{c.anchor - 10, c.size}}}))
        << c.name << ": from ten bytes before the anchor";
  }
}

TEST_F(PatchRun, TheRuntimePromptRepeatsUntilTheOverlayDirectoryReads) {
  Bytes overlay = FileOf(set, "QVMEX.OVL").bytes;
  dos.RemoveFile('A', "QVMEX.OVL");
  dos.OnKey([&](int key) {
    if (key == 3) {
      dos.PutFile('A', "QVMEX.OVL", Bytes(overlay.begin(), overlay.begin() + 399));
    } else if (key == 4) {
      dos.PutFile('A', "QVMEX.OVL", overlay, /*readOnly=*/true);
    } else if (key == 5) {
      dos.PutFile('A', "QVMEX.OVL", overlay);
    }
  });
  RunResult result = Run("abcdef");
  std::string expected = kBanner + Prompt(kStartup, 'a') + Prompt(kInstallation, 'b') +
                         Prompt(kRuntime, 'c') + Prompt(kRuntime, 'd') + Prompt(kRuntime, 'e') +
                         kSuccess;
  EXPECT_EQ(result.output, expected);
  ExpectPatched(set, kAllFiles);
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

TEST_F(PatchRun, ADamagedDirectoryFailsBeforeAnyMemberIsRead) {
  struct Case {
    const char* what;
    int entry;
    OverlayEntry replacement;
  } const cases[] = {
      {"VELHUMP missing", 1, {"VELHUMX ", 512 + 16 * 8, 32}},
      {"VELHUMP of 0 paragraphs", 1, {"VELHUMP ", 512 + 16 * 8, 0}},
      {"VELHUMP of 3,751 paragraphs", 1, {"VELHUMP ", 512 + 16 * 8, 3751}},
      {"VELHUMP of 4,096 paragraphs", 1, {"VELHUMP ", 512 + 16 * 8, 4096}},
      {"VELMOR of 65,535 paragraphs", 6, {"VELMOR  ", 512, 65535}},
  };
  for (const Case& c : cases) {
    SetUp();
    Bytes overlay = FileOf(set, "QVMEX.OVL").bytes;
    PutDirectoryEntry(overlay, OverlayEntryAt(c.entry), c.replacement);
    dos.PutFile('A', "QVMEX.OVL", overlay);
    RunResult result = Run("abc");
    EXPECT_TRUE(EndsWith(result.output, kFailure)) << c.what;
    EXPECT_EQ(dos.FileBytes('A', "QVMEX.OVL"), overlay) << c.what;
    int overlayCalls = 0;
    for (const ServiceCall& call : dos.Trace()) {
      overlayCalls += call.file == "A:QVMEX.OVL";
    }
    EXPECT_EQ(overlayCalls, 3) << c.what << ": open, directory, close";
    EXPECT_EQ(dos.OpenFileCount(), 0) << c.what;
  }
}

TEST_F(PatchRun, MembersAreSearchedOverTheirOwnBytesOnly) {
  // The standard overlay's VELKIS ends with its signature: the three bytes
  // past it belong to the next member and must stay. The fake leaves both
  // signatures all over the WorkBuffer before the run.
  RunResult result = Run("abc");
  EXPECT_EQ(result.output, CleanRunOutput("abc"));
  ExpectPatched(set, {"QVMEX.OVL"});
}

TEST_F(PatchRun, FortyFailedLoadsKeepNoHandles) {
  // DOS gives a program 15 handles: one kept by each failed load would make
  // the right diskette fail too. Each of 40 keys meets the wrong diskette,
  // failing the load at another step in turn (missing file, measuring,
  // rewinding, a short read, too long); the 41st brings the right one.
  dos.SetHandleBudget(15);
  const Bytes program = FileOf(set, "QV.COM").bytes;
  auto seen = [&](Service service) {
    int count = 0;
    for (const ServiceCall& call : dos.Trace()) {
      count += call.service == service && call.file == "A:QV.COM";
    }
    return count;
  };
  auto wrongDiskette = [&](int attempt) {
    switch (attempt % 5) {
      case 0:
        dos.RemoveFile('A', "QV.COM");
        break;
      case 1:
        dos.PutFile('A', "QV.COM", program);
        dos.AddFault(FaultOn(Service::Move, "A:QV.COM", seen(Service::Move) + 1));  // measuring
        break;
      case 2:
        dos.PutFile('A', "QV.COM", program);
        dos.AddFault(FaultOn(Service::Move, "A:QV.COM", seen(Service::Move) + 2));  // rewinding
        break;
      case 3:
        dos.PutFile('A', "QV.COM", program);
        dos.AddFault(
            FaultOn(Service::Read, "A:QV.COM", seen(Service::Read) + 1, FaultKind::Short, 100));
        break;
      case 4:
        dos.PutFile('A', "QV.COM", RandomBytes(60001, 9));
        break;
    }
  };
  dos.OnKey([&](int key) {
    if (key <= 40) {
      wrongDiskette(key);
    } else if (key == 41) {
      dos.PutFile('A', "QV.COM", program);
    }
  });
  RunResult result = Run(std::string(43, 'k'));
  EXPECT_TRUE(result.terminated);
  std::string expected = kBanner;
  for (int i = 0; i < 41; ++i) {
    expected += Prompt(kStartup, 'k');
  }
  expected += Prompt(kInstallation, 'k') + Prompt(kRuntime, 'k') + kSuccess;
  EXPECT_EQ(result.output, expected);
  ExpectPatched(set, kAllFiles);
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

TEST_F(PatchRun, OverlayFilesTooShortForTheirDirectoryKeepNoHandles) {
  dos.SetHandleBudget(15);
  const Bytes overlay = FileOf(set, "QVMEX.OVL").bytes;
  dos.PutFile('A', "QVMEX.OVL", Bytes(overlay.begin(), overlay.begin() + 399));
  dos.OnKey([&](int key) {
    if (key == 22) {
      dos.PutFile('A', "QVMEX.OVL", overlay);
    }
  });
  RunResult result = Run(std::string(22, 'k'));
  EXPECT_TRUE(EndsWith(result.output, kSuccess));
  ExpectPatched(set, kAllFiles);
  EXPECT_EQ(dos.OpenFileCount(), 0);
}

TEST_F(PatchRun, EveryTextIsShownWholeAndOnlyTheFailureEndsWithoutALineBreak) {
  dos.AddFault(FaultOn(Service::Write, "A:QV.COM", 1));
  std::string output = Run("a").output;
  EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kFailure);
  EXPECT_NE(output.back(), '\n');
}

}  // namespace
