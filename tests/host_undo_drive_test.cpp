// The undo of a set patched in one drive, and of some of its images: a loop
// device stands for the drive, and the diskette is changed at each prompt
// by writing the next image onto the device's backing file. Each record
// names the volume that held its target; --undo over the drive asks for
// each diskette in turn, by the run's name for it, its serial and label,
// undoes it once it is in, and asks again for a wrong one. Over images,
// those given are undone and the rest told; of a diskette and its dd copy,
// the one the run wrote is undone. Ctrl-C while a diskette is written takes
// effect once it is whole. On Windows, under wine, the drive is A:, a
// removable drive standing on a folder whose files are changed.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/expected_bytes.h"
#include "tests/host_runner.h"
#include "tests/user_documents.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

// Each diskette a volume of its own: its serial and label, as mlabel sets them.
struct Volume {
  const char* image;
  const char* serial;  // as the program shows it
  const char* label;
  const char* name;  // as the run's prompt names it
};
const Volume kVolumes[] = {
    {"startup.img", "1111-0001", "STARTUP", "Startup Diskette"},
    {"install.img", "2222-0002", "INSTALL", "Installation Diskette"},
    {"runtime.img", "3333-0003", "RUNTIME", "Runtime/Report/Utility Diskette"},
};

// An image attached to a loop device for the test's length; detached after.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image) {
    std::string shown;
    if (geteuid() == 0 && RunTool("losetup -f --show '" + image.string() + "'", &shown) == 0) {
      path_ = shown.substr(0, shown.find('\n'));
    }
  }
  ~LoopDevice() {
    if (!path_.empty()) {
      RunTool("losetup -d " + path_);
    }
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class UndoDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, DisketteFile> set;
    for (const DisketteFile& file : MakeStandardSet(43)) {
      set[file.name] = file;
    }
    for (size_t i = 0; i < 3; ++i) {
      std::vector<DisketteFile> files;
      for (const std::string& name : kSetDiskettes[i].names) {
        files.push_back(set.at(name));
      }
      fs::path image = folder.path() / kSetDiskettes[i].image;
      ASSERT_TRUE(MakeFilledDiskette(image, DisketteFormatNamed("1_44M"), files));
      const Volume& volume = VolumeOf(kSetDiskettes[i].image);
      std::string serial = std::string(volume.serial).erase(4, 1);
      ASSERT_EQ(RunTool("mlabel -i '" + image.string() + "' -N " + serial + " ::" + volume.label),
                0);
      original[kSetDiskettes[i].image] = ReadFile(image);
    }
  }

  static const Volume& VolumeOf(const std::string& image) {
    for (const Volume& volume : kVolumes) {
      if (image == volume.image) {
        return volume;
      }
    }
    return kVolumes[0];
  }

  // "Insert Installation Diskette (serial 2222-0002, label "INSTALL") into
  // /dev/loopN": the undo's prompt for it.
  static std::string Prompt(const Volume& volume, const std::string& drive) {
    return std::string("Insert ") + volume.name + " (serial " + volume.serial + ", label \"" +
           volume.label + "\") into " + drive + "\r\n" + kContinue;
  }

  // The run over the drive with an undo file, each diskette put in as its
  // prompt asks; each diskette's bytes as the run left it into patched.
  void PatchInOneDrive(const fs::path& drive, const std::string& device,
                       std::map<std::string, Bytes>* patched) {
    WriteFile(drive, original["startup.img"]);
    Session run(folder.path(), false,
                ("exec $QVPATCH_LAUNCHER \"$QVPATCH\" --undo-file=run.undo " + device).c_str());
    ASSERT_TRUE(run.ReadUntil(kContinue));
    run.Type("a");
    ASSERT_TRUE(run.ReadUntil(kInstallation + kContinue));
    (*patched)["startup.img"] = ReadFile(drive);
    WriteFile(drive, original["install.img"]);
    run.Type("b");
    ASSERT_TRUE(run.ReadUntil(kRuntime + kContinue));
    (*patched)["install.img"] = ReadFile(drive);
    WriteFile(drive, original["runtime.img"]);
    run.Type("c");
    run.CloseInput();
    ASSERT_EQ(run.Wait(), 0) << run.Errors();
    (*patched)["runtime.img"] = ReadFile(drive);
    for (const auto& [image, bytes] : *patched) {
      ASSERT_NE(bytes, original[image]) << image << " not patched";
    }
  }

  ScratchFolder folder;
  std::map<std::string, Bytes> original;
  std::string output, errors;
};

