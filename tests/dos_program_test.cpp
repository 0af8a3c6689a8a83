// QVPATCH.EXE under two DOSes: Debian's DOSBox 0.74, and DOSBox-X as the
// npm package emulators ships it (WebAssembly, run headless in node by
// tests/dosbox_x/run.mjs); both as a 386, DOSBox-X once as an 8086 too. The
// diskettes are on FAT12 images made by mkfs.fat and filled and read back
// with mtools, keys redirected from a file and the console redirected to
// one. Each scenario of the shared table must leave the same files as the
// host program, and show the console that DOS shows for it.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <sstream>

#include "tests/diskette_images.h"
#include "tests/host_runner.h"
#include "tests/shared_scenarios.h"
#include "tests/user_documents.h"

namespace fs = std::filesystem;

namespace {

const fs::path kDosProgram = QVPATCH_EXE_PATH;

// The DOSes the program is run on.
enum class Dos { kDosBox, kDosBoxX };

// DOSBox-X echoes a key read with function 01h to standard output, a key
// redirected from a file into a redirected console included, as DOS does;
// DOSBox 0.74 does not echo keys redirected from a file.
std::string EchoedKeys(Dos dos, const std::string& keys) {
  return dos == Dos::kDosBoxX ? keys : "";
}

std::string DosName(Dos dos) { return dos == Dos::kDosBoxX ? "DosBoxX" : "DosBox"; }

// A console that prompts without end runs to megabytes: compare no more of
// it than could match, so that a failure stays readable.
std::string Clip(const std::string& shown, const std::string& expected) {
  return shown.substr(0, expected.size() + 200);
}

std::string ReadText(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

void WriteText(const fs::path& path, const std::string& text) {
  WriteFile(path, Bytes(text.begin(), text.end()));
}

// Runs DOSBox once in home, which is its HOME too: headless, as a 386, the
// autoexec lines given and then its exit, as the user privileges says
// (empty: the tests' own). A run that prompts without end is stopped by the
// time limit, or by the limit on the size of any file written (4 MiB, above
// that of a diskette image). DOSBox's status tells nothing; its files do.
void RunDosBox(const fs::path& home, const std::string& autoexec, int seconds,
               const std::string& privileges = "") {
  WriteText(home / "dosbox.conf",
            "[sdl]\noutput=surface\n[cpu]\ncore=normal\ncputype=386\ncycles=fixed 100000\n"
            "[autoexec]\n" +
                autoexec + "exit\r\n");
  Shell("cd " + Quoted(home) + " && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy HOME=" +
        Quoted(home) + " bash -c 'ulimit -f 4096; exec " + privileges + "timeout -k 2 " +
        std::to_string(seconds) + " dosbox -conf dosbox.conf -noconsole' >/dev/null 2>&1");
}

// One start of DOSBox-X: its autoexec lines, and the runner's steps that
// pace its keyboard (JSON; empty: none).
struct DosBoxXStart {
  std::string autoexec;
  std::string steps;
};

// Runs the starts of DOSBox-X over home, through the project's runner, side
// by side: as the cpu given (386 or 8086), each its autoexec lines and then
// one that tells the runner the start is over. With atHome, home is the
// emulator's ~; otherwise it sees home's files where they are. The runner
// runs a start again on fresh copies after the emulator's own crash, at
// most twice, and says so: that is printed here, in the test's output.
// Gives the runner's status: 0 when every autoexec ran to its end in time;
// kDosBoxXCrashed when a start crashed in each of its tries, which is the
// emulator's fault and no verdict on the program (DosBox::Crashed).
constexpr int kDosBoxXCrashed = 75;

int RunDosBoxX(const fs::path& home, const std::vector<DosBoxXStart>& starts, int seconds,
               const std::string& cpu = "386", bool atHome = false) {
  std::string command = "QV_NODE_MODULES=" + Quoted(QV_NODE_MODULES) + " " + Quoted(QV_NODE_PATH) +
                        " " + Quoted(QV_DOSBOX_X_RUNNER) + (atHome ? " --home " : " ") +
                        Quoted(home) + " " + std::to_string(seconds);
  for (size_t i = 0; i < starts.size(); ++i) {
    std::string name = "S" + std::to_string(i + 1);
    std::string end = std::string("mount y ") + (atHome ? "~" : home.string()) +
                      "\r\necho end> Y:\\" + name + ".END\r\n";
    WriteText(home / (name + ".conf"), "[dosbox]\nfastbioslogo=true\n[cpu]\ncputype=" + cpu +
                                           "\n[autoexec]\n" + starts[i].autoexec + end);
    if (!starts[i].steps.empty()) {
      WriteText(home / (name + ".json"), starts[i].steps);
    }
    command += " " + name;
  }
  std::string said;
  int status = RunTool(command + " 2>&1", &said);
  std::cout << said;
  EXPECT_TRUE(status == 0 || status == kDosBoxXCrashed) << said;
  return status;
}

// A batch that runs the program once per scenario added: one start of
// DOSBox 0.74, or a start of DOSBox-X for each run.
class DosBox {
 public:
  explicit DosBox(bool asNobody, Dos dos = Dos::kDosBox, const std::string& cpu = "386")
      : asNobody_(asNobody), dos_(dos), cpu_(cpu) {
    fs::create_directory(Drive());
    fs::copy_file(kDosProgram, Drive() / "QVPATCH.EXE");
  }

  // Puts the scenario's diskette in its default drive and the program's run
  // in the batch; gives the number that names its files.
  int Add(const DisketteScenario& scenario, const std::string& keys = kScenarioKeys) {
    int number = static_cast<int>(runs_.size()) + 1;
    std::string id = std::to_string(number);
    WriteFile(Drive() / ("K" + id + ".TXT"), Bytes(keys.begin(), keys.end()));
    char drive = scenario.drive;
    bool folder = scenario.HasReadOnlyFile();
    fs::path disk = folder ? scratch_.path() / ("d" + id) : scratch_.path() / ("d" + id + ".img");
    if (folder) {
      // Neither DOS's image driver honours the read-only attribute (3D02h
      // opens such a file); a mounted folder refuses an unwritable file to
      // an unprivileged DOSBox, and to DOSBox-X, whose runner keeps the
      // host's permissions.
      fs::create_directory(disk);
      for (const DisketteFile& file : scenario.files) {
        WriteFile(disk / file.name, file.bytes);
        if (file.readOnly) {
          readOnly_.push_back(disk / file.name);
        }
      }
      autoexec_ += std::string("mount ") + drive + " " + disk.string() + "\r\n";
    } else {
      EXPECT_TRUE(Shell("mkfs.fat -C " + Quoted(disk) + " 1440 >/dev/null"));
      fs::path staging = scratch_.path() / ("s" + id);
      fs::create_directory(staging);
      for (const DisketteFile& file : scenario.files) {
        WriteFile(staging / file.name, file.bytes);
        EXPECT_TRUE(Shell("mcopy -i " + Quoted(disk) + " " + Quoted(staging / file.name) + " ::/"));
      }
      autoexec_ += std::string("imgmount ") + drive + " " + disk.string() + " -t floppy\r\n";
    }
    autoexec_ += std::string(1, drive) + ":\r\n";
    AddProgramRun(id, " < C:\\K" + id + ".TXT");
    autoexec_ += std::string(folder ? "mount -u " : "imgmount -u ") + drive + "\r\n";
    runs_.push_back({disk, folder});
    EndStart("");
    return number;
  }

  // Puts the images in drive A as one list, the first in the drive, and the
  // program's run, with its keys struck at its prompts as the runner's steps
  // say, in the batch (DOSBox-X only).
  int AddSwapList(const std::vector<fs::path>& images, const std::string& steps) {
    int number = static_cast<int>(runs_.size()) + 1;
    std::string id = std::to_string(number);
    autoexec_ += "imgmount a";
    for (const fs::path& image : images) {
      autoexec_ += " " + image.string();
    }
    autoexec_ += " -t floppy\r\nA:\r\n";
    AddProgramRun(id, "");
    autoexec_ += "imgmount -u a\r\n";
    runs_.push_back({images.front(), false});
    EndStart(steps);
    return number;
  }

  // Runs the batch, for seconds at the most.
  void Run(int seconds) {
    if (dos_ == Dos::kDosBoxX) {
      for (const fs::path& path : readOnly_) {
        chmod(path.c_str(), 0444);
      }
      RunDosBoxX(scratch_.path(), starts_, seconds, cpu_);
      return;
    }
    std::string privileges;
    if (asNobody_ && geteuid() == 0) {
      // As root DOSBox would open an unwritable file all the same.
      Shell("chmod -R a+rwX " + Quoted(scratch_.path()));
      privileges = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    for (const fs::path& path : readOnly_) {
      chmod(path.c_str(), 0444);
    }
    RunDosBox(scratch_.path(), "mount C " + Drive().string() + "\r\n" + autoexec_, seconds,
              privileges);
  }

  // The program that the runs added from now on start, by its DOS path.
  void RunProgram(const std::string& dosPath) { program_ = dosPath; }

  // A DOS command run between the program's runs.
  void Command(const std::string& line) { autoexec_ += line + "\r\n"; }

  const fs::path& Folder() const { return scratch_.path(); }

  // Whether DOSBox-X crashed in each try of the start of the run: the
  // emulator's fault, so the run shows nothing of the program.
  bool Crashed(int number) const {
    return dos_ == Dos::kDosBoxX &&
           fs::exists(scratch_.path() / ("S" + std::to_string(number) + ".CRASHED"));
  }

  std::string Output(int number) const {
    return ReadText(Drive() / ("O" + std::to_string(number) + ".TXT"));
  }

  // Whether DOS held an exit status of 0 after the program's run.
  bool ExitedWithZero(int number) const {
    return ReadText(Drive() / ("E" + std::to_string(number) + ".TXT")).find("status 0") == 0;
  }
  // Whether it held 1 or more.
  bool ExitedWithOne(int number) const {
    return ReadText(Drive() / ("F" + std::to_string(number) + ".TXT")).find("status 1") == 0;
  }

  Bytes FileAfter(int number, const std::string& name) const {
    const auto& run = runs_[static_cast<size_t>(number - 1)];
    if (run.folder) {
      return ReadFile(run.disk / name);
    }
    fs::path copy = scratch_.path() / ("r" + std::to_string(number) + name);
    EXPECT_TRUE(Shell("mcopy -n -o -i " + Quoted(run.disk) + " ::/" + name + " " + Quoted(copy)));
    return ReadFile(copy);
  }

 private:
  fs::path Drive() const { return scratch_.path() / "c"; }

  // DOSBox-X runs each program run in a start of its own, side by side: a
  // start that runs the program a second time after it has patched files
  // mostly crashes at that run's end (in DOS_CloseFile, as the program's
  // files are closed), whatever the drives are.
  void EndStart(const std::string& steps) {
    if (dos_ == Dos::kDosBoxX) {
      starts_.push_back({"mount C " + Drive().string() + "\r\n" + autoexec_, steps});
      autoexec_.clear();
    }
  }

  // The program's run from the default drive, its console into a file, and
  // what DOS then held as its exit status; then back to drive C.
  void AddProgramRun(const std::string& id, const std::string& keys) {
    autoexec_ += program_ + keys + " > C:\\O" + id + ".TXT\r\n";
    // Every ending but the end of the keys leaves DOS an exit status of 0.
    autoexec_ += "IF NOT ERRORLEVEL 1 ECHO status 0 > C:\\E" + id + ".TXT\r\n";
    autoexec_ += "IF ERRORLEVEL 1 ECHO status 1 > C:\\F" + id + ".TXT\r\n";
    autoexec_ += "C:\r\n";
  }

  struct Disk {
    fs::path disk;
    bool folder;
  };
  ScratchFolder scratch_;
  bool asNobody_;
  Dos dos_;
  std::string cpu_;
  std::string autoexec_;
  std::vector<DosBoxXStart> starts_;
  std::string program_ = "C:\\QVPATCH.EXE";
  std::vector<Disk> runs_;
  std::vector<fs::path> readOnly_;
};

void ExpectSameFiles(const DisketteScenario& scenario, const DosBox& dos, int number) {
  std::string hostOutput;
  std::map<std::string, Bytes> host;
  RunScenarioOnHost(scenario, &hostOutput, &host);
  for (const auto& [name, bytes] : scenario.after) {
    Bytes onDos = dos.FileAfter(number, name);
    EXPECT_EQ(onDos, bytes) << name << " after the DOS run";
    EXPECT_EQ(onDos, host[name]) << name << ": DOS and host differ";
  }
}

class DosProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kDosProgram)) << kDosProgram << " is not built: run make";
    ASSERT_TRUE(Shell("command -v dosbox mcopy mkfs.fat >/dev/null"))
        << "dosbox, mtools and dosfstools are needed: make test installs them";
  }
};

