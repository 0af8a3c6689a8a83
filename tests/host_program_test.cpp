// The built host program, run for real in a scratch folder: keys from a pipe
// or a pseudo-terminal, the console and every file checked byte for byte.

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "tests/host_runner.h"
#include "tests/shared_scenarios.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override { set = MakeStandardSet(21); }

  // The file's name as stored on the host, in its own case or in lower case.
  static std::string NameOnDisk(const TargetFile& file, bool lowerCase) {
    std::string name = file.name;
    for (char& c : name) {
      c = lowerCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return name;
  }
  void InsertSet(bool lowerCase = false) {
    for (const TargetFile& file : set) {
      WriteFile(folder / NameOnDisk(file, lowerCase), file.bytes);
    }
  }
  int RunWithKeys(const std::string& keys, std::string* output) {
    return ::RunWithKeys(folder, keys, output);
  }
  void ExpectAllPatched(bool lowerCase = false) {
    for (const TargetFile& file : set) {
      EXPECT_EQ(ReadFile(folder / NameOnDisk(file, lowerCase)), Patched(file)) << file.name;
    }
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::vector<TargetFile> set;
};

// The scenarios that the DOS program is run through too.
TEST(HostProgramScenarios, GiveTheSharedAnswers) {
  for (const DisketteScenario& scenario : SharedScenarios()) {
    SCOPED_TRACE(scenario.name);
    std::string output;
    std::map<std::string, Bytes> after;
    EXPECT_EQ(RunScenarioOnHost(scenario, &output, &after), scenario.promptsForever ? 1 : 0);
    EXPECT_EQ(output, scenario.Output(kScenarioKeys));
    EXPECT_EQ(after, scenario.after);
  }
}

TEST_F(HostProgram, PatchesTheDiskettesFilesWithKeysFromAPipe) {
  InsertSet();
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, CleanRunOutput("abc"));
  ExpectAllPatched();
}

TEST_F(HostProgram, MatchesFileNamesWithoutRegardToCase) {
  InsertSet(/*lowerCase=*/true);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, CleanRunOutput("abc"));
  ExpectAllPatched(/*lowerCase=*/true);
}

TEST_F(HostProgram, OfSeveralMatchingNamesTheLowestInByteOrderIsPatched) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a Windows file system holds one file per name, whatever its case";
  }
  InsertSet();
  const TargetFile& qv = set[0];
  WriteFile(folder / "qv.com", qv.bytes);
  WriteFile(folder / "Qv.com", qv.bytes);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(ReadFile(folder / "QV.COM"), Patched(qv));
  EXPECT_EQ(ReadFile(folder / "qv.com"), qv.bytes);
  EXPECT_EQ(ReadFile(folder / "Qv.com"), qv.bytes);
}

TEST_F(HostProgram, AtTheEndOfTheKeysTheRunStopsWithStatusOne) {
  std::string output;
  EXPECT_EQ(RunWithKeys("a", &output), 1);
  EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kStartup + kContinue + "\r\n");
}

TEST_F(HostProgram, FilesThatAreNotWritableRegularFilesDoNotOpen) {
  struct Case {
    const char* what;
    void (*make)(const fs::path&, const Bytes&);
  } const cases[] = {
      {"owner write permission off",
       [](const fs::path& p, const Bytes& b) {
         WriteFile(p, b);
         chmod(p.c_str(), 0444);
       }},
      {"a directory", [](const fs::path& p, const Bytes&) { fs::create_directory(p); }},
      {"a FIFO", [](const fs::path& p, const Bytes&) { mkfifo(p.c_str(), 0666); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(folder / "QV.COM");
    c.make(folder / "QV.COM", set[0].bytes);
    std::string output;
    EXPECT_EQ(RunWithKeys("ab", &output), 1) << c.what;
    EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kStartup + kContinue + "b" + kStartup +
                          kContinue + "\r\n")
        << c.what;
  }
  EXPECT_EQ(fs::status(folder / "QV.COM").type(), fs::file_type::fifo);
}

TEST_F(HostProgram, AReadOnlyFileIsLeftAsItWas) {
  InsertSet();
  chmod((folder / "TESK.COM").c_str(), 0444);
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 1);
  EXPECT_EQ(ReadFile(folder / "TESK.COM"), set[1].bytes);
}