// One drive, the three diskettes in turn: the run keeps its undo file, each
// record naming the diskette the drive held; the check of the undo and the
// undo ask for each diskette by the run's name, its serial and label, the
// last written first; a wrong one is told and asked for again; the undo
// gives back each diskette byte for byte, and the end of the keys at a
// prompt says what is undone and what is not.
TEST_F(UndoDrive, ADriveWhoseDisketteIsChangedAtEachPromptIsUndoneDisketteByDiskette) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "block devices are Linux's";
  }
  fs::path drive = folder.path() / "drive.img";
  WriteFile(drive, original["startup.img"]);
  LoopDevice device(drive);
  if (device.path().empty()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  auto insert = [&](const Bytes& bytes) { WriteFile(drive, bytes); };
  const std::string launch = "exec $QVPATCH_LAUNCHER \"$QVPATCH\" ";

  std::map<std::string, Bytes> patched;
  ASSERT_NO_FATAL_FAILURE(PatchInOneDrive(drive, device.path(), &patched));
  Bytes record = ReadFile(folder.path() / "run.undo");
  std::string text(record.begin(), record.end());
  const std::string on = "write diskette=\"" + device.path() + "\" kind=device size=1474560 ";
  const std::pair<const char*, const char*> kNamed[] = {{"STARTUP", "QV.COM"},
                                                        {"INSTALL", "TESK.COM"},
                                                        {"INSTALL", "DUMEL.EXE"},
                                                        {"RUNTIME", "QVMEX.OVL"}};
  for (const auto& [label, target] : kNamed) {
    const Volume& volume = VolumeOf(std::string(label) == "STARTUP"   ? "startup.img"
                                    : std::string(label) == "INSTALL" ? "install.img"
                                                                      : "runtime.img");
    EXPECT_NE(text.find(on + "serial=" + volume.serial + " label=\"" + label +
                        std::string(11 - strlen(label), ' ') + "\" target=" + target + " "),
              std::string::npos)
        << target << " not recorded on its own diskette:\n"
        << text;
  }

  // The check asks as the undo does, and writes nothing.
  {
    Session check(folder.path(), false,
                  (launch + "--check --undo=run.undo " + device.path()).c_str());
    for (const char* image : {"runtime.img", "install.img", "startup.img"}) {
      ASSERT_TRUE(check.ReadUntil(Prompt(VolumeOf(image), device.path()))) << check.Output();
      insert(patched[image]);
      check.Type("k");
    }
    check.CloseInput();
    EXPECT_EQ(check.Wait(), 0) << check.Output() << check.Errors();
    EXPECT_NE(check.Output().find(device.path() + ": TESK.COM: would be undone: "),
              std::string::npos)
        << check.Output();
    EXPECT_EQ(ReadFile(drive), patched["startup.img"]);
  }

  // Ctrl-C at the first prompt ends the undo by its signal, with the line.
  insert(patched["runtime.img"]);
  {
    Session stopped(folder.path(), false, (launch + "--undo=run.undo " + device.path()).c_str());
    ASSERT_TRUE(stopped.ReadUntil(Prompt(VolumeOf("runtime.img"), device.path())));
    kill(stopped.Pid(), SIGINT);
    EXPECT_EQ(stopped.Wait(), -SIGINT);
    EXPECT_NE(stopped.Errors().find(
                  "qvpatch: SIGINT: interrupted at the undo's prompt for the "
                  "Runtime/Report/Utility Diskette; not undone: the Runtime/Report/Utility "
                  "Diskette (QVMEX.OVL), the Installation Diskette (TESK.COM, VORGA.EXE, "
                  "DUMEL.EXE), the Startup Diskette (QV.COM)\n"),
              std::string::npos)
        << stopped.Errors();
    EXPECT_EQ(ReadFile(drive), patched["runtime.img"]);
  }

  // The undo, a wrong diskette in the drive at the Installation prompt.
  Session undo(folder.path(), false, (launch + "--undo=run.undo " + device.path()).c_str());
  ASSERT_TRUE(undo.ReadUntil(Prompt(VolumeOf("runtime.img"), device.path()))) << undo.Output();
  undo.Type("a");
  ASSERT_TRUE(undo.ReadUntil(Prompt(VolumeOf("install.img"), device.path()))) << undo.Output();
  EXPECT_TRUE(ReadFile(drive) == original["runtime.img"]) << "the Runtime diskette not undone";
  undo.Type("b");
  ASSERT_TRUE(undo.ReadUntil(Prompt(VolumeOf("install.img"), device.path())))
      << "a wrong diskette not asked for again: " << undo.Output();
  EXPECT_TRUE(ReadFile(drive) == original["runtime.img"]) << "the wrong diskette written";
  insert(patched["install.img"]);
  undo.Type("c");
  ASSERT_TRUE(undo.ReadUntil(Prompt(VolumeOf("startup.img"), device.path()))) << undo.Output();
  EXPECT_TRUE(ReadFile(drive) == original["install.img"]) << "the Installation diskette not undone";
  // The keys end here: the line says what is undone and what is not.
  insert(patched["startup.img"]);
  undo.CloseInput();
  EXPECT_EQ(undo.Wait(), 1);
  std::string said = undo.Errors();
  EXPECT_NE(said.find("qvpatch: " + device.path() +
                      ": holds another diskette (1474560 bytes, serial 3333-0003, label "
                      "\"RUNTIME\") than the Installation Diskette (1474560 bytes, serial "
                      "2222-0002, label \"INSTALL\"): nothing of it undone; put in the "
                      "Installation Diskette\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("qvpatch: standard input: ended at the undo's prompt for the Startup "
                      "Diskette; undone: the Runtime/Report/Utility Diskette (QVMEX.OVL), the "
                      "Installation Diskette (TESK.COM, VORGA.EXE, DUMEL.EXE); not undone: the "
                      "Startup Diskette (QV.COM)\n"),
            std::string::npos)
      << said;
  EXPECT_EQ(ReadFile(drive), patched["startup.img"]);

  // Again, the Startup diskette put in when asked: every diskette is back,
  // the two undone before found undone already.
  insert(patched["runtime.img"]);
  Session again(folder.path(), false, (launch + "--undo=run.undo " + device.path()).c_str());
  for (const char* image : {"runtime.img", "install.img", "startup.img"}) {
    ASSERT_TRUE(again.ReadUntil(Prompt(VolumeOf(image), device.path()))) << again.Output();
    insert(std::string(image) == "startup.img" ? patched[image] : original[image]);
    again.Type("k");
  }
  again.CloseInput();
  EXPECT_EQ(again.Wait(), 0) << again.Errors();
  EXPECT_TRUE(ReadFile(drive) == original["startup.img"]) << "the Startup diskette not undone";
  EXPECT_EQ(Count(again.Errors(), ": already undone\n"), 4u) << again.Errors();
}