// The tests that DOSBox-X alone can run, and those run on each DOS.
class DosBoxX : public DosProgram {
 protected:
  void SetUp() override {
    DosProgram::SetUp();
    ASSERT_TRUE(fs::exists(fs::path(QV_NODE_MODULES) / "emulators" / "dist" / "wdosbox-x.wasm"))
        << "no emulators in " << QV_NODE_MODULES << ": make npm-deps installs it";
  }
};

class OnEachDos : public DosBoxX, public ::testing::WithParamInterface<Dos> {};

INSTANTIATE_TEST_SUITE_P(Dos, OnEachDos, ::testing::Values(Dos::kDosBox, Dos::kDosBoxX),
                         [](const ::testing::TestParamInfo<Dos>& info) {
                           return DosName(info.param);
                         });

// What the console shows on dos for a scenario whose keys are redirected
// from a file; a run whose prompt would come back without end shows it up
// to the prompt that found the keys at their end, without the host's last
// line break.
std::string ShownOn(Dos dos, const DisketteScenario& scenario) {
  std::string expected = scenario.Output(EchoedKeys(dos, kScenarioKeys));
  if (scenario.promptsForever) {
    expected.resize(expected.size() - 2);
  }
  return expected;
}

// Runs the scenarios in one batch on dos (one start of DOSBox 0.74; starts
// side by side on DOSBox-X) and checks each run: its console,
// its errorlevel (1 at the end of the keys, 0 for every other ending) and
// its files.
void ExpectScenarios(Dos dos, const std::string& cpu,
                     const std::vector<DisketteScenario>& scenarios, int seconds) {
  bool readOnly = std::any_of(scenarios.begin(), scenarios.end(),
                              [](const DisketteScenario& s) { return s.HasReadOnlyFile(); });
  DosBox box(readOnly, dos, cpu);
  std::vector<int> numbers;
  for (const DisketteScenario& scenario : scenarios) {
    numbers.push_back(box.Add(scenario));
  }
  box.Run(seconds);
  size_t crashed = 0;
  for (size_t i = 0; i < scenarios.size(); ++i) {
    const DisketteScenario& scenario = scenarios[i];
    SCOPED_TRACE(scenario.name);
    if (box.Crashed(numbers[i])) {
      std::cout << scenario.name << ": not checked: DOSBox-X crashed in each of its tries\n";
      ++crashed;
      continue;
    }
    std::string expected = ShownOn(dos, scenario);
    EXPECT_EQ(Clip(box.Output(numbers[i]), expected), expected);
    if (scenario.promptsForever) {
      EXPECT_TRUE(box.ExitedWithOne(numbers[i])) << "errorlevel after the run";
    } else {
      EXPECT_TRUE(box.ExitedWithZero(numbers[i])) << "errorlevel after the run";
    }
    ExpectSameFiles(scenario, box, numbers[i]);
  }
  // The emulator failing every start is no crash now and then.
  EXPECT_LT(crashed, (scenarios.size() + 1) / 2) << "DOSBox-X crashed in most starts";
}

