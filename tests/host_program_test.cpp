// The built host program, run for real in a scratch folder: keys from a pipe
// or a pseudo-terminal, the console and every file checked byte for byte.

#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include <filesystem>

#include "tests/console_texts.h"
#include "tests/host_runner.h"
#include "tests/shared_scenarios.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

class HostProgram : public ::testing::Test {
 protected:
  void SetUp() override { set = MakeStandardSet(21); }

  // The file's name as stored on the host, in its own case or in lower case.
  static std::string NameOnDisk(const DisketteFile& file, bool lowerCase) {
    std::string name = file.name;
    for (char& c : name) {
      c = lowerCase ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : c;
    }
    return name;
  }
  void InsertSet(bool lowerCase = false) {
    for (const DisketteFile& file : set) {
      WriteFile(folder / NameOnDisk(file, lowerCase), file.bytes);
    }
  }
  int RunWithKeys(const std::string& keys, std::string* output) {
    return ::RunWithKeys(folder, keys, output);
  }
  void ExpectAllPatched(bool lowerCase = false) {
    for (const DisketteFile& file : set) {
      EXPECT_EQ(ReadFile(folder / NameOnDisk(file, lowerCase)), Patched(file)) << file.name;
    }
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::vector<DisketteFile> set;
};

// The scenarios that the DOS program is run through too.
TEST(HostProgramScenarios, GiveTheSharedAnswers) {
  for (const DisketteScenario& scenario : SharedScenarios()) {
    SCOPED_TRACE(scenario.name);
    std::string output;
    std::map<std::string, Bytes> after;
    EXPECT_EQ(RunScenarioOnHost(scenario, &output, &after), scenario.HostExitStatus());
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

// From a pipe or a file each byte is a key and its own echo, Escape too:
// the console's bytes are the keys, with no terminal to take them for a
// control sequence.
TEST_F(HostProgram, KeysFromAPipeOrAFileAreEchoedAsTheyCame) {
  const std::string keys = "\x1b[A";
  for (bool fromFile : {false, true}) {
    SCOPED_TRACE(fromFile ? "from a file" : "from a pipe");
    InsertSet();
    WriteFile(folder / "keys.txt", Bytes(keys.begin(), keys.end()));
    Session session(folder, false,
                    fromFile ? "exec $QVPATCH_LAUNCHER \"$QVPATCH\" <keys.txt" : nullptr);
    if (!fromFile) {
      session.Type(keys);
    }
    session.CloseInput();
    EXPECT_EQ(session.Wait(), 0);
    EXPECT_EQ(session.Output(), CleanRunOutput(keys));
    ExpectAllPatched();
  }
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
  const DisketteFile& qv = set[0];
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
      // Writable, and it opens read-write: only the regular-file rule stops it.
      {"a link to a character device",
       [](const fs::path& p, const Bytes&) { fs::create_symlink("/dev/null", p); }},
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

// Each way a run ends: its exit status and, for a run that stopped waiting
// for a key, the one line on standard error that says where and what it
// never reached. Standard output keeps the console's bytes alone.
TEST_F(HostProgram, EachEndingHasItsExitStatusAndExplanation) {
  const std::string notReached = "; targets not reached: ";
  struct Case {
    const char* what;
    std::vector<std::string> removed;  // from the standard set
    bool qvWithoutAnchor;
    std::string keys;
    int status;
    std::string output;
    std::string errors;
  } const cases[] = {
      {"patched", {}, false, "abc", 0, CleanRunOutput("abc"), ""},
      {"no key at all",
       {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"},
       false,
       "",
       1,
       kBanner + kStartup + kContinue + "\r\n",
       "qvpatch: standard input: ended at the Startup Diskette prompt" + notReached +
           "QV.COM, TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL\n"},
      {"the keys end while the overlay file is missing",
       {"QVMEX.OVL"},
       false,
       "abc",
       1,
       kBanner + kStartup + kContinue + "a" + kInstallation + kContinue + "b" + kRuntime +
           kContinue + "c" + kRuntime + kContinue + "\r\n",
       // The failed load of the overlay file says why; the prompt shown again,
       // how to stop; the end of the keys, where.
       "qvpatch: QVMEX.OVL: not on " + ProgramPath(folder) + "\n" +
           "qvpatch: the Runtime/Report/Utility Diskette prompt: shown again: QVMEX.OVL is not in "
           "the current directory; Ctrl-C ends the run, with nothing more written\n"
           "qvpatch: standard input: ended at the Runtime/Report/Utility Diskette prompt; "
           "written: QV.COM, TESK.COM, VORGA.EXE, DUMEL.EXE" +
           notReached + "QVMEX.OVL\n"},
      {"the failure message",
       {},
       true,
       "abc",
       1,
       kBanner + kStartup + kContinue + "a" + kFailure,
       "qvpatch: run: failed at the Startup Diskette prompt" + notReached +
           "TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL\n"},
  };
  for (const Case& c : cases) {
    InsertSet();
    for (const std::string& name : c.removed) {
      fs::remove(folder / name);
    }
    if (c.qvWithoutAnchor) {
      WriteFile(folder / "QV.COM", RandomBytes(40000, 3));
    }
    std::string output, errors;
    EXPECT_EQ(::RunWithKeys(folder, c.keys, &output, &errors), c.status) << c.what;
    EXPECT_EQ(output, c.output) << c.what;
    // The account of each target comes first; the explanation ends it.
    EXPECT_TRUE(EndsWith(errors, c.errors)) << c.what << ":\n" << errors;
    EXPECT_EQ(errors.find("qvpatch: standard"), errors.rfind("qvpatch: standard")) << errors;
  }
  EXPECT_EQ(ReadFile(folder / "QV.COM"), RandomBytes(40000, 3)) << "a failed patch writes nothing";
}

// A reader of standard output that goes away ends the run at its next print,
// with status 1 rather than by SIGPIPE; every file is then either as it was
// or wholly patched, and no later one is opened.
TEST_F(HostProgram, AClosedConsoleEndsTheRunWhereItWouldPrint) {
  const char* const prompts[] = {"the Startup Diskette prompt", "the Installation Diskette prompt",
                                 "the Runtime/Report/Utility Diskette prompt"};
  const char* const notReached[] = {"QV.COM, TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL",
                                    "TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL", "QVMEX.OVL"};
  const char* const written[] = {"", "; written: QV.COM",
                                 "; written: QV.COM, TESK.COM, VORGA.EXE, DUMEL.EXE"};
  for (int closedAt = 0; closedAt < 3; ++closedAt) {
    SCOPED_TRACE(prompts[closedAt]);
    InsertSet();
    Session session(folder, false);
    for (int prompt = 0; prompt < closedAt; ++prompt) {
      ASSERT_TRUE(session.ReadUntil(kContinue));
      session.Type("k");
    }
    ASSERT_TRUE(session.ReadUntil(kContinue));
    session.CloseConsole();
    session.Type("kkk");
    session.CloseInput();
    EXPECT_EQ(session.Wait(), 1) << "a negative status is the signal that ended it";
    EXPECT_TRUE(
        EndsWith(session.Errors(), std::string("qvpatch: standard output: lost (Broken pipe) at ") +
                                       prompts[closedAt] + written[closedAt] +
                                       "; targets not reached: " + notReached[closedAt] + "\n"))
        << session.Errors();
    // The stages before the closed prompt patched their files; no other changed.
    size_t stageFiles[] = {0, 1, 4, 5};
    for (size_t i = 0; i < set.size(); ++i) {
      bool reached = i < stageFiles[closedAt];
      EXPECT_EQ(ReadFile(folder / set[i].name), reached ? Patched(set[i]) : set[i].bytes)
          << set[i].name;
    }
  }
}

TEST_F(HostProgram, NoFileLongerThanTheWorkBufferIsWritten) {
  // "DUMEL.EXE" is optional: the run succeeds whether or not it loads.
  const uint32_t sizes[] = {0, 1, 5, 6, 59999, 60000, 60001, 65535, 65536, 70000};
  for (uint32_t size : sizes) {
    InsertSet();
    DisketteFile dumel{"DUMEL.EXE", RandomBytes(size, size), {}};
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

// A second run finds every file already patched: the in-place signature's
// next occurrence stays, and every byte is as the first run left it.
TEST_F(HostProgram, ASecondRunLeavesTheFirstRunsBytes) {
  InsertSet();
  std::string output;
  ASSERT_EQ(RunWithKeys("abc", &output), 0);
  std::vector<Bytes> once;
  for (const DisketteFile& file : set) {
    once.push_back(ReadFile(folder / file.name));
  }
  ASSERT_EQ(RunWithKeys("abc", &output), 0);
  EXPECT_EQ(output, CleanRunOutput("abc"));
  for (size_t i = 0; i < set.size(); ++i) {
    EXPECT_EQ(ReadFile(folder / set[i].name), once[i]) << set[i].name;
    EXPECT_EQ(once[i], Patched(set[i])) << set[i].name;
  }
}

TEST_F(HostProgram, SeesADisketteChangedBetweenPrompts) {
  // The folder is looked up by its path at every open, as a mount point
  // whose image is changed would need.
  fs::path other = folder.string() + "-other";
  fs::create_directory(other);
  for (const DisketteFile& file : set) {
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

// At a terminal a diagnostic starts a line of its own: the echoed key that
// came before it does not end its line.
TEST_F(HostProgram, AtATerminalADiagnosticAfterAnEchoedKeyStartsALineOfItsOwn) {
  InsertSet();
  fs::remove(folder / "QV.COM");
  Session session(folder, true);
  ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type("x");
  ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
  std::string shown = Shown(session);
  size_t key = shown.find("...\r\r\nx");
  size_t line = shown.find("qvpatch:", key);
  ASSERT_NE(line, std::string::npos) << testing::PrintToString(shown);
  // A line feed, which the terminal shows as CR LF (or, under wine, which
  // writes a CR LF itself, as CR CR LF).
  std::string between = shown.substr(key + 7, line - key - 7);
  EXPECT_TRUE(between == "\r\n" || between == "\r\r\n") << testing::PrintToString(shown);
  EXPECT_NE(shown.find("QV.COM:", line), std::string::npos) << shown;
}

// With standard output a file and standard error the terminal, as in
// `qvpatch > log`, the echoed key went to the file: the terminal's line is
// no longer open, and no diagnostic starts with a blank line.
TEST_F(HostProgram, WithTheConsoleInAFileNoDiagnosticAtATerminalStartsWithABlankLine) {
  InsertSet();
  fs::remove(folder / "QV.COM");
  Session session(folder, true, "exec $QVPATCH_LAUNCHER \"$QVPATCH\" >console.txt");
  // The prompt's continue line, the count-th one, reached the file.
  auto prompted = [&](size_t count) {
    for (int tenths = 0; tenths < 200; ++tenths) {
      Bytes bytes = ReadFile(folder / "console.txt");
      std::string console(bytes.begin(), bytes.end());
      size_t seen = 0;
      for (size_t at = console.find(kContinue); at != std::string::npos;
           at = console.find(kContinue, at + 1)) {
        ++seen;
      }
      if (seen >= count) {
        return true;
      }
      usleep(100000);
    }
    return false;
  };
  for (size_t key = 0; key < 3; ++key) {
    ASSERT_TRUE(prompted(key + 1));
    ASSERT_TRUE(session.WaitForKeyMode()) << session.Output();
    if (key == 2) {
      session.Type("\x03");
      break;
    }
    session.Type(std::string(1, "xy"[key]));
    ASSERT_TRUE(session.ReadUntil("QV.COM: not on")) << session.Output();
  }
  session.Wait();
  std::string lines;
  for (char c : Shown(session)) {
    if (c != '\r') {
      lines += c;
    }
  }
  EXPECT_EQ(lines.rfind("qvpatch: ", 0), 0u) << testing::PrintToString(lines);
  EXPECT_EQ(lines.find("\n\n"), std::string::npos) << testing::PrintToString(lines);
  Bytes console = ReadFile(folder / "console.txt");
  EXPECT_NE(std::string(console.begin(), console.end()).find(kContinue + "x"), std::string::npos);
}

// On Windows the console's mode belongs to the console, not to the program:
// one left without line input and echo would spoil the next program's
// input. Here the next program is the Command Prompt's set /p (wine's cmd),
// whose line is echoed and read whole only in the mode the run found.
TEST_F(HostProgram, OnAConsoleTheNextProgramFindsTheModeAsItWas) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "a Windows console's mode; the Linux terminal's is checked through stty";
  }
  InsertSet();
  std::string script = "exec wine cmd /v:on /c \"" + ProgramPath(QvpatchPath()) +
                       " & set /p LINE=next? & echo [!LINE!]\"";
  Session session(folder, true, script.c_str());
  for (char key : std::string("xyz")) {
    ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
    ASSERT_TRUE(session.WaitForKeyMode());
    session.Type(std::string(1, key));
  }
  ASSERT_TRUE(session.ReadUntil("next?")) << session.Output();
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type("hello\r");
  session.Wait();
  std::string shown = Shown(session);
  EXPECT_NE(shown.find("hello\r\r\n[hello]"), std::string::npos) << shown;
  ExpectAllPatched();
}

// What a terminal shows of the console's bytes: each line feed as CR LF.
std::string AsShownOnTheTerminal(const std::string& console) {
  std::string shown;
  for (char c : console) {
    shown += c == '\n' ? std::string("\r\n") : std::string(1, c);
  }
  return shown;
}

// An echo as the terminal shows it: wine's console writes a character beyond
// U+FFFF, which the program echoes whole, as one replacement character for
// each of its two UTF-16 halves.
std::string EchoAsShown(const std::string& echo) {
  bool beyondU_FFFF = echo.size() == 4 && static_cast<unsigned char>(echo[0]) >= 0xF0;
  return TestingWindowsBuild() && beyondU_FFFF ? "\xef\xbf\xbd\xef\xbf\xbd" : echo;
}

// After an echo, the line end that puts the account of the files patched
// (the host's lines) on a line of its own: a line feed, which wine's console
// writes as CR LF.
std::string LineOfItsOwn(const std::string& echo) {
  return echo.empty() ? "" : TestingWindowsBuild() ? "\r\n" : "\n";
}

// On a terminal one keystroke answers one prompt, however many bytes it
// sends and whatever was typed before the prompt appeared; the echo is the
// keystroke's first character, and nothing for an escape sequence.
TEST_F(HostProgram, OnATerminalEachKeystrokeAnswersOnePrompt) {
  struct Case {
    const char* what;
    std::string typedAhead;  // before the program starts
    std::string keystrokes[3];
    std::string echoes[3];
    bool byteByByte = false;  // as a slow link may deliver a keystroke
  } const cases[] = {
      {"arrow and function keys", "", {"\x1b[A", "\x1b[B", "\x1bOP"}, {"", "", ""}},
      {"a burst pasted at each prompt", "", {"xyz", "hello", "12\r"}, {"x", "h", "1"}},
      {"characters of two to four UTF-8 bytes",
       "",
       {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82"},
       {"\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x99\x82"}},
      {"keys typed before the first prompt", "abc", {"x", "y", "z"}, {"x", "y", "z"}},
      {"escape sequences a byte at a time",
       "",
       {"\x1b[A", "\x1b[1;5C", "\x1bOP"},
       {"", "", ""},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InsertSet();
    std::string script = std::string("sleep 0.3; ") + kThenShowTerminal;
    Session session(folder, true, script.c_str());
    session.Type(c.typedAhead);
    for (const std::string& keystroke : c.keystrokes) {
      ASSERT_TRUE(session.ReadUntil("continue...")) << session.Output();
      ASSERT_TRUE(session.WaitForKeyMode());
      if (!c.byteByByte) {
        session.Type(keystroke);
      }
      for (size_t i = 0; c.byteByByte && i < keystroke.size(); ++i) {
        session.Type(keystroke.substr(i, 1));
        usleep(5000);
      }
    }
    ASSERT_TRUE(session.ReadUntil("successfully patched"));
    EXPECT_EQ(session.Wait(), 0);
    std::string console =
        kBanner + kStartup + kContinue + EchoAsShown(c.echoes[0]) + LineOfItsOwn(c.echoes[0]) +
        kInstallation + kContinue + EchoAsShown(c.echoes[1]) + LineOfItsOwn(c.echoes[1]) +
        kRuntime + kContinue + EchoAsShown(c.echoes[2]) + LineOfItsOwn(c.echoes[2]) + kSuccess;
    // wine's console wraps at 80 columns.
    std::string shown = WithoutHostLines(Shown(session), TestingWindowsBuild() ? 80 : 0);
    EXPECT_NE(shown.find(AsShownOnTheTerminal(console) + "[status 0]"), std::string::npos) << shown;
    EXPECT_TRUE(TerminalRestored(shown)) << shown;
    ExpectAllPatched();
  }
}

// Ctrl-Z at a prompt, under a shell with job control: the program stops and
// the shell has the terminal, with its settings as they were; fg brings the
// program back waiting for its key, and the run goes on. (dash, unlike bash,
// leaves the settings of a stopped job as the job left them.)
TEST_F(HostProgram, CtrlZStopsTheRunAndFgResumesIt) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "Windows has no job control: Ctrl-Z is a key there";
  }
  InsertSet();
  Session session(folder, true, "PS1='$ ' exec sh -i");
  ASSERT_TRUE(session.ReadUntil("$ "));
  session.Type("\"$QVPATCH\"\r");
  ASSERT_TRUE(session.ReadUntil("continue..."));
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type("\x1a");
  ASSERT_TRUE(session.ReadUntil("Stopped")) << "the shell never got control: " << session.Output();
  ASSERT_TRUE(session.ReadUntil("$ "));
  session.Type("stty -a; echo '[stty done]'\r");
  ASSERT_TRUE(session.ReadUntil("[stty done]\r\n"));
  std::string settings = session.Output().substr(session.Output().rfind("speed "));
  EXPECT_NE(settings.find(" icanon"), std::string::npos) << settings;
  EXPECT_NE(settings.find(" echo "), std::string::npos) << settings;
  session.Type("fg\r");
  ASSERT_TRUE(session.ReadUntil("fg\r\n"));
  ASSERT_TRUE(session.ReadUntil("QVPATCH")) << "the job fg resumes: " << session.Output();
  ASSERT_TRUE(session.WaitForKeyMode());
  for (char key : std::string("xyz")) {
    session.Type(std::string(1, key));
    ASSERT_TRUE(session.ReadUntil(key == 'z' ? "successfully patched" : "continue..."))
        << session.Output();
    if (key != 'z') {
      ASSERT_TRUE(session.WaitForKeyMode());
    }
  }
  ASSERT_TRUE(session.ReadUntil("$ "));
  session.Type("echo \"[status $?]\"; exit\r");
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_NE(session.Output().find("[status 0]"), std::string::npos) << session.Output();
  ExpectAllPatched();
}

// A terminal that hangs up is a lost console too: the run ends with status 1
// where it next reads or prints, never by SIGHUP, and opens nothing more.
TEST_F(HostProgram, ATerminalThatHangsUpEndsTheRunWithStatusOne) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "wine ends its process by SIGHUP when the terminal hangs up, before the "
                    "program sees anything; Windows' closed console comes as CTRL_CLOSE_EVENT";
  }
  InsertSet();
  Session session(folder, true);
  ASSERT_TRUE(session.ReadUntil("continue..."));
  ASSERT_TRUE(session.WaitForKeyMode());
  session.Type("x");
  ASSERT_TRUE(session.ReadUntil("continue..."));
  ASSERT_TRUE(session.WaitForKeyMode());
  session.CloseConsole();
  EXPECT_EQ(session.Wait(), 1) << "a negative status is the signal that ended it";
  EXPECT_EQ(ReadFile(folder / "QV.COM"), Patched(set[0]));
  for (size_t i = 1; i < set.size(); ++i) {
    EXPECT_EQ(ReadFile(folder / set[i].name), set[i].bytes) << set[i].name;
  }
}

// A hang-up with the terminal still there (kill -HUP) ends the run at once
// at a prompt, as the end of the keys does, rather than waiting on in line
// mode for a key that would need Enter and show twice; also for a program
// started with the hang-up blocked, as some launchers start their children.
TEST_F(HostProgram, AHangUpAtAPromptEndsTheRunAtOnceWithStatusOne) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "signals are Linux's";
  }
  const char* const kStarts[] = {
      nullptr,
      "exec perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGHUP)) or die; "
      "exec @ARGV' \"$QVPATCH\""};
  for (const char* start : kStarts) {
    SCOPED_TRACE(start == nullptr ? "started as it is" : "started with SIGHUP blocked");
    InsertSet();
    Session session(folder, true, start);
    ASSERT_TRUE(session.ReadUntil("continue..."));
    ASSERT_TRUE(session.WaitForKeyMode());
    session.Type("x");
    ASSERT_TRUE(session.ReadUntil("Insert Installation Diskette"));
    ASSERT_TRUE(session.ReadUntil("continue..."));
    ASSERT_TRUE(session.WaitForKeyMode());
    kill(session.Pid(), SIGHUP);
    bool ended = session.ReadUntil(
        "qvpatch: standard input: hung up at the Installation Diskette "
        "prompt; written: QV.COM; targets not reached: TESK.COM, VORGA.EXE, "
        "DUMEL.EXE, QVMEX.OVL");
    EXPECT_TRUE(ended) << session.Output();
    if (!ended) {
      kill(session.Pid(), SIGKILL);  // still waiting for its key
    }
    EXPECT_EQ(session.Wait(), 1);
    EXPECT_EQ(ReadFile(folder / "QV.COM"), Patched(set[0]));
    for (size_t i = 1; i < set.size(); ++i) {
      EXPECT_EQ(ReadFile(folder / set[i].name), set[i].bytes) << set[i].name;
    }
  }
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
  // Standard error, on the terminal too, says where the run stopped; wine's
  // console breaks the line at its width.
  std::string joined;
  for (char c : shown) {
    if (c != '\r' && c != '\n') {
      joined += c;
    }
  }
  std::string stopped =
      std::string("qvpatch: ") + (TestingWindowsBuild() ? "Ctrl-C" : "SIGINT") +
      ": interrupted at the Startup Diskette prompt; targets not reached: QV.COM, "
      "TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL";
  EXPECT_NE(joined.find(stopped), std::string::npos) << shown;
}

// A request to terminate, a quit or a hang-up, with the keys from a pipe (no
// terminal to lose), says where the run stopped and which targets it never reached, then ends the
// process by the signal, as a shell and a script's loop expect.
TEST_F(HostProgram, ARequestToTerminateSaysWhereTheRunStoppedAndEndsByItsSignal) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "signals are Linux's";
  }
  const struct {
    int number;
    const char* name;
  } kEnding[] = {
      {SIGTERM, "SIGTERM"}, {SIGQUIT, "SIGQUIT"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
  for (const auto& ending : kEnding) {
    InsertSet();
    Session session(folder, false);
    ASSERT_TRUE(session.ReadUntil("continue..."));
    session.Type("x");
    ASSERT_TRUE(session.ReadUntil("Insert Installation Diskette")) << session.Output();
    ASSERT_TRUE(session.ReadUntil("continue..."));
    kill(session.Pid(), ending.number);
    EXPECT_EQ(session.Wait(), -ending.number) << ending.name;
    EXPECT_EQ(session.Errors(), "qvpatch: " + (folder / "QV.COM").string() +
                                    ": patched at offset 37655\nqvpatch: " + ending.name +
                                    ": interrupted at the Installation Diskette prompt; written: "
                                    "QV.COM; targets not reached: TESK.COM, VORGA.EXE, DUMEL.EXE, "
                                    "QVMEX.OVL\n");
    EXPECT_EQ(ReadFile(folder / "QV.COM"), Patched(set[0])) << ending.name;
  }
}

}  // namespace
