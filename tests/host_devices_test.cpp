// Block devices as DISKETTEs: loop devices (attached as root) stand in for
// a diskette drive. A device is patched exactly as the same image is, with
// the same locks and flush, and one mounted, held by another program or
// write-protected is refused.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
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

// An image attached to a loop device for the test's length.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image, bool readOnly = false) {
    std::string shown;
    if (geteuid() == 0 && RunTool(std::string("losetup ") + (readOnly ? "-r " : "") +
                                      "-f --show '" + image.string() + "'",
                                  &shown) == 0) {
      path_ = shown.substr(0, shown.find('\n'));
    }
  }
  ~LoopDevice() {
    if (attached()) {
      RunTool("losetup -d " + path_);
    }
  }
  bool attached() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

class Devices : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) {
      GTEST_SKIP() << "block devices are Linux's: Windows takes images and folders";
    }
    ASSERT_TRUE(MakeStandardDiskette(folder.path() / "diskette.img", "1_44M"));
    original = ReadFile(folder.path() / "diskette.img");
  }

  // The three diskettes of a set, 1.44M each, as startup.img, install.img
  // and runtime.img, and the set by name.
  void MakeSet(uint32_t seed) {
    for (const DisketteFile& file : MakeStandardSet(seed)) {
      set[file.name] = file;
    }
    for (const SetDiskette& diskette : kSetDiskettes) {
      std::vector<DisketteFile> files;
      for (const std::string& name : diskette.names) {
        files.push_back(set.at(name));
      }
      ASSERT_TRUE(
          MakeFilledDiskette(folder.path() / diskette.image, DisketteFormatNamed("1_44M"), files));
    }
  }

  // A drive's new diskette: the image's bytes over the loop device's
  // backing file.
  void Insert(const fs::path& drive, const std::string& image) {
    ASSERT_TRUE(WriteFile(drive, ReadFile(folder.path() / image)));
  }

  // Runs script in a session, putting into the drive, at each prompt before
  // its key, the next of the images; the keys end after the last. The
  // exit status; what was shown in *shown.
  int AtEachPrompt(const std::string& script, const fs::path& drive,
                   const std::vector<std::string>& images, std::string* shown) {
    Session session(folder.path(), false, script.c_str());
    const std::string keys = "abcdefgh";
    for (size_t i = 0; i < images.size(); ++i) {
      if (!session.ReadUntil(kContinue)) {
        break;
      }
      Insert(drive, images[i]);
      session.Type(keys.substr(i, 1));
    }
    session.CloseInput();
    int status = session.Wait();
    *shown = session.Output() + session.Errors();
    return status;
  }

  ScratchFolder folder;
  Bytes original;
  std::map<std::string, DisketteFile> set;
  std::string output, errors;
};

const std::vector<std::string> kInTurn = {"startup.img", "install.img", "runtime.img"};