std::vector<DisketteScenario> ScenariosThatEnd(bool end) {
  std::vector<DisketteScenario> scenarios;
  for (const DisketteScenario& scenario : SharedScenarios()) {
    if (scenario.promptsForever != end) {
      scenarios.push_back(scenario);
    }
  }
  return scenarios;
}

TEST_P(OnEachDos, RunsEveryScenarioThatEnds) {
  ExpectScenarios(GetParam(), "386", ScenariosThatEnd(true), 60);
}

// The whole table again, on an emulated 8086: the program is 8086 code.
TEST_F(DosBoxX, RunsTheWholeScenarioTableOnAn8086) {
  ExpectScenarios(Dos::kDosBoxX, "8086", SharedScenarios(), 60);
}

// Each prompt that would come back without end ends at the end of the keys
// (on DOSBox 0.74 too, below).
TEST_F(DosBoxX, EndsEveryPromptWithoutEndAtTheEndOfItsKeys) {
  ExpectScenarios(Dos::kDosBoxX, "386", ScenariosThatEnd(false), 30);
}

// A 03h byte among keys redirected from a file is Ctrl-C to DOSBox-X, as to
// DOS's break check: the run ends at the prompt that reads it, with
// errorlevel 0, after the stages before it, and nothing of the stage it
// asked for is written. DOSBox 0.74 checks for no break there: the byte is
// a key like any other, and the run patches everything.
TEST_P(OnEachDos, A03hByteAmongTheKeysIsCtrlCWhereDosChecksForIt) {
  const DisketteScenario clean = SharedScenarios().front();
  DosBox dos(false, GetParam());
  const std::string keys =
      "a\x03"
      "c";
  int number = dos.Add(clean, keys);
  dos.Run(20);
  bool breaks = GetParam() == Dos::kDosBoxX;
  EXPECT_EQ(dos.Output(number),
            breaks ? kBanner + kStartup + kContinue + "a" + kInstallation + kContinue + "^C\r\n"
                   : clean.Output(EchoedKeys(GetParam(), keys)));
  EXPECT_TRUE(dos.ExitedWithZero(number)) << "errorlevel after the run";
  for (const DisketteFile& file : clean.files) {
    EXPECT_EQ(dos.FileAfter(number, file.name),
              !breaks || file.name == "QV.COM" ? clean.after.at(file.name) : file.bytes)
        << file.name;
  }
}