// Ctrl-C while the Runtime diskette's records are being written (sent by
// strace at the undo's first write to the drive, as a dry run beside tells
// which write that is) takes effect once they all are: the diskette is back
// byte for byte, and the line says it is undone and the others are not.
TEST_F(UndoDrive, CtrlCWhileADisketteIsWrittenTakesEffectOnceItIsUndone) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "block devices are Linux's";
  }
  if (RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
  }
  fs::path drive = folder.path() / "drive.img";
  WriteFile(drive, original["startup.img"]);
  LoopDevice device(drive);
  if (device.path().empty()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  std::map<std::string, Bytes> patched;
  ASSERT_NO_FATAL_FAILURE(PatchInOneDrive(drive, device.path(), &patched));
  // LeakSanitizer, in a sanitized build, cannot work under strace.
  const std::string trace = "cd '" + folder.path().string() +
                            "' && printf a | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                            "strace -o trace.log -s 256 ";
  const std::string undo = std::string(" '") + QvpatchPath() + "' --undo=run.undo " + device.path();

  WriteFile(drive, patched["runtime.img"]);
  ASSERT_EQ(RunTool(trace + "-e trace=pwrite64,write" + undo + " >/dev/null 2>&1"), 1);
  ASSERT_TRUE(ReadFile(drive) == original["runtime.img"]) << "the dry run did not undo it";
  Bytes log = ReadFile(folder.path() / "trace.log");
  std::string text(log.begin(), log.end());
  size_t prompt = text.find("strike any key");
  ASSERT_NE(prompt, std::string::npos) << text;
  ASSERT_NE(text.find("pwrite64(", prompt), std::string::npos) << text;
  int n = 1;
  for (size_t at = text.find("pwrite64("); at < prompt; at = text.find("pwrite64(", at + 1)) {
    ++n;
  }

  WriteFile(drive, patched["runtime.img"]);
  std::string shown;
  EXPECT_EQ(RunTool(trace + "-e inject=pwrite64:signal=SIGINT:when=" + std::to_string(n) + undo +
                        " >/dev/null",
                    &shown),
            128 + SIGINT)
      << shown;
  EXPECT_NE(
      shown.find("qvpatch: SIGINT: interrupted during the undo; undone: the "
                 "Runtime/Report/Utility Diskette (QVMEX.OVL); not undone: the Installation "
                 "Diskette (TESK.COM, VORGA.EXE, DUMEL.EXE), the Startup Diskette (QV.COM)\n"),
      std::string::npos)
      << shown;
  EXPECT_TRUE(ReadFile(drive) == original["runtime.img"]) << "the Runtime diskette not undone";
}

