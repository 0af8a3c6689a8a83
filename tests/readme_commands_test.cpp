// The README's commands that no other test types as written: the program's
// own (a pipe of keys, --help, --version) and the short make commands, each
// run from the source tree as a user would.

#include <gtest/gtest.h>

#include <string>

#include "tests/console_texts.h"
#include "tests/expected_bytes.h"
#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

// The installed program's name on the PATH, as README types it.
std::string WithProgramOnPath(const fs::path& folder, const std::string& command) {
  return "cd '" + folder.string() + "' && PATH=\"$(dirname '" + std::string(QvpatchPath()) +
         "'):$PATH\" && " + command;
}

TEST(ReadmeCommands, KeysFromAPipe) {
  ScratchFolder scratch;
  std::vector<DisketteFile> set = MakeStandardSet(31);
  for (const DisketteFile& file : set) {
    WriteFile(scratch.path() / file.name, file.bytes);
  }
  std::string shown;
  EXPECT_EQ(RunTool(WithProgramOnPath(scratch.path(), "printf abc | qvpatch"), &shown), 0);
  EXPECT_EQ(WithoutHostLines(shown), CleanRunOutput("abc"));
  for (const DisketteFile& file : set) {
    EXPECT_EQ(ReadFile(scratch.path() / file.name), Patched(file)) << file.name;
  }
}

TEST(ReadmeCommands, HelpAndVersion) {
  ScratchFolder scratch;
  std::string shown;
  EXPECT_EQ(RunTool(WithProgramOnPath(scratch.path(), "qvpatch --help"), &shown), 0);
  EXPECT_EQ(shown.rfind("Usage: qvpatch [--] [DISKETTE...]\n", 0), 0U) << shown;
  EXPECT_EQ(RunTool(WithProgramOnPath(scratch.path(), "qvpatch --version"), &shown), 0);
  EXPECT_EQ(shown.rfind("qvpatch ", 0), 0U) << shown;
}

// Each prints figures or a table, or installs nothing on a machine that has
// everything; none may fail. The long fuzz runs and `make format`, which
// rewrites the sources, are left to their users (make test runs the fuzzers'
// bounded forms).
TEST(ReadmeCommands, ShortMakeCommands) {
  struct Case {
    const char* command;
    const char* shows;
  };
  const Case cases[] = {
      {"make size", "EXE size on disk"},
      {"make faults", "Image fault walk over a clean run of"},
      {"make bench", "a folder / cat of its five files"},
      {"make deps", ""},
      {"make test-deps", ""},
      {"make dist", ""},
      {"make web", ""},
  };
  for (const Case& c : cases) {
    std::string shown;
    // Run as a user would, not as a step of the make that runs the tests.
    EXPECT_EQ(
        RunTool("cd '" QV_SOURCE_DIR "' && env -u MAKEFLAGS -u MAKELEVEL " + std::string(c.command),
                &shown),
        0)
        << c.command << "\n"
        << shown;
    EXPECT_NE(shown.find(c.shows), std::string::npos) << c.command << "\n" << shown;
  }
}

// `make dist` in a fresh clone, where nothing is built yet: every package
// it names is made, the page's among them. The clone holds what is
// committed.
TEST(ReadmeCommands, DistFromAFreshClone) {
  ScratchFolder scratch;
  std::string shown;
  const std::string clone = (scratch.path() / "qvpatch").string();
  ASSERT_EQ(RunTool("git clone -q '" QV_SOURCE_DIR "' '" + clone + "'", &shown), 0) << shown;
  ASSERT_EQ(RunTool("cd '" + clone + "' && env -u MAKEFLAGS -u MAKELEVEL make dist", &shown), 0)
      << shown;
  for (const char* package : {"QVPATCH.ZIP", "qvpatch-windows.zip", "qvpatch-web.zip"}) {
    EXPECT_TRUE(fs::exists(fs::path(clone) / "build/dist" / package)) << package << "\n" << shown;
  }
  bool deb = false;
  for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(clone) / "build/dist")) {
    deb = deb || entry.path().extension() == ".deb";
  }
  EXPECT_TRUE(deb) << shown;
}

}  // namespace