// The runner's steps: at each prompt, in turn, the drive changed to its
// next image or not, and a key struck.
struct Strike {
  int stage;  // the prompt shown: 0 Startup, 1 Installation, 2 Runtime
  bool swap;  // whether the next image goes in first
};

std::string JsonString(const std::string& text) {
  std::string json = "\"";
  for (char c : text) {
    if (c == '\r') {
      json += "\\r";
    } else if (c == '\n') {
      json += "\\n";
    } else {
      json += c;
    }
  }
  return json + "\"";
}

const std::string& PromptOf(int stage) {
  static const std::string prompts[] = {kStartup + kContinue, kInstallation + kContinue,
                                        kRuntime + kContinue};
  return prompts[stage];
}

// The three diskettes as three images in one drive, as DOSBox-X takes them
// (DOSBox 0.74 refuses several floppy images in one imgmount), changed to
// the next image at the prompts as a user does: each image must be patched
// where the run asked for it, and a prompt struck with the wrong diskette
// still in comes back, until the right one is in.
TEST_F(DosBoxX, PatchesThreeImagesSwappedInOneDriveAtItsPrompts) {
  struct Variant {
    const char* name;
    std::vector<int> list;  // the drive's images, by the stage each is for
    std::vector<Strike> strikes;
  } const variants[] = {
      {"each diskette put in at its prompt", {0, 1, 2}, {{0, false}, {1, true}, {2, true}}},
      {"the Installation prompt struck with the Startup diskette still in",
       {0, 1, 2},
       {{0, false}, {1, false}, {1, true}, {2, true}}},
      {"the Runtime prompt struck with the Installation diskette still in",
       {0, 1, 2},
       {{0, false}, {1, true}, {2, false}, {2, true}}},
      {"the Startup prompt struck with the Runtime diskette in, the list going round",
       {2, 0, 1},
       {{0, false}, {0, true}, {1, true}, {2, true}}},
  };
  const DisketteScenario clean = SharedScenarios().front();
  DosBox dos(false, Dos::kDosBoxX);
  std::vector<std::pair<int, std::vector<fs::path>>> runs;
  for (const Variant& variant : variants) {
    std::vector<fs::path> images;
    for (int stage : variant.list) {
      fs::path image =
          dos.Folder() / ("v" + std::to_string(runs.size()) + "-" + kSetDiskettes[stage].image);
      EXPECT_TRUE(Shell("mkfs.fat -C " + Quoted(image) + " 1440 >/dev/null"));
      for (const std::string& name : kSetDiskettes[stage].names) {
        for (const DisketteFile& file : clean.files) {
          if (file.name == name) {
            fs::path copy = dos.Folder() / name;
            WriteFile(copy, file.bytes);
            EXPECT_TRUE(Shell("mcopy -o -i " + Quoted(image) + " " + Quoted(copy) + " ::/"));
          }
        }
      }
      images.push_back(image);
    }
    std::string steps;
    for (const Strike& strike : variant.strikes) {
      steps += std::string(steps.empty() ? "[" : ",\n") +
               "{\"await\": " + JsonString(PromptOf(strike.stage)) + ", \"then\": [" +
               (strike.swap ? "\"swap\", " : "") + "\"key k\"]}";
    }
    runs.emplace_back(dos.AddSwapList(images, steps + "]"), images);
  }
  dos.Run(60);
  for (size_t v = 0; v < runs.size(); ++v) {
    const Variant& variant = variants[v];
    SCOPED_TRACE(variant.name);
    const auto& [number, images] = runs[v];
    std::string expected = kBanner;
    for (const Strike& strike : variant.strikes) {
      expected += PromptOf(strike.stage) + "k";
    }
    expected += kSuccess;
    EXPECT_EQ(Clip(dos.Output(number), expected), expected);
    EXPECT_TRUE(dos.ExitedWithZero(number)) << "errorlevel after the run";
    for (size_t i = 0; i < images.size(); ++i) {
      for (const std::string& name : kSetDiskettes[variant.list[i]].names) {
        fs::path copy = dos.Folder() / ("after-" + name);
        EXPECT_TRUE(
            Shell("mcopy -n -o -i " + Quoted(images[i]) + " ::/" + name + " " + Quoted(copy)));
        EXPECT_EQ(ReadFile(copy), clean.after.at(name)) << name << " on " << images[i];
      }
    }
  }
}