// Diskettes formatted without a serial number or label, which nothing but
// their files tells apart: each record names the run's diskette of its
// target too, so that the undo still asks for the three in turn, and a
// wrong one, whose files are not the records', is asked for again.
TEST_F(UndoDrive, DiskettesWithoutSerialOrLabelAreAskedForByTheRunsNames) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "block devices are Linux's";
  }
  for (const Volume& volume : kVolumes) {
    // No extended boot block: its signature byte cleared, as a diskette
    // formatted before volume serial numbers has none.
    fs::path image = folder.path() / volume.image;
    ASSERT_EQ(RunTool("printf '\\0' | dd of='" + image.string() +
                      "' bs=1 seek=38 conv=notrunc status=none"),
              0);
    original[volume.image] = ReadFile(image);
  }
  fs::path drive = folder.path() / "drive.img";
  WriteFile(drive, original["startup.img"]);
  LoopDevice device(drive);
  if (device.path().empty()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  std::map<std::string, Bytes> patched;
  ASSERT_NO_FATAL_FAILURE(PatchInOneDrive(drive, device.path(), &patched));
  Bytes record = ReadFile(folder.path() / "run.undo");
  std::string text(record.begin(), record.end());
  EXPECT_EQ(Count(text, " serial=none label=none "), Count(text, "\nwrite ")) << text;

  auto prompt = [&](const Volume& volume) {
    return std::string("Insert ") + volume.name + " (no serial number or label) into " +
           device.path() + "\r\n" + kContinue;
  };
  WriteFile(drive, patched["runtime.img"]);
  Session undo(folder.path(), false,
               ("exec $QVPATCH_LAUNCHER \"$QVPATCH\" --undo=run.undo " + device.path()).c_str());
  ASSERT_TRUE(undo.ReadUntil(prompt(kVolumes[2]))) << undo.Output();
  undo.Type("a");
  ASSERT_TRUE(undo.ReadUntil(prompt(kVolumes[1]))) << undo.Output();
  undo.Type("b");  // the Runtime diskette, undone, still in
  ASSERT_TRUE(undo.ReadUntil(prompt(kVolumes[1])))
      << "a wrong diskette not asked for again: " << undo.Output();
  EXPECT_TRUE(ReadFile(drive) == original["runtime.img"]);
  WriteFile(drive, patched["install.img"]);
  undo.Type("c");
  ASSERT_TRUE(undo.ReadUntil(prompt(kVolumes[0]))) << undo.Output();
  EXPECT_TRUE(ReadFile(drive) == original["install.img"]);
  WriteFile(drive, patched["startup.img"]);
  undo.Type("d");
  undo.CloseInput();
  EXPECT_EQ(undo.Wait(), 0) << undo.Errors();
  EXPECT_TRUE(ReadFile(drive) == original["startup.img"]);
  EXPECT_NE(undo.Errors().find("TESK.COM is no file of " + device.path()), std::string::npos)
      << undo.Errors();

  // One such image holding the files of all three: its records name three
  // diskettes of one volume, for which it stands at once.
  fs::path all = folder.path() / "all.img";
  ASSERT_TRUE(MakeStandardDiskette(all, "1_44M"));
  ASSERT_EQ(
      RunTool("printf '\\0' | dd of='" + all.string() + "' bs=1 seek=38 conv=notrunc status=none"),
      0);
  Bytes before = ReadFile(all);
  ASSERT_EQ(RunQvpatch(folder.path(), {"--undo-file=all.undo", "all.img"}, "abc", &output, &errors),
            0)
      << errors;
  ASSERT_NE(ReadFile(all), before);
  EXPECT_EQ(RunQvpatch(folder.path(), {"--undo=all.undo"}, "", &output, &errors), 0) << errors;
  EXPECT_TRUE(ReadFile(all) == before) << "the image holding all three not undone";
}