TEST_F(HostProgram, TheFailureMessageStillExitsWithStatusZero) {
  InsertSet();
  WriteFile(folder / "QV.COM", RandomBytes(40000, 3));  // no anchor
  std::string output;
  EXPECT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, kBanner + kStartup + kContinue + "a" + kFailure);
  EXPECT_EQ(ReadFile(folder / "QV.COM"), RandomBytes(40000, 3));
}

TEST_F(HostProgram, NoFileLongerThanTheWorkBufferIsWritten) {
  // "DUMEL.EXE" is optional: the run succeeds whether or not it loads.
  const uint32_t sizes[] = {0, 1, 5, 6, 59999, 60000, 60001, 65535, 65536, 70000};
  for (uint32_t size : sizes) {
    InsertSet();
    TargetFile dumel{"DUMEL.EXE", RandomBytes(size, size), {}};
    if (size >= 6) {
      Place(dumel.bytes, size - 6, kTestInPlaceSignature);
      if (size <= 60000) {
        dumel.sites.push_back({size - 6, size});
      }
    }
    WriteFile(folder / "DUMEL.EXE", dumel.bytes);
    std::string output;
    EXPECT_EQ(RunWithKeys("abc", &output), 0) << size;
    EXPECT_EQ(output, CleanRunOutput("abc")) << size;
    EXPECT_EQ(ReadFile(folder / "DUMEL.EXE"), Patched(dumel)) << size << " bytes";
  }
}

TEST_F(HostProgram, SeesADisketteChangedBetweenPrompts) {
  // The folder is looked up by its path at every open, as a mount point
  // whose image is changed would need.
  fs::path other = folder.string() + "-other";
  fs::create_directory(other);
  for (const TargetFile& file : set) {
    WriteFile(other / file.name, file.bytes);
  }
  Session session(folder, false);
  ASSERT_TRUE(session.ReadUntil(kContinue));
  fs::path empty = folder.string() + "-empty";
  fs::rename(folder, empty);
  fs::rename(other, folder);
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Output(), CleanRunOutput("abc"));
  ExpectAllPatched();
  fs::remove_all(empty);
}

// After the program, the shell reports the terminal's settings as the
// program left them: "-icanon" or "-echo" there means they were not restored.
const char kThenShowTerminal[] =
    "trap '' INT; (trap - INT; exec $QVPATCH_LAUNCHER \"$QVPATCH\"); echo \"[status $?]\"; stty -a";

// The console as the terminal shows it, without the codes that hide and
// show the cursor around each write of a program under wine.
std::string Shown(const Session& session) {
  std::string shown = session.Output();
  for (const char* code : {"\x1b[?25l", "\x1b[?25h"}) {
    for (size_t at; (at = shown.find(code)) != std::string::npos;) {
      shown.erase(at, strlen(code));
    }
  }
  return shown;
}

bool TerminalRestored(const std::string& shown) {
  size_t settings = shown.find("[status ");
  return settings != std::string::npos && shown.find(" icanon", settings) != std::string::npos &&
         shown.find(" echo ", settings) != std::string::npos;
}

TEST_F(HostProgram, OnATerminalOneKeyWithoutEnterAnswersEachPrompt) {
  InsertSet();
  Session session(folder, true, kThenShowTerminal);
  for (char key : std::string("xyz")) {
    ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
    ASSERT_TRUE(session.WaitForKeyMode());
    session.Type(std::string(1, key));
  }
  ASSERT_TRUE(session.ReadUntil("successfully patched"));
  EXPECT_EQ(session.Wait(), 0);
  std::string shown = Shown(session);
  EXPECT_NE(shown.find("[status 0]"), std::string::npos) << shown;
  EXPECT_TRUE(TerminalRestored(shown)) << shown;
  // Each key is echoed once, by the program.
  EXPECT_NE(shown.find("...\r\r\nx"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("xx"), std::string::npos);
  ExpectAllPatched();
}

TEST_F(HostProgram, CtrlCAtAPromptEndsTheRunAndRestoresTheTerminal) {
  Session session(folder, true, kThenShowTerminal);
  ASSERT_TRUE(session.ReadUntil("continue..."));
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type("\x03");
  EXPECT_EQ(session.Wait(), 0);
  std::string shown = Shown(session);
  // Ended by SIGINT on Linux; on Windows with STATUS_CONTROL_C_EXIT, of
  // which wine passes on the low byte.
  const char* interrupted = TestingWindowsBuild() ? "[status 58]" : "[status 130]";
  EXPECT_NE(shown.find(interrupted), std::string::npos) << shown;
  EXPECT_TRUE(TerminalRestored(shown)) << shown;
}

}  // namespace