// The distribution diskette holds this very program, which runs as built.
// (It is run from drive C here: DOSBox 0.74's image driver cuts reads of
// large files short while a program started from an image runs.)
TEST_F(DosProgram, TheDistributionDisketteHoldsTheProgramAndItsReadme) {
  fs::path image = kDosProgram.parent_path() / "qvpatch.img";
  ASSERT_TRUE(fs::exists(image)) << image << " is not built: run make";
  DosBox dos(false);
  fs::path program = dos.Folder() / "c" / "QVPATCH.EXE";
  fs::remove(program);
  ASSERT_TRUE(Shell("mcopy -n -i " + Quoted(image) + " ::/QVPATCH.EXE " + Quoted(program)));
  EXPECT_EQ(ReadFile(program), ReadFile(kDosProgram));
  fs::path readme = dos.Folder() / "README.TXT";
  ASSERT_TRUE(Shell("mcopy -n -i " + Quoted(image) + " ::/README.TXT " + Quoted(readme)));
  std::string text = ReadText(readme);
  EXPECT_NE(text.find("QVPATCH"), std::string::npos);
  EXPECT_NE(text.find("\r\n"), std::string::npos);
  EXPECT_EQ(text.find("\n"), text.find("\r\n") + 1) << "DOS line endings";
  // Read with TYPE, a page between two form feeds fits a 25-line screen of
  // 80 columns, with the line left for the prompt; a line of 80 would wrap.
  std::istringstream pages(text);
  std::string page;
  int pageCount = 0;
  while (std::getline(pages, page, '\f')) {
    ++pageCount;
    std::istringstream lines(page);
    std::string line;
    int lineCount = 0;
    while (std::getline(lines, line)) {
      ++lineCount;
      EXPECT_LE(line.size(), 80u) << "page " << pageCount << ", with its CR: " << line;
    }
    EXPECT_LE(lineCount, 24) << "page " << pageCount;
  }
  EXPECT_GE(pageCount, 2);
  DisketteScenario clean = SharedScenarios().front();
  int number = dos.Add(clean);
  dos.Run(30);
  EXPECT_EQ(Clip(dos.Output(number), clean.Output("")), clean.Output(""));
}

