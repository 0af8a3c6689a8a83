// The host program's front end, run for real: its command line, the checks
// made on each DISKETTE at start, and what it says on standard error when a
// load fails. Standard output carries the console's bytes alone throughout.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

int CountLines(const std::string& text) {
  int lines = 0;
  for (char c : text) {
    lines += c == '\n';
  }
  return lines;
}

// Every case ends before the banner: nothing reaches standard output.
TEST(HostCommandLine, RefusesWhatItCannotTakeWithOneLineAndStatusTwo) {
  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  mkfifo((folder / "pipe").c_str(), 0666);
  WriteFile(folder / "random.img", RandomBytes(368640, 9));
  struct Case {
    std::vector<std::string> arguments;
    std::string line;  // standard error's one line
  } const cases[] = {
      {{"-x"}, "qvpatch: -x: unknown option (try qvpatch --help)\n"},
      {{"--frob"}, "qvpatch: --frob: unknown option (try qvpatch --help)\n"},
      {{".", "--hlep"}, "qvpatch: --hlep: unknown option (try qvpatch --help)\n"},
      {{"--undo-file"}, "qvpatch: --undo-file: needs a FILE (try qvpatch --help)\n"},
      {{"--undo="}, "qvpatch: --undo: needs a FILE (try qvpatch --help)\n"},
      {{"--check", "--undo-file=run.undo"},
       "qvpatch: --undo-file: only a run that patches writes an undo file (try qvpatch --help)\n"},
      {{"--undo=run.undo", "--undo-file=new.undo"},
       "qvpatch: --undo-file: only a run that patches writes an undo file (try qvpatch --help)\n"},
      {{"--undo=missing.undo"}, "qvpatch: missing.undo: No such file or directory\n"},
      {{"missing.img"}, "qvpatch: missing.img: No such file or directory\n"},
      {{".", "missing"}, "qvpatch: missing: No such file or directory\n"},
      {{"pipe"}, "qvpatch: pipe: neither a directory, a regular file nor a block device\n"},
      {{"/dev/null"},
       "qvpatch: /dev/null: neither a directory, a regular file nor a block device\n"},
  };
  for (const Case& c : cases) {
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(folder, c.arguments, "abc", &output, &errors), 2) << c.line;
    EXPECT_EQ(output, "") << c.line;
    EXPECT_EQ(errors, c.line);
  }
  // A file that is no diskette image is refused, with the layer's reason,
  // and left as it was.
  std::string output, errors;
  EXPECT_EQ(RunQvpatch(folder, {"random.img"}, "abc", &output, &errors), 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(errors.rfind("qvpatch: random.img: ", 0), 0u) << errors;
  EXPECT_EQ(CountLines(errors), 1) << errors;
  EXPECT_EQ(ReadFile(folder / "random.img"), RandomBytes(368640, 9));
}

// The usage speaks of the system the program runs on, in its line ends;
// Windows programs also give it for "/?".
TEST(HostCommandLine, HelpAndVersionPrintToStandardOutputAndRunNothing) {
  ScratchFolder scratch;
  std::vector<DisketteFile> set = MakeStandardSet(4);
  for (const DisketteFile& file : set) {
    WriteFile(scratch.path() / file.name, file.bytes);
  }
  const bool windows = TestingWindowsBuild();
  const std::string end = windows ? "\r\n" : "\n";
  std::vector<std::vector<std::string>> asks = {{"--help"}, {"-h"}, {"startup.img", "--help"}};
  if (windows) {
    asks.push_back({"/?"});
    asks.push_back({"startup.img", "/?"});
  }
  for (const std::vector<std::string>& arguments : asks) {
    SCOPED_TRACE(arguments.back());
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(scratch.path(), arguments, "abc", &output, &errors), 0);
    EXPECT_EQ(output.rfind("Usage: qvpatch [--] [DISKETTE...]" + end, 0), 0u) << output;
    EXPECT_NE(output.find("Exit status"), std::string::npos);
    EXPECT_NE(output.find("qvpatch --check startup.img"), std::string::npos);
    EXPECT_EQ(errors, "");
    // It fits a terminal of 24 lines of 80 columns, with no line wrapped.
    EXPECT_LE(CountLines(output), 24) << output;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_LT(line.size(), 80u + (windows ? 1 : 0)) << line;
    }
    for (size_t at = 0; (at = output.find('\n', at)) != std::string::npos; ++at) {
      ASSERT_EQ(at > 0 && output[at - 1] == '\r', windows) << "the line end at byte " << at;
    }
    struct Mention {
      const char* text;
      bool onLinux, onWindows;
    } const mentions[] = {
        {"current directory", true, false},
        {"current folder", false, true},
        {"chmod u+w copies/*.img", true, false},
        {"attrib -r copies\\*.img", false, true},
        {"man qvpatch", true, false},
        {"/?", false, true},
        {"(A:)", false, true},
        {"STATUS_CONTROL_C_EXIT", false, true},
    };
    for (const Mention& m : mentions) {
      EXPECT_EQ(output.find(m.text) != std::string::npos, windows ? m.onWindows : m.onLinux)
          << m.text << " in\n"
          << output;
    }
  }
  std::string output, errors;
  EXPECT_EQ(RunQvpatch(scratch.path(), {"--version"}, "abc", &output, &errors), 0);
  EXPECT_EQ(output.rfind("qvpatch ", 0), 0u);
  EXPECT_NE(output.find("\nReleased under the MIT license"), std::string::npos) << output;
  EXPECT_EQ(CountLines(output), 3);
  for (const DisketteFile& file : set) {
    EXPECT_EQ(ReadFile(scratch.path() / file.name), file.bytes) << file.name;
  }
}