// Over images, some of the run's given: each given is undone, the rest told
// per diskette; of a diskette and its dd copy (same size, serial, label),
// the one holding the run's bytes is undone, and when both or neither do,
// neither.
TEST_F(UndoDrive, ImagesGivenAreUndoneAndADdCopyBesideOneIsLeftAlone) {
  ASSERT_EQ(RunQvpatch(folder.path(),
                       {"--undo-file=run.undo", "startup.img", "install.img", "runtime.img"}, "abc",
                       &output, &errors),
            0)
      << errors;
  std::map<std::string, Bytes> patched;
  for (const Volume& volume : kVolumes) {
    patched[volume.image] = ReadFile(folder.path() / volume.image);
  }
  const struct {
    const char* name;
    const char* copyOf;  // the copy.img beside: of the diskette before or after the run
    bool copyPatched;
    bool putBack;  // the diskette copied put back as it was before the run, as its copy
    std::vector<std::string> given;
    int status;
    std::vector<std::string> undone;  // the images back as before the run
    std::vector<std::string> said;
  } kCases[] = {
      {"one image of three",
       nullptr,
       false,
       false,
       {"install.img"},
       1,
       {"install.img"},
       {"qvpatch: startup.img: the Startup Diskette (QV.COM): not undone: its volume (1474560 "
        "bytes, serial 1111-0001, label \"STARTUP\"; the undo file's line 2) is on none of the "
        "DISKETTEs given\n",
        "qvpatch: runtime.img: the Runtime/Report/Utility Diskette (QVMEX.OVL): not undone: "}},
      {"a dd copy taken before the run named first",
       "startup.img",
       false,
       false,
       {"copy.img", "startup.img", "install.img", "runtime.img"},
       0,
       {"startup.img", "install.img", "runtime.img"},
       {"qvpatch: startup.img: QV.COM: undone: "}},
      {"a copy taken after the run: both hold its bytes",
       "startup.img",
       true,
       false,
       {"copy.img", "startup.img"},
       1,
       {},
       {"qvpatch: startup.img: copy.img and startup.img hold one volume (the undo file's line "
        "2), and more than one holds the bytes the run wrote: nothing of them undone\n",
        "qvpatch: startup.img: the Startup Diskette (QV.COM): not undone: its volume (1474560 "
        "bytes, serial 1111-0001, label \"STARTUP\"; the undo file's line 2) is held by more "
        "than one DISKETTE given, as said above\n"}},
      {"the diskette put back from its copy: neither holds its bytes",
       "startup.img",
       false,
       true,
       {"copy.img", "startup.img"},
       1,
       {},
       {"qvpatch: startup.img: copy.img and startup.img hold one volume (the undo file's line "
        "2), and none holds the bytes the run wrote: nothing of them undone\n",
        "qvpatch: startup.img: the Startup Diskette (QV.COM): not undone: its volume (1474560 "
        "bytes, serial 1111-0001, label \"STARTUP\"; the undo file's line 2) is held by more "
        "than one DISKETTE given, as said above\n"}},
  };
  for (const auto& c : kCases) {
    for (const Volume& volume : kVolumes) {
      WriteFile(folder.path() / volume.image, patched[volume.image]);
    }
    fs::remove(folder.path() / "copy.img");
    Bytes copy;
    if (c.copyOf != nullptr) {
      copy = c.copyPatched ? patched[c.copyOf] : original[c.copyOf];
      WriteFile(folder.path() / "copy.img", copy);
      if (c.putBack) {
        WriteFile(folder.path() / c.copyOf, copy);
      }
    }
    std::map<std::string, Bytes> before;
    for (const Volume& volume : kVolumes) {
      before[volume.image] = ReadFile(folder.path() / volume.image);
    }
    std::vector<std::string> arguments = {"--undo=run.undo"};
    arguments.insert(arguments.end(), c.given.begin(), c.given.end());
    EXPECT_EQ(RunQvpatch(folder.path(), arguments, "", &output, &errors), c.status)
        << c.name << ": " << errors;
    for (const std::string& part : c.said) {
      EXPECT_NE(errors.find(part), std::string::npos) << c.name << ": " << errors;
    }
    for (const Volume& volume : kVolumes) {
      bool undone = false;
      for (const std::string& image : c.undone) {
        undone = undone || image == volume.image;
      }
      EXPECT_TRUE(ReadFile(folder.path() / volume.image) ==
                  (undone ? original[volume.image] : before[volume.image]))
          << c.name << ": " << volume.image << (undone ? " not undone" : " written");
    }
    if (c.copyOf != nullptr) {
      EXPECT_TRUE(ReadFile(folder.path() / "copy.img") == copy) << c.name << ": the copy written";
    }
  }
}