// The FreeDOS package, unzipped into the DOS directory as a user would,
// holds this very program in its BIN folder, which runs a clean scenario
// from there.
TEST_P(OnEachDos, TheFreeDosPackagesProgramRunsFromItsUnzippedTree) {
  fs::path package = kDosProgram.parent_path().parent_path() / "dist" / "QVPATCH.ZIP";
  ASSERT_TRUE(fs::exists(package)) << package << " is not built: run make dist";
  DosBox dos(false, GetParam());
  fs::path drive = dos.Folder() / "c";
  fs::remove(drive / "QVPATCH.EXE");
  ASSERT_TRUE(Shell("unzip -q " + Quoted(package) + " -d " + Quoted(drive / "FREEDOS")));
  EXPECT_EQ(ReadFile(drive / "FREEDOS" / "BIN" / "QVPATCH.EXE"), ReadFile(kDosProgram));
  dos.RunProgram("C:\\FREEDOS\\BIN\\QVPATCH.EXE");
  const DisketteScenario clean = SharedScenarios().front();
  int number = dos.Add(clean);
  dos.Run(30);
  EXPECT_EQ(Clip(dos.Output(number), ShownOn(GetParam(), clean)), ShownOn(GetParam(), clean));
  ExpectSameFiles(clean, dos, number);
}

TEST_F(DosProgram, DosRefusesToStartItWithoutMemoryForItsBuffers) {
  // With about 47 KB free, the program's code, data and stack would fit;
  // only the header's claim on memory for the work buffer stops DOS from
  // starting it. Given the memory back, the same run patches everything.
  DosBox dos(false);
  DisketteScenario clean = SharedScenarios().front();
  dos.Command("loadfix -585");
  int starved = dos.Add(clean);
  dos.Command("loadfix -f");
  int fed = dos.Add(clean);
  dos.Run(30);
  EXPECT_EQ(dos.Output(starved), "");
  for (const DisketteFile& file : clean.files) {
    EXPECT_EQ(dos.FileAfter(starved, file.name), file.bytes) << file.name;
  }
  EXPECT_EQ(Clip(dos.Output(fed), clean.Output("")), clean.Output(""));
  EXPECT_EQ(dos.FileAfter(fed, "QV.COM"), clean.after.at("QV.COM"));
}

class DosPromptsForever : public DosProgram, public ::testing::WithParamInterface<std::string> {};

// A prompt that would come back without end ends at the end of the keys
// redirected from a file, as on the host: errorlevel 1, and nothing after
// the prompt that found no key.
TEST_P(DosPromptsForever, EndsAtTheEndOfItsKeysAndTouchesNothingMore) {
  for (const DisketteScenario& scenario : SharedScenarios()) {
    if (scenario.name != GetParam()) {
      continue;
    }
    DosBox dos(scenario.HasReadOnlyFile());
    int number = dos.Add(scenario);
    dos.Run(20);
    std::string expected = scenario.Output("");
    expected.resize(expected.size() - 2);  // the host's last line break
    EXPECT_EQ(Clip(dos.Output(number), expected), expected);
    EXPECT_TRUE(dos.ExitedWithOne(number)) << "errorlevel after the run";
    ExpectSameFiles(scenario, dos, number);
  }
}

// One key and no Installation diskette: the first prompt's answer patches
// QV.COM, the second prompt finds the keys at their end, and the run ends.
TEST_F(DosProgram, OneRedirectedKeyEndsTheRunAtTheSecondPrompt) {
  DisketteScenario startupOnly = SharedScenarios().front();
  std::vector<DisketteFile> files;
  for (const DisketteFile& file : startupOnly.files) {
    if (file.name == "QV.COM") {
      files.push_back(file);
    }
  }
  startupOnly.files = files;
  DosBox dos(false);
  int number = dos.Add(startupOnly, "a");
  dos.Run(20);
  EXPECT_EQ(dos.Output(number), kBanner + kStartup + kContinue + kInstallation + kContinue);
  EXPECT_TRUE(dos.ExitedWithOne(number)) << "errorlevel after the run";
  EXPECT_EQ(dos.FileAfter(number, "QV.COM"), startupOnly.after.at("QV.COM"));
}

std::vector<std::string> ForeverScenarioNames() {
  std::vector<std::string> names;
  for (const DisketteScenario& scenario : SharedScenarios()) {
    if (scenario.promptsForever) {
      names.push_back(scenario.name);
    }
  }
  return names;
}

INSTANTIATE_TEST_SUITE_P(Shared, DosPromptsForever, ::testing::ValuesIn(ForeverScenarioNames()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name;
                           for (char c : info.param) {
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           }
                           return name;
                         });

// The DOSBox commands that README.md and README.TXT give: each indented block
// whose last line runs QVPATCH, its lines without their indent.
std::vector<std::vector<std::string>> DosCommandBlocks(const fs::path& document) {
  std::vector<std::vector<std::string>> blocks;
  std::vector<std::string> block;
  auto endBlock = [&] {
    if (!block.empty() && EndsWith(block.back(), "QVPATCH")) {
      blocks.push_back(block);
    }
    block.clear();
  };
  std::istringstream text(ReadText(document));
  std::string line;
  while (std::getline(text, line)) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    size_t indent = line.find_first_not_of(' ');
    if (indent != std::string::npos && indent >= 2) {
      block.push_back(line.substr(indent));
    } else {
      endBlock();
    }
  }
  endBlock();
  return blocks;
}