// A stream that cannot be written (a pipe whose reader has gone, a full
// device) is a failed write before the run as during it: never a signal
// death, never status 0 for a usage that was not printed, and a refusal
// keeps its status 2.
TEST(HostCommandLine, AStreamThatCannotBeWrittenIsAFailedWriteNotASignal) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "the signal of a pipe without a reader is Linux's";
  }
  ScratchFolder scratch;
  struct Case {
    std::vector<const char*> arguments;
    int stream;        // the one that cannot be written; the other goes to /dev/null
    const char* into;  // nullptr: a pipe whose reader has gone
    int status;
  } const cases[] = {
      {{"--help"}, STDOUT_FILENO, nullptr, 1},      {{"--version"}, STDOUT_FILENO, nullptr, 1},
      {{"--help"}, STDOUT_FILENO, "/dev/full", 1},  {{"--version"}, STDOUT_FILENO, "/dev/full", 1},
      {{"missing.img"}, STDERR_FILENO, nullptr, 2}, {{"--frob"}, STDERR_FILENO, nullptr, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.arguments[0]) +
                 (c.into != nullptr ? " into " : " into a closed pipe") +
                 (c.into != nullptr ? c.into : ""));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    pid_t pid = fork();
    if (pid == 0) {
      int blocked = c.into != nullptr ? open(c.into, O_WRONLY) : ends[1];
      int other = open("/dev/null", O_RDWR);
      if (blocked < 0 || other < 0 || chdir(scratch.path().c_str()) != 0) {
        _exit(127);
      }
      dup2(other, STDIN_FILENO);
      dup2(other, c.stream == STDOUT_FILENO ? STDERR_FILENO : STDOUT_FILENO);
      dup2(blocked, c.stream);
      std::vector<char*> argv = {const_cast<char*>("qvpatch")};
      for (const char* argument : c.arguments) {
        argv.push_back(const_cast<char*>(argument));
      }
      argv.push_back(nullptr);
      execv(QvpatchPath(), argv.data());
      _exit(127);
    }
    close(ends[1]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.status)
        << "status " << WEXITSTATUS(status);
  }
}