// Wine's drive A: (WineFloppyDrive) with the diskettes of a set, one
// volume told for every diskette put in, and a folder on drive C: for the
// program and a batch file of commands, whose lines the Command Prompt
// takes as typed.
class DriveLetterUndo : public ::testing::Test {
 protected:
  // What a prompt shows, and the diskette then put in; none: the keys end.
  struct Prompt {
    std::string shown;
    const std::vector<std::string>* putIn;
  };

  void SetUp() override {
    if (!TestingWindowsBuild()) {
      GTEST_SKIP() << "a removable drive's letter is Windows's";
    }
    std::map<std::string, Bytes> files;
    for (const DisketteFile& file : MakeStandardSet(17)) {
      set[file.name] = file;
      files[file.name] = file.bytes;
    }
    drive = std::make_unique<WineFloppyDrive>(files, "5150a001", "QV30");
    longPast = drive->OutTimes();
    fs::remove_all(program);
    fs::create_directories(program);
    fs::copy_file(QvpatchPath(), program / "qvpatch.exe");
  }

  void TearDown() override {
    if (TestingWindowsBuild()) {
      fs::remove_all(program);
    }
  }

  // "Insert Installation Diskette (serial 5150-A001, label "QV30") into A:":
  // the undo's prompt for it.
  static std::string Asked(const char* diskette) {
    return std::string("\r\nInsert ") + diskette +
           " Diskette (serial 5150-A001, label \"QV30\") into A:\r\n" + kContinue;
  }