// An image attached to a loop device: a run refuses it at start; the check
// says so, and what a run over a copy would do, with the run's status.
TEST_F(Devices, CheckAndRunAgreeOnAnAttachedImage) {
  LoopDevice device(folder.path() / "diskette.img");
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  EXPECT_EQ(RunQvpatch(folder.path(), {"diskette.img"}, "abc", &output, &errors), 2);
  EXPECT_NE(errors.find("qvpatch: diskette.img: attached to the loop device " + device.path()),
            std::string::npos)
      << errors;
  EXPECT_EQ(RunQvpatch(folder.path(), {"--check", "diskette.img"}, "", &output, &errors), 2);
  EXPECT_EQ(output.rfind("diskette.img: attached to the loop device " + device.path(), 0), 0u)
      << output;
  EXPECT_NE(output.find("QV.COM on diskette.img, "), std::string::npos) << output;
  EXPECT_NE(output.find("a run would be refused at start; over writable copies it would succeed\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(ReadFile(folder.path() / "diskette.img"), original);
}

// The device route and the image route over the same fragmented diskette:
// every byte the same, the stamps aside (two runs a few seconds apart).
// The device is opened exclusively, locked both ways and flushed before
// its close, as an image is.
TEST_F(Devices, ADeviceIsPatchedExactlyAsItsImageIs) {
  fs::copy_file(folder.path() / "diskette.img", folder.path() / "device.img");
  ASSERT_EQ(RunQvpatch(folder.path(), {"diskette.img"}, "abc", &output, &errors), 0) << errors;
  LoopDevice device(folder.path() / "device.img");
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  bool traced = RunTool("strace -o /dev/null true") == 0;
  std::string trace = (folder.path() / "trace").string();
  std::string shown;
  int status =
      RunTool("cd '" + folder.path().string() + "' && printf abc | " +
                  (traced ? "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o '" + trace +
                                "' -e trace=openat,flock,fcntl,fsync " + "-e signal=none "
                          : "") +
                  "'" + QvpatchPath() + "' " + device.path(),
              &shown);
  EXPECT_EQ(status, 0) << shown;
  EXPECT_NE(shown.find("Quorvane successfully patched"), std::string::npos) << shown;
  Bytes byImage = ReadFile(folder.path() / "diskette.img");
  Bytes byDevice = ReadFile(folder.path() / "device.img");
  ASSERT_NE(byImage, original);
  EXPECT_TRUE(WithoutStamps(byDevice) == WithoutStamps(byImage));
  EXPECT_EQ(byDevice.size(), original.size());
  std::string report;
  EXPECT_TRUE(FsckClean(folder.path() / "device.img", &report)) << report;
  if (!traced) {
    return;
  }
  Bytes log = ReadFile(trace);
  std::string calls(log.begin(), log.end());
  EXPECT_NE(calls.find(device.path() + "\", O_RDWR|O_EXCL"), std::string::npos) << calls;
  EXPECT_NE(calls.find("LOCK_EX|LOCK_NB"), std::string::npos) << calls;
  EXPECT_NE(calls.find("F_OFD_SETLK"), std::string::npos) << calls;
  EXPECT_NE(calls.find("fsync("), std::string::npos) << calls;
}

// Another program's hold on the device, and what the run then says: an
// exclusive open (a mounted file system holds it so too) or a lock of
// either kind refuses it at start.
TEST_F(Devices, ADeviceHeldByAnotherProgramIsRefused) {
  LoopDevice device(folder.path() / "diskette.img");
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  const struct {
    const char* name;
    int flags;
    bool (*hold)(int fd);
    int status;
    const char* said;
  } kHolds[] = {
      {"an exclusive open", O_RDWR | O_EXCL, [](int) { return true; }, 2,
       ": in use: held by another program"},
      {"a shared flock", O_RDONLY, [](int fd) { return flock(fd, LOCK_SH) == 0; }, 2,
       ": in use by another program ("},
      {"an OFD read lock on one byte", O_RDONLY,
       [](int fd) {
         struct flock one = {};
         one.l_type = F_RDLCK;
         one.l_whence = SEEK_SET;
         one.l_start = 700;
         one.l_len = 1;
         return fcntl(fd, F_OFD_SETLK, &one) == 0;
       },
       2, ": in use by another program ("},
  };
  for (const auto& hold : kHolds) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    pid_t holder = fork();
    if (holder == 0) {
      int fd = open(device.path().c_str(), hold.flags);
      char byte = fd >= 0 && hold.hold(fd) ? 'h' : 'x';
      (void)!write(ready[1], &byte, 1);
      pause();
      _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    EXPECT_EQ(byte, 'h') << hold.name << ": the holder could not hold the device";
    int status = RunQvpatch(folder.path(), {device.path()}, "a", &output, &errors);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    close(ready[0]);
    close(ready[1]);
    EXPECT_EQ(status, hold.status) << hold.name << ": " << errors;
    EXPECT_NE(errors.find("qvpatch: " + device.path() + hold.said), std::string::npos)
        << hold.name << ": " << errors;
    EXPECT_TRUE(ReadFile(folder.path() / "diskette.img") == original)
        << hold.name << ": the diskette changed";
  }
}

TEST_F(Devices, AWriteProtectedDeviceIsRefusedAtStart) {
  LoopDevice device(folder.path() / "diskette.img", true);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  EXPECT_EQ(RunQvpatch(folder.path(), {device.path()}, "abc", &output, &errors), 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(errors, "qvpatch: " + device.path() + ": read-only (a write-protected diskette)\n");
  // The check says so, and what a run over a writable copy would do.
  // Over a drive the check waits for a key at each prompt, as the run does.
  EXPECT_EQ(RunQvpatch(folder.path(), {"--check", device.path()}, "abc", &output, &errors), 2);
  EXPECT_EQ(output.rfind(device.path() + ": read-only (a write-protected diskette): a run would be "
                                         "refused",
                         0),
            0u)
      << output;
  EXPECT_NE(output.find("a run would be refused at start; over writable copies it would succeed\n"),
            std::string::npos)
      << output;
}

TEST_F(Devices, AMountedDeviceIsRefusedAtStartWithWhatToDo) {
  LoopDevice device(folder.path() / "diskette.img");
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  fs::create_directory(folder.path() / "mounted");
  std::string mountPoint = (folder.path() / "mounted").string();
  std::string said;
  if (RunTool("mount -t vfat " + device.path() + " '" + mountPoint + "'", &said) != 0 &&
      RunTool("mount -t msdos " + device.path() + " '" + mountPoint + "'", &said) != 0) {
    GTEST_SKIP() << "the kernel here cannot mount a FAT volume (" << said << "): skipped";
  }
  int status = RunQvpatch(folder.path(), {device.path()}, "abc", &output, &errors);
  RunTool("umount '" + mountPoint + "'");
  EXPECT_EQ(status, 2);
  EXPECT_EQ(errors, "qvpatch: " + device.path() + ": mounted: unmount it first\n");
}

// A drive whose diskette the user changes at each prompt: the device is
// held for the run, and after each key its boot sector, FAT and root are
// read again, as a new diskette's. Here the loop device's backing file gets
// the next diskette's bytes at each prompt; each of the three is patched,
// as its image would be.
TEST_F(Devices, ADriveWhoseDisketteIsChangedAtEachPromptPatchesAllThree) {
  std::map<std::string, DisketteFile> set;
  for (const DisketteFile& file : MakeStandardSet(41)) {
    set[file.name] = file;
  }
  for (const SetDiskette& diskette : kSetDiskettes) {
    std::vector<DisketteFile> files;
    for (const std::string& name : diskette.names) {
      files.push_back(set.at(name));
    }
    // 1.44M, 720K, 1.44M: a diskette of another format changed in as well.
    ASSERT_TRUE(MakeFilledDiskette(
        folder.path() / diskette.image,
        DisketteFormatNamed(diskette.names.size() == 3 ? "720K" : "1_44M"), files));
  }
  fs::path drive = folder.path() / "drive.img";
  Bytes startup = ReadFile(folder.path() / "startup.img");
  WriteFile(drive, startup);
  LoopDevice device(drive);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  // The drive's new diskette: the image's bytes over the backing file's,
  // the rest of it zeros, as a smaller diskette leaves a drive's sectors.
  auto insert = [&](const char* image) {
    Bytes bytes = ReadFile(folder.path() / image);
    bytes.resize(startup.size(), 0);
    WriteFile(drive, bytes);
  };
  const std::string script = "exec $QVPATCH_LAUNCHER \"$QVPATCH\" " + device.path();
  Session session(folder.path(), false, script.c_str());
  ASSERT_TRUE(session.ReadUntil(kContinue));
  session.Type("a");
  ASSERT_TRUE(session.ReadUntil(kContinue));
  Bytes startupAfter = ReadFile(drive);
  insert("install.img");
  session.Type("b");
  ASSERT_TRUE(session.ReadUntil(kContinue));
  Bytes installAfter = ReadFile(drive);
  insert("runtime.img");
  session.Type("c");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Errors();
  EXPECT_NE(session.Output().find(kSuccess), std::string::npos) << session.Output();
  Bytes runtimeAfter = ReadFile(drive);
  const std::pair<const char*, Bytes*> kAfter[] = {{"startup.img", &startupAfter},
                                                   {"install.img", &installAfter},
                                                   {"runtime.img", &runtimeAfter}};
  for (const SetDiskette& diskette : kSetDiskettes) {
    for (const auto& [image, after] : kAfter) {
      if (std::string(image) != diskette.image) {
        continue;
      }
      fs::path back = folder.path() / (std::string("after-") + image);
      Bytes bytes = *after;
      bytes.resize(ReadFile(folder.path() / image).size());
      WriteFile(back, bytes);
      for (const std::string& name : diskette.names) {
        Bytes read;
        ASSERT_TRUE(ReadBack(back, name, &read)) << image << ": " << name;
        EXPECT_TRUE(read == Patched(set.at(name))) << image << ": " << name << " not patched";
      }
      std::string report;
      EXPECT_TRUE(FsckClean(back, &report)) << image << ": " << report;
    }
  }
}

// A diskette that is not FAT12 is refused on a device as on an image,
// through the same checks.
TEST_F(Devices, ADeviceThatHoldsNoDisketteIsRefusedAtStart) {
  fs::path disk = folder.path() / "disk.img";
  ASSERT_EQ(RunTool("mkfs.fat -C -F 16 '" + disk.string() + "' 20000 >/dev/null"), 0);
  LoopDevice device(disk);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  EXPECT_EQ(RunQvpatch(folder.path(), {device.path()}, "abc", &output, &errors), 2);
  EXPECT_EQ(errors, "qvpatch: " + device.path() + ": a FAT16 volume, not a diskette\n");
}

// A check over a drive is the run's: its prompts shown, a key awaited at
// each, the drive read again after it, each target told on a line of its
// own after the key's echo, no final message; nothing is written. With the
// keys from a pipe it ends at their end, as the run does.
TEST_F(Devices, ACheckOverADriveAsksForEachDisketteInTurn) {
  MakeSet(43);
  fs::path drive = folder.path() / "drive.img";
  Insert(drive, "startup.img");
  LoopDevice device(drive);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  const std::string script = "exec $QVPATCH_LAUNCHER \"$QVPATCH\" --check " + device.path();
  std::string shown;
  EXPECT_EQ(AtEachPrompt(script, drive, kInTurn, &shown), 0) << shown;
  const std::string on = " on " + device.path() + ", ";
  EXPECT_EQ(shown, kBanner + kStartup + kContinue + "a\nQV.COM" + on +
                       "40000 bytes: would patch at offset 37655 in the file\n" + kInstallation +
                       kContinue + "b\nTESK.COM" + on +
                       "3000 bytes: would patch at offset 690 in the file\nVORGA.EXE" + on +
                       "5000 bytes: would patch at offset 1234 in the file\nDUMEL.EXE" + on +
                       "2500 bytes: would patch at offset 99 in the file\n" + kRuntime + kContinue +
                       "c\nQVMEX.OVL" + on + "3620 bytes: the directory of its members read\n" +
                       shown.substr(shown.find("  VELMOR: ")));
  EXPECT_TRUE(EndsWith(shown,
                       "VELHUMP: 512 bytes at offset 640 in the file: would patch at "
                       "offset 940 in the file\na run would succeed\n"))
      << shown;
  EXPECT_TRUE(ReadFile(drive) == ReadFile(folder.path() / "runtime.img")) << "the check wrote";

  Insert(drive, "startup.img");
  EXPECT_EQ(RunQvpatch(folder.path(), {"--check", device.path()}, "a", &output, &errors), 1);
  EXPECT_TRUE(EndsWith(output, kInstallation + kContinue + "\r\n")) << output;
  EXPECT_EQ(errors,
            "qvpatch: standard input: ended at the Installation Diskette prompt; targets "
            "not reached: TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL\n");
  EXPECT_TRUE(ReadFile(drive) == ReadFile(folder.path() / "startup.img")) << "the check wrote";
}

// A diskette changed at a prompt shown again is read as the new one: the
// bytes the check withheld for TESK.COM on the first Installation diskette
// (which lacks VORGA.EXE) are not laid over the second's, which a run
// would patch as the first. The two have the same boot sector (one serial
// given to both): their FATs tell them apart.
TEST_F(Devices, ACheckOverADriveReadsADisketteChangedAtAPromptShownAgain) {
  MakeSet(44);
  const DisketteFormat kOneSerial = {"1_44M_one_serial", "mkfs.fat -C -i 1234ABCD IMAGE 1440"};
  ASSERT_TRUE(
      MakeFilledDiskette(folder.path() / "tesk-only.img", kOneSerial, {set.at("TESK.COM")}));
  ASSERT_TRUE(MakeFilledDiskette(folder.path() / "install.img", kOneSerial,
                                 {set.at("TESK.COM"), set.at("VORGA.EXE"), set.at("DUMEL.EXE")}));
  Bytes once = ReadFile(folder.path() / "tesk-only.img");
  Bytes again = ReadFile(folder.path() / "install.img");
  ASSERT_TRUE(std::equal(once.begin(), once.begin() + 512, again.begin()));
  fs::path drive = folder.path() / "drive.img";
  Insert(drive, "startup.img");
  LoopDevice device(drive);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  const std::string script = "exec $QVPATCH_LAUNCHER \"$QVPATCH\" --check " + device.path();
  std::string shown;
  EXPECT_EQ(AtEachPrompt(script, drive,
                         {"startup.img", "tesk-only.img", "install.img", "runtime.img"}, &shown),
            0)
      << shown;
  const std::string tesk =
      "TESK.COM on " + device.path() + ", 3000 bytes: would patch at offset 690 in the file\n";
  size_t first = shown.find(tesk);
  ASSERT_NE(first, std::string::npos) << shown;
  EXPECT_NE(shown.find(tesk, first + 1), std::string::npos) << shown;
  EXPECT_NE(shown.find("qvpatch: the Installation Diskette prompt: shown again: VORGA.EXE is on "
                       "no diskette given; Ctrl-C ends the check\n"),
            std::string::npos)
      << shown;
  EXPECT_NE(shown.find("a run would succeed\n"), std::string::npos) << shown;
}

// README's commands for the diskettes in a drive, typed as written but for
// the drive's name, /dev/sdX, which README asks to replace by the one lsblk
// shows: finding the device, keeping an image of each diskette as the
// copy, checking and patching the set, each in one run with the diskettes
// put in at its prompts; and the write-back of an image patched for a
// drive on another computer. Each leaves the bytes of the image route.
TEST_F(Devices, TheReadmesDriveCommandsFindCopyCheckAndPatchTheDiskettes) {
  const std::string readme = DocumentText(QV_SOURCE_DIR "/README.md");
  const std::vector<std::string> steps = CommandBlock(readme, "lsblk -o");
  ASSERT_EQ(steps.size(), 6u) << readme;
  EXPECT_EQ(steps[4], "qvpatch --check /dev/sdX");
  EXPECT_EQ(steps[5], "qvpatch /dev/sdX");
  const std::vector<std::string> writeBack = CommandBlock(readme, "dd if=startup.img of=/dev/sdX");
  ASSERT_EQ(writeBack.size(), 1u) << readme;

  MakeSet(42);
  fs::create_directory(folder.path() / "set");
  std::map<std::string, Bytes> before, reference;
  for (const std::string& image : kInTurn) {
    before[image] = ReadFile(folder.path() / image);
    fs::copy_file(folder.path() / image, folder.path() / "set" / image);
  }
  ASSERT_EQ(RunQvpatch(folder.path() / "set", kInTurn, "abc", &output, &errors), 0) << errors;
  for (const std::string& image : kInTurn) {
    reference[image] = WithoutStamps(ReadFile(folder.path() / "set" / image));
  }
  fs::path drive = folder.path() / "drive.img";
  Insert(drive, "startup.img");
  LoopDevice device(drive);
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  auto typed = [&](std::string command) {
    for (size_t at; (at = command.find("/dev/sdX")) != std::string::npos;) {
      command.replace(at, 8, device.path());
    }
    return "cd '" + folder.path().string() + "' && PATH=\"$(dirname '" + QvpatchPath() +
           "'):$PATH\" && " + command;
  };
  std::string shown;
  ASSERT_EQ(RunTool(typed(steps[0]), &shown), 0) << shown;
  std::string line = shown.substr(shown.find("\n" + device.path() + " ") + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find(" 1.4M  0 loop"), std::string::npos) << shown;
  ASSERT_EQ(RunTool(typed("ls -l /dev/sdX"), &shown), 0) << shown;
  EXPECT_EQ(shown[0], 'b') << shown;

  // The copies, each diskette in the drive for its dd; the check and the
  // run, each diskette put in at its prompt.
  fs::create_directory(folder.path() / "copies");
  for (size_t step = 1; step <= 3; ++step) {
    fs::path copy = folder.path() / "copies" / kInTurn[step - 1];
    fs::rename(folder.path() / kInTurn[step - 1], copy);
    ASSERT_TRUE(WriteFile(drive, ReadFile(copy)));
    ASSERT_EQ(RunTool(typed(steps[step]), &shown), 0) << steps[step] << "\n" << shown;
  }
  for (const std::string& image : kInTurn) {
    fs::copy_file(folder.path() / "copies" / image, folder.path() / ("in-" + image));
    EXPECT_TRUE(ReadFile(folder.path() / image) == before[image]) << image << ": not copied";
  }
  auto inTurn = [](std::vector<std::string> images) {
    for (std::string& image : images) {
      image = "in-" + image;
    }
    return images;
  };
  EXPECT_EQ(AtEachPrompt("set -e; " + typed(steps[4]), drive, inTurn(kInTurn), &shown), 0) << shown;
  EXPECT_TRUE(EndsWith(shown, "a run would succeed\n")) << shown;
  EXPECT_TRUE(ReadFile(drive) == before["runtime.img"]) << "the check wrote";
  // The run writes each diskette in the drive: each is kept as it leaves it.
  Session session(folder.path(), false, ("set -e; " + typed(steps[5])).c_str());
  const std::string keys = "abc";
  for (size_t i = 0; i < kInTurn.size(); ++i) {
    ASSERT_TRUE(session.ReadUntil(kContinue)) << session.Output();
    if (i > 0) {
      ASSERT_TRUE(WriteFile(folder.path() / ("out-" + kInTurn[i - 1]), ReadFile(drive)));
    }
    Insert(drive, "in-" + kInTurn[i]);
    session.Type(keys.substr(i, 1));
  }
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
  EXPECT_TRUE(EndsWith(session.Output(), kSuccess)) << session.Output();
  ASSERT_TRUE(WriteFile(folder.path() / "out-runtime.img", ReadFile(drive)));
  for (const std::string& image : kInTurn) {
    EXPECT_TRUE(WithoutStamps(ReadFile(folder.path() / ("out-" + image))) == reference[image])
        << image;
  }

  // The drive elsewhere: its image taken there, patched here with the
  // others, written back.
  for (const std::string& image : kInTurn) {
    fs::copy_file(folder.path() / "copies" / image, folder.path() / image,
                  fs::copy_options::overwrite_existing);
  }
  ASSERT_TRUE(WriteFile(drive, ReadFile(folder.path() / "startup.img")));
  for (const std::string& command :
       {std::string("printf abc | qvpatch startup.img install.img runtime.img"), writeBack[0]}) {
    EXPECT_EQ(RunTool(typed(command), &shown), 0) << command << "\n" << shown;
  }
  EXPECT_TRUE(WithoutStamps(ReadFile(drive)) == reference["startup.img"]);
}

// README's way back for a diskette in a drive, typed as written but for
// the drive's name, a key struck at each prompt: the run keeps its undo
// file, the check tells what the undo would do, and the undo gives back
// every byte the diskette had. The diskette holds every target: the undo
// asks for it once.
TEST_F(Devices, TheReadmesWayBackForADriveUndoesTheRun) {
  fs::copy_file(folder.path() / "diskette.img", folder.path() / "drive.img");
  LoopDevice drive(folder.path() / "drive.img");
  if (!drive.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  auto typed = [&](std::string command, std::string* shown) {
    for (size_t at; (at = command.find("/dev/sdX")) != std::string::npos;) {
      command.replace(at, 8, drive.path());
    }
    return RunTool("cd '" + folder.path().string() + "' && PATH=\"$(dirname '" + QvpatchPath() +
                       "'):$PATH\" && " + command,
                   shown);
  };
  std::string shown;
  ASSERT_EQ(typed("printf abc | qvpatch --undo-file=startup.undo /dev/sdX", &shown), 0) << shown;
  Bytes patched = ReadFile(folder.path() / "drive.img");
  ASSERT_NE(patched, original);
  ASSERT_EQ(typed("printf a | qvpatch --check --undo=startup.undo /dev/sdX", &shown), 0) << shown;
  size_t asked = shown.find("Insert Startup Diskette (");
  EXPECT_NE(asked, std::string::npos) << shown;
  EXPECT_EQ(shown.find("Insert ", asked + 1), std::string::npos) << shown;
  EXPECT_NE(shown.find(drive.path() + ": QV.COM: would be undone: "), std::string::npos) << shown;
  EXPECT_EQ(ReadFile(folder.path() / "drive.img"), patched);
  ASSERT_EQ(typed("printf a | qvpatch --undo=startup.undo /dev/sdX", &shown), 0) << shown;
  EXPECT_EQ(ReadFile(folder.path() / "drive.img"), original);
}

}  // namespace