// Options may follow DISKETTEs, as getopt_long permutes them; a "--"
// wherever it stands makes every later argument a DISKETTE, even one spelt
// like an option. The current directory holds nothing but the folder "-set".
TEST(HostCommandLine, TwoDashesAnywhereEndTheOptionsAndOptionsMayFollowDiskettes) {
  ScratchFolder scratch;
  fs::create_directory(scratch.path() / "-set");
  std::vector<DisketteFile> set = MakeStandardSet(5);
  for (const DisketteFile& file : set) {
    WriteFile(scratch.path() / "-set" / file.name, file.bytes);
  }
  const std::string usage = "Usage: qvpatch [--] [DISKETTE...]";
  struct Case {
    std::vector<std::string> arguments;
    int status;
    std::string output;  // its start
    std::string errors;
  } const cases[] = {
      {{".", "--version"}, 0, "qvpatch ", ""},
      {{".", "-h", "--", "-set"}, 0, usage, ""},
      {{".", "--frob", "--", "-set"},
       2,
       "",
       "qvpatch: --frob: unknown option (try qvpatch --help)\n"},
      {{"--", "-set", "--version"}, 2, "", "qvpatch: --version: No such file or directory\n"},
      {{".", "--", "--help"}, 2, "", "qvpatch: --help: No such file or directory\n"},
      {{".", "--", "--"}, 2, "", "qvpatch: --: No such file or directory\n"},
      {{".", "--check", "--", "-set"}, 0, "QV.COM on -set", ""},
      {{".", "--dry-run", "--", "-set"}, 0, "QV.COM on -set", ""},  // as patch(1) says --check
      {{"--", "-set", "--check"}, 2, "", "qvpatch: --check: No such file or directory\n"},
      // "/?" after a "--" and another DISKETTE is a DISKETTE too, on Windows as well.
      {{"--", "-set", "/?"}, 2, "", "qvpatch: /?: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(scratch.path(), c.arguments, "abc", &output, &errors), c.status);
    EXPECT_EQ(output.substr(0, c.output.size()), c.output);
    if (c.errors.back() == ' ') {
      EXPECT_EQ(errors.rfind(c.errors, 0), 0u) << errors;  // the system's reason follows
    } else {
      EXPECT_EQ(errors, c.errors);
    }
  }
  for (const DisketteFile& file : set) {
    EXPECT_EQ(ReadFile(scratch.path() / "-set" / file.name), file.bytes) << file.name;
  }
  std::string output, errors;
  // A drive's root keeps its backslash: "Z:\" is wine's Z: drive's root,
  // the Linux root, not the current folder of Z:, where the set lies.
  if (TestingWindowsBuild()) {
    EXPECT_EQ(RunQvpatch(scratch.path() / "-set", {"Z:\\"}, "abc", &output, &errors), 1) << errors;
    EXPECT_NE(errors.find("qvpatch: QV.COM: not on Z:\\\n"), std::string::npos) << errors;
    for (const DisketteFile& file : set) {
      EXPECT_EQ(ReadFile(scratch.path() / "-set" / file.name), file.bytes) << file.name;
    }
  }
  // Patched from "-set", given after the current directory and a "--".
  EXPECT_EQ(RunQvpatch(scratch.path(), {".", "--", "-set"}, "abc", &output, &errors), 0) << errors;
  EXPECT_EQ(output, CleanRunOutput("abc"));
}

// One diagnostic is one line, whatever bytes the names in it hold: a byte
// that is not printable shows escaped, as `ls -b` shows it.
TEST(HostDiagnostics, AreOneLineEachWithUnprintableBytesEscaped) {
  ScratchFolder scratch;
  struct Case {
    std::string path;   // missing, so refused at start
    std::string shown;  // as the diagnostic names it
    bool linuxOnly;     // wine hands over only well-formed UTF-8
  } const cases[] = {
      {"new\nline.img", "new\\nline.img", false},
      {"tab\tcr\r.img", "tab\\tcr\\r.img", false},
      {"escape\033[2J.img", "escape\\033[2J.img", false},
      {"\x7f\x01.img", "\\177\\001.img", false},
      {"caf\xc3\xa9.img", "caf\xc3\xa9.img", false},  // a letter of UTF-8 is printable
      {"bad\xff\xc3.img", "bad\\377\\303.img", true},
      {"c1\xc2\x9b.img", "c1\\302\\233.img", true},  // a C1 control, CSI
      {"back\\slash", "back\\slash", true},  // on Windows and on a diskette it separates folders
  };
  for (const Case& c : cases) {
    if (c.linuxOnly && TestingWindowsBuild()) {
      continue;
    }
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(scratch.path(), {c.path}, "", &output, &errors), 2) << c.shown;
    EXPECT_EQ(errors, "qvpatch: " + c.shown + ": No such file or directory\n");
  }
  if (TestingWindowsBuild()) {
    return;  // wine shows a Linux name with a line feed in it by another name
  }
  // A name whose escapes outgrow the line is cut at an escape's end, and
  // nothing after the cut is shown: the line is the diagnostic's start.
  {
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(scratch.path(), {std::string(4000, '\x01')}, "", &output, &errors), 2);
    ASSERT_EQ(CountLines(errors), 1) << errors.size();
    std::string shown = errors.substr(9, errors.size() - 10);
    EXPECT_EQ(errors.rfind("qvpatch: ", 0), 0u);
    EXPECT_GT(shown.size(), 4000u);
    EXPECT_EQ(shown.size() % 4, 0u);
    EXPECT_EQ(shown.find_first_not_of("\\001"), std::string::npos) << shown.substr(0, 80);
  }
  // A line of the longest length, 3 x 4096 bytes with its line end, is
  // written whole; one byte more, and the reason's last letter is cut, so
  // that the line end still fits. The reason is the system's for a long
  // name, found first.
  {
    const std::string kFirst = "qvpatch: " + std::string(300, 'n') + ": ";
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(scratch.path(), {std::string(300, 'n')}, "", &output, &errors), 2);
    ASSERT_EQ(errors.rfind(kFirst, 0), 0u) << errors;
    const std::string reason = errors.substr(kFirst.size(), errors.size() - kFirst.size() - 1);
    const size_t kLongest = 3 * 4096;
    for (size_t more : {0, 1}) {
      SCOPED_TRACE(more == 0 ? "the longest line" : "one byte more");
      std::string name(kLongest - 1 - 9 - 2 - reason.size() + more, 'n');
      EXPECT_EQ(RunQvpatch(scratch.path(), {name}, "", &output, &errors), 2);
      std::string line = "qvpatch: " + name + ": " + reason;
      line.resize(line.size() - more);
      EXPECT_TRUE(errors == line + "\n")
          << errors.size() << " bytes, ending "
          << testing::PrintToString(
                 errors.substr(errors.size() - std::min<size_t>(40, errors.size())));
    }
  }
  // A folder's name in the reason is escaped the same way.
  fs::path folder = scratch.path() / "two\nlines";
  fs::create_directory(folder);
  std::string output, errors;
  EXPECT_EQ(RunQvpatch(scratch.path(), {folder.filename().string()}, "a", &output, &errors), 1);
  EXPECT_NE(errors.find("qvpatch: QV.COM: not on two\\nlines\n"), std::string::npos) << errors;
  // The line above, the prompt shown again, and where the keys ended.
  EXPECT_EQ(CountLines(errors), 3) << errors;
}