  // The steps from the program's folder, each followed by the line "ended
  // with" its ERRORLEVEL, the diskettes put in as prompts asks; at each
  // prompt, after its diskette is put in, seen is called with the prompt's
  // index. Gives the status; the session's console and errors in shown and
  // errors, the undo file in record, and every file as the drive left it.
  int Run(const std::vector<std::string>& steps, const std::vector<Prompt>& prompts,
          const std::function<void(size_t)>& seen) {
    std::string batch = "cd /d C:\\qvpatch-undo-drive\r\n";
    for (const std::string& step : steps) {
      batch += step + "\r\n@echo ended with %ERRORLEVEL%\r\n";
    }
    WriteFile(program / "steps.bat", Bytes(batch.begin(), batch.end()));
    ScratchFolder elsewhere;
    Session session(
        elsewhere.path(), false,
        (drive->InPrefix() + "exec wine cmd /c C:\\\\qvpatch-undo-drive\\\\steps.bat").c_str());
    for (size_t p = 0; p < prompts.size(); ++p) {
      if (!session.ReadUntil(prompts[p].shown)) {
        ADD_FAILURE() << "no prompt " << p + 1 << " (" << prompts[p].shown
                      << "): " << session.Output();
        break;
      }
      if (prompts[p].putIn == nullptr) {
        break;
      }
      drive->Insert(*prompts[p].putIn);
      seen(p);
      session.Type("k");
    }
    session.CloseInput();
    int status = session.Wait();
    drive->Insert({});
    shown = session.Output();
    errors = session.Errors();
    Bytes bytes = ReadFile(program / "patch.undo");
    record.assign(bytes.begin(), bytes.end());
    return status;
  }

  // Every file of diskettes as the drive left it is the original, or as the
  // run left it.
  void ExpectFiles(const std::vector<const std::vector<std::string>*>& diskettes, bool original,
                   const char* what) {
    for (const std::vector<std::string>* names : diskettes) {
      for (const std::string& name : *names) {
        const DisketteFile& file = set.at(name);
        EXPECT_TRUE(drive->Out().at(name) == (original ? file.bytes : Patched(file)))
            << name << ": " << what;
      }
    }
  }

  const std::vector<std::string>& startup = kSetDiskettes[0].names;
  const std::vector<std::string>& installation = kSetDiskettes[1].names;
  const std::vector<std::string>& runtime = kSetDiskettes[2].names;
  const std::vector<Prompt> runPrompts = {{kBanner + kStartup + kContinue, &startup},
                                          {kInstallation + kContinue, &installation},
                                          {kRuntime + kContinue, &runtime}};
  const fs::path program = WineDriveC() / "qvpatch-undo-drive";
  std::map<std::string, DisketteFile> set;
  std::unique_ptr<WineFloppyDrive> drive;
  std::map<std::string, std::string> longPast;
  std::string shown, errors, record;
};