// Whether a block mounts several images in one drive, as DOSBox-X alone
// takes them.
bool MountsASwapList(const std::vector<std::string>& block) {
  for (const std::string& line : block) {
    std::istringstream words(line);
    std::string word;
    int images = 0;
    words >> word;
    if (word != "imgmount") {
      continue;
    }
    while (words >> word && word != "-t") {
      images += EndsWith(word, ".img") ? 1 : 0;
    }
    if (images > 1) {
      return true;
    }
  }
  return false;
}

// A .COM program that stores the keys in the BIOS keyboard buffer (int 16h,
// service 05h), so that a program started from the command line as written
// finds them there as if struck.
Bytes KeyStuffer(const std::string& keys) {
  Bytes code;
  for (char key : keys) {
    Bytes store = {0xB4, 0x05, 0xB9, static_cast<uint8_t>(key), 0x00, 0xCD, 0x16};
    code.insert(code.end(), store.begin(), store.end());
  }
  Bytes exit = {0xB8, 0x00, 0x4C, 0xCD, 0x21};
  code.insert(code.end(), exit.begin(), exit.end());
  return code;
}

// Each block runs as written, in a DOSBox of its own whose home folder holds
// what the text names: ~/qvpatch with QVPATCH.EXE, ~/quorvane with the files
// of all three diskettes, and ~/quorvane.img holding them too. A block that
// mounts nothing (DOS with diskette drives) gets the product's image in A and
// the program's folder in B. The run must patch every file where the block
// put them, and leave the other copy as it was.
TEST_F(DosProgram, TheReadmesDosBoxCommandsPatchAsWritten) {
  const fs::path documents[] = {fs::path(QV_SOURCE_DIR) / "README.md",
                                fs::path(QV_SOURCE_DIR) / "doc" / "README.TXT"};
  const DisketteScenario clean = SharedScenarios().front();
  for (const fs::path& document : documents) {
    std::vector<std::vector<std::string>> blocks;
    for (const std::vector<std::string>& block : DosCommandBlocks(document)) {
      if (!MountsASwapList(block)) {
        blocks.push_back(block);
      }
    }
    EXPECT_GE(blocks.size(), 3u) << document << ": a DOSBox route went missing";
    for (const std::vector<std::string>& block : blocks) {
      std::string lines;
      bool mounts = false, folderRoute = false;
      for (const std::string& line : block) {
        lines += line + "\r\n";
        mounts = mounts || line.find("mount ") != std::string::npos;
        folderRoute = folderRoute || line == "mount a ~/quorvane";
      }
      SCOPED_TRACE(document.filename().string() + ":\n" + lines);
      ScratchFolder home;
      fs::create_directories(home.path() / "qvpatch");
      fs::create_directories(home.path() / "quorvane");
      fs::create_directories(home.path() / "keys");
      fs::copy_file(kDosProgram, home.path() / "qvpatch" / "QVPATCH.EXE");
      WriteFile(home.path() / "keys" / "KEYS.COM", KeyStuffer(kScenarioKeys));
      fs::path image = home.path() / "quorvane.img";
      ASSERT_TRUE(Shell("mkfs.fat -C " + Quoted(image) + " 1440 >/dev/null"));
      for (const DisketteFile& file : clean.files) {
        WriteFile(home.path() / "quorvane" / file.name, file.bytes);
        ASSERT_TRUE(Shell("mcopy -i " + Quoted(image) + " " +
                          Quoted(home.path() / "quorvane" / file.name) + " ::/"));
      }
      std::string before = "mount k " + (home.path() / "keys").string() + "\r\nk:\\KEYS\r\n";
      if (!mounts) {
        before += "imgmount a ~/quorvane.img -t floppy\r\nmount b ~/qvpatch\r\n";
      }
      RunDosBox(home.path(), before + lines, 30);
      for (const DisketteFile& file : clean.files) {
        fs::path copy = home.path() / ("image-" + file.name);
        EXPECT_TRUE(
            Shell("mcopy -n -o -i " + Quoted(image) + " ::/" + file.name + " " + Quoted(copy)));
        const Bytes& patched = clean.after.at(file.name);
        EXPECT_EQ(ReadFile(home.path() / "quorvane" / file.name),
                  folderRoute ? patched : file.bytes)
            << file.name << " in the folder";
        EXPECT_EQ(ReadFile(copy), folderRoute ? file.bytes : patched)
            << file.name << " on the image";
      }
    }
  }
}

