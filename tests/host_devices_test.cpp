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

  ScratchFolder folder;
  Bytes original;
  std::string output, errors;
};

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
  EXPECT_EQ(RunQvpatch(folder.path(), {"--check", device.path()}, "", &output, &errors), 2);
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

// README's commands for a diskette in a drive, typed as written but for
// the drive's name, /dev/sdX, which README asks to replace by the one lsblk
// shows: finding the device, keeping an image of it as the copy, checking
// and patching it; and the write-back of an image patched for a drive on
// another computer. Each leaves the bytes of the image route.
TEST_F(Devices, TheReadmesDriveCommandsFindCopyCheckAndPatchTheDiskette) {
  const std::string readme = DocumentText(QV_SOURCE_DIR "/README.md");
  const std::vector<std::string> steps = CommandBlock(readme, "lsblk -o");
  ASSERT_EQ(steps.size(), 4u) << readme;
  EXPECT_EQ(steps.back(), "qvpatch /dev/sdX");
  const std::vector<std::string> writeBack = CommandBlock(readme, "dd if=startup.img of=/dev/sdX");
  ASSERT_EQ(writeBack.size(), 1u) << readme;

  for (const char* copy : {"reference.img", "drive.img", "other.img"}) {
    fs::copy_file(folder.path() / "diskette.img", folder.path() / copy);
  }
  ASSERT_EQ(RunQvpatch(folder.path(), {"reference.img"}, "abc", &output, &errors), 0) << errors;
  Bytes reference = WithoutStamps(ReadFile(folder.path() / "reference.img"));
  LoopDevice drive(folder.path() / "drive.img");
  LoopDevice other(folder.path() / "other.img");
  if (!drive.attached() || !other.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  auto typed = [&](std::string command, const std::string& device) {
    for (size_t at; (at = command.find("/dev/sdX")) != std::string::npos;) {
      command.replace(at, 8, device);
    }
    return command;
  };
  const std::string path = std::string("PATH=\"$(dirname '") + QvpatchPath() + "'):$PATH\"";
  std::string shown;
  ASSERT_EQ(
      RunTool("cd '" + folder.path().string() + "' && " + typed(steps[0], drive.path()), &shown), 0)
      << shown;
  EXPECT_NE(shown.find("\n" + drive.path() + " "), std::string::npos) << shown;
  std::string line = shown.substr(shown.find("\n" + drive.path() + " ") + 1);
  line = line.substr(0, line.find('\n'));
  EXPECT_NE(line.find(" 1.4M  0 loop"), std::string::npos) << line;
  ASSERT_EQ(RunTool(typed("ls -l /dev/sdX", drive.path()), &shown), 0) << shown;
  EXPECT_EQ(shown[0], 'b') << shown;

  std::string script = "set -e; " + path;
  for (size_t step = 1; step < steps.size(); ++step) {
    script += "\n" + typed(steps[step], drive.path());
  }
  Session session(folder.path(), false, script.c_str());
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
  EXPECT_NE(session.Output().find("a run would succeed\n" + CleanRunOutput("abc")),
            std::string::npos)
      << session.Output();
  EXPECT_EQ(ReadFile(folder.path() / "startup.img"), original) << "the copy kept";
  EXPECT_TRUE(WithoutStamps(ReadFile(folder.path() / "drive.img")) == reference);

  // The drive elsewhere: its image taken there, patched here, written back.
  fs::remove(folder.path() / "startup.img");
  for (const std::string& command :
       {typed(steps[1], other.path()), std::string("printf abc | qvpatch startup.img"),
        typed(writeBack[0], other.path())}) {
    EXPECT_EQ(RunTool("cd '" + folder.path().string() + "' && " + path + " && " + command, &shown),
              0)
        << command << "\n"
        << shown;
  }
  EXPECT_TRUE(WithoutStamps(ReadFile(folder.path() / "other.img")) == reference);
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