// The host starts without the C++ runtime: nothing it does not use is
// loaded (the plain build is static; no build names libstdc++). The Windows
// program imports from Windows' own DLLs alone.
TEST(HostProgramLinking, LoadsNoCxxRuntime) {
#if defined(__SANITIZE_ADDRESS__)
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "the sanitizer runtime brings its own libraries";
  }
#endif
  std::string command =
      std::string(TestingWindowsBuild() ? "x86_64-w64-mingw32-objdump -p " : "readelf -d ") +
      QvpatchPath();
  std::string text;
  EXPECT_EQ(RunTool(command, &text), 0) << text;
  EXPECT_EQ(text.find("libstdc++"), std::string::npos) << text;
  EXPECT_EQ(text.find("libgcc_s"), std::string::npos) << text;
  if (TestingWindowsBuild()) {
    const std::set<std::string> windowsOwn = {"KERNEL32.dll", "msvcrt.dll", "SHELL32.dll"};
    std::set<std::string> imported;
    for (size_t at = 0; (at = text.find("DLL Name: ", at)) != std::string::npos;) {
      at += strlen("DLL Name: ");
      imported.insert(text.substr(at, text.find('\n', at) - at));
    }
    EXPECT_FALSE(imported.empty()) << text;
    for (const std::string& dll : imported) {
      EXPECT_EQ(windowsOwn.count(dll), 1u) << dll << " is not one of Windows' own DLLs";
    }
  }
}