// On DOSBox-X, as README.md and README.TXT give it: each block that mounts
// the three diskettes' images in one drive runs as written in a home that
// holds them and the distribution diskette's image, qvpatch.img; the block
// for DOS with diskette drives (it mounts nothing) gets the three images in
// A and qvpatch.img in B, so that B:QVPATCH runs from a second image drive.
// At each prompt the drive goes to its next image and a key is struck, as a
// user does; every image must be patched.
TEST_F(DosBoxX, TheReadmesSwapListAndDisketteRoutesPatchAsWritten) {
  const fs::path documents[] = {fs::path(QV_SOURCE_DIR) / "README.md",
                                fs::path(QV_SOURCE_DIR) / "doc" / "README.TXT"};
  const fs::path distribution = kDosProgram.parent_path() / "qvpatch.img";
  ASSERT_TRUE(fs::exists(distribution)) << distribution << " is not built: run make";
  const DisketteScenario clean = SharedScenarios().front();
  std::string steps = "[";
  for (int stage = 0; stage < 3; ++stage) {
    steps += std::string(stage == 0 ? "" : ",\n") + "{\"await\": " + JsonString(PromptOf(stage)) +
             ", \"then\": [" + (stage == 0 ? "" : "\"swap\", ") + "\"key k\"]}";
  }
  steps += "]";
  int swapLists = 0;
  for (const fs::path& document : documents) {
    for (const std::vector<std::string>& block : DosCommandBlocks(document)) {
      bool swapList = MountsASwapList(block);
      bool mounts = false;
      std::string lines;
      for (const std::string& line : block) {
        lines += line + "\r\n";
        mounts = mounts || line.find("mount ") != std::string::npos;
      }
      if (mounts && !swapList) {
        continue;  // DOSBox 0.74's routes, above
      }
      swapLists += swapList ? 1 : 0;
      SCOPED_TRACE(document.filename().string() + ":\n" + lines);
      ScratchFolder home;
      fs::copy_file(distribution, home.path() / "qvpatch.img");
      std::string before;
      if (!swapList) {
        before = "imgmount a";
      }
      for (const SetDiskette& diskette : kSetDiskettes) {
        fs::path image = home.path() / diskette.image;
        ASSERT_TRUE(Shell("mkfs.fat -C " + Quoted(image) + " 1440 >/dev/null"));
        for (const DisketteFile& file : clean.files) {
          if (std::find(diskette.names.begin(), diskette.names.end(), file.name) !=
              diskette.names.end()) {
            WriteFile(home.path() / file.name, file.bytes);
            ASSERT_TRUE(Shell("mcopy -i " + Quoted(image) + " " + Quoted(home.path() / file.name) +
                              " ::/"));
          }
        }
        if (!swapList) {
          before += std::string(" ~/") + diskette.image;
        }
      }
      if (!swapList) {
        before += " -t floppy\r\nimgmount b ~/qvpatch.img -t floppy\r\n";
      }
      RunDosBoxX(home.path(), {{before + lines, steps}}, 30, "386", true);
      for (const SetDiskette& diskette : kSetDiskettes) {
        for (const std::string& name : diskette.names) {
          fs::path copy = home.path() / ("after-" + name);
          EXPECT_TRUE(Shell("mcopy -n -o -i " + Quoted(home.path() / diskette.image) + " ::/" +
                            name + " " + Quoted(copy)));
          EXPECT_EQ(ReadFile(copy), clean.after.at(name)) << name << " on " << diskette.image;
        }
      }
    }
  }
  EXPECT_GE(swapLists, 2) << "README.md and README.TXT each give DOSBox-X's swap list";
}

// README's DOSBox run without a window, typed as written in a shell whose
// home holds ~/qvpatch with QVPATCH.EXE and ~/quorvane with the files of all
// three diskettes: the keys come from the file its first line writes, the
// console goes to the file its last line shows, and the folder is patched.
TEST_F(DosProgram, TheReadmesHeadlessDosBoxLinesPatchTheFolder) {
  const std::string readme = DocumentText(fs::path(QV_SOURCE_DIR) / "README.md");
  const std::vector<std::string> lines = CommandBlock(readme, "printf abc > ~/qvpatch/KEYS.TXT");
  ASSERT_EQ(lines.size(), 3u) << readme;
  const DisketteScenario clean = SharedScenarios().front();
  ScratchFolder home;
  fs::create_directories(home.path() / "qvpatch");
  fs::create_directories(home.path() / "quorvane");
  fs::copy_file(kDosProgram, home.path() / "qvpatch" / "QVPATCH.EXE");
  for (const DisketteFile& file : clean.files) {
    WriteFile(home.path() / "quorvane" / file.name, file.bytes);
  }
  std::string script;
  for (const std::string& line : lines) {
    script += (script.empty() ? "" : " && ") + line;
  }
  std::string shown;
  EXPECT_EQ(RunTool("cd " + Quoted(home.path()) + " && HOME=" + Quoted(home.path()) +
                        " timeout -k 2 30 bash -c " + Quoted(script),
                    &shown),
            0)
      << shown;
  EXPECT_NE(shown.find("\r\nQuorvane successfully patched\r\n"), std::string::npos) << shown;
  for (const DisketteFile& file : clean.files) {
    EXPECT_EQ(ReadFile(home.path() / "quorvane" / file.name), clean.after.at(file.name))
        << file.name;
  }
}

}  // namespace