// The Windows readme's way back over the drive, typed as written: the run
// with an undo file patches the three diskettes put in at its prompts, each
// record naming the volume in the drive (wine tells one for every diskette)
// and so the run's diskette; the check of the undo asks for each in turn,
// the last patched first, and writes nothing; the undo asks the same way,
// tells a wrong diskette and asks for it again, and gives back every file's
// bytes and time.
TEST_F(DriveLetterUndo, TheReadmesWayBackAsksForEachDiskette) {
  const std::string readme = DocumentText(fs::path(QV_SOURCE_DIR) / "doc/README-WINDOWS.TXT");
  const std::vector<std::string> steps = CommandBlock(readme, "qvpatch --undo-file=patch.undo A:");
  ASSERT_EQ(steps, (std::vector<std::string>{
                       "qvpatch --undo-file=patch.undo A:", "qvpatch --check --undo=patch.undo A:",
                       "qvpatch --undo=patch.undo A:"}))
      << readme;
  std::vector<Prompt> prompts = runPrompts;
  prompts.insert(prompts.end(), {
                                    // --check --undo
                                    {Asked("Runtime/Report/Utility"), &runtime},
                                    {Asked("Installation"), &installation},
                                    {Asked("Startup"), &startup},
                                    // --undo, a wrong diskette at its second prompt
                                    {Asked("Runtime/Report/Utility"), &runtime},
                                    {Asked("Installation"), &startup},
                                    {Asked("Installation"), &installation},
                                    {Asked("Startup"), &startup},
                                });
  std::map<std::string, std::string> patchedTimes;
  int status = Run(steps, prompts, [&](size_t p) {
    if (p == 3) {
      ExpectFiles({&startup, &installation, &runtime}, false, "not patched by the run");
      patchedTimes = drive->OutTimes();
    } else if (p == 6) {
      ExpectFiles({&startup, &installation, &runtime}, false, "the check wrote");
      EXPECT_EQ(drive->OutTimes(), patchedTimes) << "the check wrote";
    }
  });
  EXPECT_EQ(status, 0) << shown << errors;
  EXPECT_EQ(Count(shown, "ended with 0"), 3u) << shown;
  EXPECT_EQ(Count(shown, "Insert "), prompts.size()) << shown;
  EXPECT_NE(shown.find("A:: TESK.COM: would be undone: 9 bytes put back"), std::string::npos)
      << shown;
  EXPECT_NE(errors.find("qvpatch: A:: holds another diskette (serial 5150-A001, label \"QV30\") "
                        "than the Installation Diskette (TESK.COM, VORGA.EXE, DUMEL.EXE), whose "
                        "files are not all on it: nothing of it undone; put in the Installation "
                        "Diskette\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(Count(errors, ": undone: "), 5u) << errors;
  EXPECT_EQ(Count(errors, "its time put back"), 5u) << errors;
  EXPECT_EQ(
      Count(record, "\nwrite diskette=\"A:\" kind=folder serial=5150-A001 label=\"QV30       \" "),
      Count(record, "\nwrite "))
      << record;
  EXPECT_GE(Count(record, "\nwrite "), 10u) << record;
  ExpectFiles({&startup, &installation, &runtime}, true, "not given back");
  for (const auto& [name, file] : set) {
    EXPECT_EQ(drive->OutTimes().at(name), longPast.at(name)) << name << ": its time not put back";
  }
}

// The keys ending at an undo's prompt end it with the line of what is
// undone and what is not, as over a block device: the diskette undone
// before is given back, the others stay as the run left them.
TEST_F(DriveLetterUndo, TheEndOfTheKeysAtAPromptTellsWhatIsUndone) {
  std::vector<Prompt> prompts = runPrompts;
  prompts.insert(prompts.end(),
                 {{Asked("Runtime/Report/Utility"), &runtime}, {Asked("Installation"), nullptr}});
  int status = Run({"qvpatch --undo-file=patch.undo A:", "qvpatch --undo=patch.undo A:"}, prompts,
                   [](size_t) {});
  EXPECT_EQ(status, 1) << shown << errors;
  EXPECT_EQ(Count(shown, "ended with 0"), 1u) << shown;
  EXPECT_NE(errors.find("qvpatch: standard input: ended at the undo's prompt for the Installation "
                        "Diskette; undone: the Runtime/Report/Utility Diskette (QVMEX.OVL); not "
                        "undone: the Installation Diskette (TESK.COM, VORGA.EXE, DUMEL.EXE), the "
                        "Startup Diskette (QV.COM)\n"),
            std::string::npos)
      << errors;
  ExpectFiles({&runtime}, true, "not given back");
  ExpectFiles({&startup, &installation}, false, "undone");
}

}  // namespace