// The distribution for Windows: the program as built and a readme whose
// every line ends in CR LF, as Notepad and the Command Prompt's type expect.
TEST(WindowsDistribution, TheZipHoldsTheProgramAndAReadmeWithCrLfLineEnds) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "the Windows program's distribution";
  }
  const std::string zip = (fs::path(QvpatchPath()).parent_path() / "qvpatch-windows.zip").string();
  auto member = [&](const char* name) {
    std::string text;
    std::string command = "unzip -p '" + zip + "' " + name + " 2>/dev/null";
    EXPECT_EQ(RunTool(command, &text), 0) << command;
    return text;
  };
  Bytes program = ReadFile(QvpatchPath());
  EXPECT_EQ(member("qvpatch.exe"), std::string(program.begin(), program.end()));
  std::string readme = member("README.TXT");
  ASSERT_NE(readme.find("qvpatch startup.img install.img runtime.img\r\n"), std::string::npos);
  for (size_t at = 0; (at = readme.find('\n', at)) != std::string::npos; ++at) {
    ASSERT_TRUE(at > 0 && readme[at - 1] == '\r') << "a bare line feed at byte " << at;
  }
}

// Why a load failed, on standard error: which file, where, and why.
class FailedLoads : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const DisketteFile& file : MakeStandardSet(6)) {
      WriteFile(folder / file.name, file.bytes);
    }
  }
  // Runs in the folder with the keys given; standard output must be what
  // the console shows, whatever is said on standard error.
  std::string ErrorsOfRun(const std::string& keys, int* status) {
    std::string output, errors;
    *status = RunQvpatch(folder, {}, keys, &output, &errors);
    EXPECT_EQ(output.find("qvpatch:"), std::string::npos) << output;
    return errors;
  }
  std::string Line(const std::string& subject, const std::string& reason) {
    return "qvpatch: " + subject + ": " + reason + "\n";
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
};

TEST_F(FailedLoads, EachSaysWhichFileWhereAndWhy) {
  const std::string here = ProgramPath(folder);
  const std::string qv = ProgramPath(folder / "QV.COM");
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& folder);
    std::string line;
  } const cases[] = {
      {"not there", [](const fs::path& f) { fs::remove(f / "QV.COM"); },
       Line("QV.COM", "not on " + here)},
      {"read-only", [](const fs::path& f) { chmod((f / "QV.COM").c_str(), 0444); },
       Line(qv, "read-only (no owner write permission)")},
      {"a directory",
       [](const fs::path& f) {
         fs::remove(f / "QV.COM");
         fs::create_directory(f / "QV.COM");
       },
       Line(qv, "not a regular file")},
      {"too long", [](const fs::path& f) { WriteFile(f / "QV.COM", RandomBytes(60001, 1)); },
       Line(qv, "longer than 60,000 bytes (60001 bytes)")},
      {"overlay too short",
       [](const fs::path& f) { WriteFile(f / "QVMEX.OVL", RandomBytes(399, 2)); },
       Line(ProgramPath(folder / "QVMEX.OVL"), "too short for its directory (399 of 400 bytes)")},
      // The end of the file is no read error, on any host.
      {"overlay empty", [](const fs::path& f) { WriteFile(f / "QVMEX.OVL", {}); },
       Line(ProgramPath(folder / "QVMEX.OVL"), "too short for its directory (0 of 400 bytes)")},
  };
  for (const Case& c : cases) {
    SetUp();  // the case before removed its QV.COM
    c.spoil(folder);
    int status;
    std::string errors = ErrorsOfRun("abcd", &status);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_NE(errors.find(c.line), std::string::npos) << c.what << ":\n" << errors;
    fs::remove_all(folder / "QV.COM");
  }
}

TEST_F(FailedLoads, AFileBeyondTheServicesThirtyTwoBitsFailsItsLoadAndIsNeverWritten) {
  // 4 GiB + 40,000 bytes, its first 40,000 a patchable program file: cut to
  // 32 bits, its position would say 40,000 and the run would patch it.
  const DisketteFile qv = MakeStandardSet(6)[0];
  const off_t size = (off_t{1} << 32) + 40000;
  int fd = open((folder / "QV.COM").c_str(), O_WRONLY | O_TRUNC);
  ASSERT_GE(fd, 0);
  bool sparse = ftruncate(fd, size) == 0;
  close(fd);
  if (!sparse) {
    GTEST_SKIP() << "this file system cannot hold a sparse file over 4 GiB";
  }
  fd = open((folder / "QV.COM").c_str(), O_WRONLY);
  ASSERT_EQ(pwrite(fd, qv.bytes.data(), qv.bytes.size(), 0), static_cast<ssize_t>(qv.bytes.size()));
  close(fd);
  struct stat before;
  ASSERT_EQ(stat((folder / "QV.COM").c_str(), &before), 0);

  int status;
  std::string errors = ErrorsOfRun("ab", &status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find(Line(ProgramPath(folder / "QV.COM"), "seek error: a position past 4 GiB")),
            std::string::npos)
      << errors;
  struct stat after;
  ASSERT_EQ(stat((folder / "QV.COM").c_str(), &after), 0);
  EXPECT_EQ(after.st_size, size);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  Bytes head(qv.bytes.size());
  fd = open((folder / "QV.COM").c_str(), O_RDONLY);
  ASSERT_EQ(pread(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  close(fd);
  EXPECT_EQ(head, qv.bytes);
}

// The account on standard error, one line per target and per member as its
// outcome is known, and the line that closes a failed run; standard output
// stays the console's bytes alone.
TEST_F(FailedLoads, EachRunGivesItsAccountPerTargetAndMember) {
  auto at = [&](const std::string& name) { return ProgramPath(folder / name); };
  const std::string ovl = at("QVMEX.OVL") + ": ";
  const std::string kSixFit = " (the 6 of its 9 bytes that fit before the end)";
  const char* const members[] = {"VELMOR", "VELKIS", "VELQUO2", "VELNUD", "VELORA", "VELHUMP"};
  const uint32_t memberSites[] = {2897, 2874, 2440, 2172, 1152, 940};
  auto members_saying = [&](const std::string& reason) {
    std::string lines;
    for (const char* member : members) {
      lines += Line(ovl + member, reason);
    }
    return lines;
  };
  std::string patchedMembers;
  // VELKIS ends with its signature: six of the replacement's bytes fit.
  for (int i = 0; i < 6; ++i) {
    patchedMembers += Line(ovl + members[i], "patched at offset " + std::to_string(memberSites[i]) +
                                                 (i == 1 ? kSixFit : ""));
  }
  const std::string patchedInstall = Line(at("TESK.COM"), "patched at offset 690") +
                                     Line(at("VORGA.EXE"), "patched at offset 1234") +
                                     Line(at("DUMEL.EXE"), "patched at offset 99");
  const std::string ends = ": not written, the run ends here";
  struct Case {
    const char* what;
    void (*spoil)(const fs::path& folder);
    int status;
    std::string console;
    std::string errors;
  } const cases[] = {
      {"every target patched", [](const fs::path&) {}, 0, CleanRunOutput("abc"),
       Line(at("QV.COM"), "patched at offset 37655") + patchedInstall + patchedMembers},
      {"no in-place signature anywhere",
       [](const fs::path& f) {
         for (const DisketteFile& file : MakeStandardSet(6)) {
           Bytes bytes = file.bytes;
           for (size_t at = 0;
                file.name != "QV.COM" && file.name != "TESK.COM" && at + 6 <= bytes.size(); ++at) {
             if (std::equal(kTestInPlaceSignature.begin(), kTestInPlaceSignature.end(),
                            bytes.begin() + at)) {
               bytes[at] = 0;
             }
           }
           WriteFile(f / file.name, bytes);
         }
       },
       0, CleanRunOutput("abc"),
       Line(at("QV.COM"), "patched at offset 37655") +
           Line(at("TESK.COM"), "patched at offset 690") +
           Line(at("VORGA.EXE"), "no signature: written back unchanged") +
           Line(at("DUMEL.EXE"), "no signature: written back unchanged") +
           members_saying("no signature: written back unchanged")},
      {"the optional file missing", [](const fs::path& f) { fs::remove(f / "DUMEL.EXE"); }, 0,
       CleanRunOutput("abc"),
       Line(at("QV.COM"), "patched at offset 37655") +
           Line(at("TESK.COM"), "patched at offset 690") +
           Line(at("VORGA.EXE"), "patched at offset 1234") +
           Line("DUMEL.EXE", "not on " + ProgramPath(folder)) +
           Line("DUMEL.EXE", "skipped: not in the current directory (the run goes on without it)") +
           patchedMembers},
      {"the optional file too long",
       [](const fs::path& f) { WriteFile(f / "DUMEL.EXE", RandomBytes(60001, 4)); }, 0,
       CleanRunOutput("abc"),
       Line(at("QV.COM"), "patched at offset 37655") +
           Line(at("TESK.COM"), "patched at offset 690") +
           Line(at("VORGA.EXE"), "patched at offset 1234") +
           Line(at("DUMEL.EXE"),
                "present but not patched: longer than 60,000 bytes (60001 bytes) (the run goes "
                "on without it)") +
           patchedMembers},
      {"no anchor at or after 0x9000 in the program file",
       [](const fs::path& f) { WriteFile(f / "QV.COM", RandomBytes(40000, 3)); }, 1,
       kBanner + kStartup + kContinue + "a" + kFailure,
       Line(at("QV.COM"), "no anchor at or after offset 36864" + ends) +
           Line("run",
                "failed at the Startup Diskette prompt; targets not reached: TESK.COM, "
                "VORGA.EXE, DUMEL.EXE, QVMEX.OVL")},
      {"the only anchor of tesk.com 5 bytes from its start",
       [](const fs::path& f) {
         Bytes tesk = RandomBytes(3000, 7);
         Place(tesk, 5, kTestAnchorSignature);
         WriteFile(f / "TESK.COM", tesk);
       },
       1, kBanner + kStartup + kContinue + "a" + kInstallation + kContinue + "b" + kFailure,
       Line(at("QV.COM"), "patched at offset 37655") +
           Line(at("TESK.COM"),
                "the first anchor, at offset 5, lies closer than 10 bytes to the start" + ends) +
           Line("run",
                "failed at the Installation Diskette prompt; written: QV.COM; targets not "
                "reached: VORGA.EXE, DUMEL.EXE, QVMEX.OVL")},
      {"an overlay directory without VELHUMP",
       [](const fs::path& f) {
         Bytes overlay = MakeStandardSet(6)[4].bytes;
         overlay[OverlayEntryAt(1) + 3] = 'X';  // "VELHUMP " becomes "VELXUMP "
         WriteFile(f / "QVMEX.OVL", overlay);
       },
       1,
       kBanner + kStartup + kContinue + "a" + kInstallation + kContinue + "b" + kRuntime +
           kContinue + "c" + kFailure,
       Line(at("QV.COM"), "patched at offset 37655") + patchedInstall +
           Line(ovl + "VELHUMP", "missing from the directory: nothing written, the run ends here") +
           Line("run",
                "failed at the Runtime/Report/Utility Diskette prompt; written: QV.COM, "
                "TESK.COM, VORGA.EXE, DUMEL.EXE; every target was reached")},
      // Last: the mode stays for the cases after it.
      {"the optional file read-only",
       [](const fs::path& f) { chmod((f / "DUMEL.EXE").c_str(), 0444); }, 0, CleanRunOutput("abc"),
       Line(at("QV.COM"), "patched at offset 37655") +
           Line(at("TESK.COM"), "patched at offset 690") +
           Line(at("VORGA.EXE"), "patched at offset 1234") +
           Line(at("DUMEL.EXE"), "read-only (no owner write permission)") +
           Line("DUMEL.EXE", "present but not patched: " + at("DUMEL.EXE") +
                                 ": read-only (no owner write permission) (the run goes on "
                                 "without it)") +
           patchedMembers},
  };
  for (const Case& c : cases) {
    SetUp();
    c.spoil(folder);
    std::string output, errors;
    EXPECT_EQ(RunQvpatch(folder, {}, "abc", &output, &errors), c.status) << c.what;
    EXPECT_EQ(output, c.console) << c.what;
    EXPECT_EQ(errors, c.errors) << c.what;
  }
}

// A second run finds what the first one did.
TEST_F(FailedLoads, ASecondRunsAccountSaysAlreadyPatched) {
  int status;
  ErrorsOfRun("abc", &status);
  ASSERT_EQ(status, 0);
  auto at = [&](const std::string& name) { return ProgramPath(folder / name); };
  std::string expected;
  for (const char* name : {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE"}) {
    expected += Line(at(name), "already patched");
  }
  // VELKIS ends with its signature: only six replacement bytes fit, and
  // they are found again.
  for (const char* member : {"VELMOR", "VELKIS", "VELQUO2", "VELNUD", "VELORA", "VELHUMP"}) {
    expected += Line(at("QVMEX.OVL") + ": " + member,
                     std::string(member) == "VELKIS"
                         ? "already patched (the 6 of its 9 bytes that fit before the end)"
                         : "already patched");
  }
  EXPECT_EQ(ErrorsOfRun("abc", &status), expected);
  EXPECT_EQ(status, 0);
}

}  // namespace
