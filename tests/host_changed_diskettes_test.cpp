// A DISKETTE is the volume it holds, not the path it was named by. At every
// key each image is looked at again: one rewritten in place at a prompt is
// read through the geometry it has now, one renamed over, deleted or
// attached to a loop device there is refused from then on. What no key can
// change is refused at start, with nothing written: one file named twice,
// and a set of images alone on which a target lies on none.

#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/expected_bytes.h"
#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

const char kRun[] = "exec $QVPATCH_LAUNCHER \"$QVPATCH\" startup.img install.img runtime.img";

class ChangedDiskettes : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const DisketteFile& file : MakeStandardSet(41)) {
      set[file.name] = file;
    }
    for (const SetDiskette& diskette : kSetDiskettes) {
      std::vector<DisketteFile> files;
      for (const std::string& name : diskette.names) {
        files.push_back(set.at(name));
      }
      ASSERT_TRUE(MakeFilledDiskette(folder / diskette.image, DisketteFormatNamed("1_44M"), files));
    }
  }

  Bytes Image(const std::string& name) { return ReadFile(folder / name); }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::map<std::string, DisketteFile> set;
  std::string output, errors;
};

// install.img rewritten in place at the Installation prompt (the same
// file, as `cp other.img install.img` leaves it) by a diskette with a
// smaller root directory: its data starts as many clusters earlier as the
// root has fewer sectors, and a filler takes those clusters, so that the
// old layout's clusters of every target hold another file's bytes (the
// targets' own, or the backups' after them). The run reads and writes
// through the new layout: the targets are patched, no other byte changes.
TEST_F(ChangedDiskettes, AnImageRewrittenInPlaceAtAPromptIsReadThroughItsNewGeometry) {
  for (int rootEntries : {16, 112}) {
    SCOPED_TRACE(std::to_string(rootEntries) + " root entries");
    SetUp();
    const uint32_t shift = 14 - static_cast<uint32_t>(rootEntries) / 16;  // of 224 entries' 14
    const std::vector<DisketteFile> others = {{"FILL.DAT", RandomBytes(shift * 512, 51), {}},
                                              {"BACKUP1.DAT", RandomBytes(9000, 52), {}},
                                              {"BACKUP2.DAT", RandomBytes(6000, 53), {}}};
    fs::path other = folder / "other.img";
    fs::remove(other);
    ASSERT_TRUE(Shell("mkfs.fat -C -r " + std::to_string(rootEntries) + " " +
                      Quoted(other.string()) + " 1440 >/dev/null"));
    ASSERT_TRUE(PutFiles(other, {others[0], set.at("TESK.COM"), set.at("VORGA.EXE"),
                                 set.at("DUMEL.EXE"), others[1], others[2]}));
    Session session(folder, false, kRun);
    ASSERT_TRUE(session.ReadUntil(kContinue));
    session.Type("a");
    ASSERT_TRUE(session.ReadUntil(kInstallation));
    ASSERT_TRUE(session.ReadUntil(kContinue));
    ASSERT_TRUE(WriteFile(folder / "install.img", Image("other.img")));
    session.Type("bc");
    session.CloseInput();
    EXPECT_EQ(session.Wait(), 0) << session.Errors();
    EXPECT_TRUE(EndsWith(session.Output(), kSuccess)) << session.Output();
    for (const char* name : {"TESK.COM", "VORGA.EXE", "DUMEL.EXE"}) {
      Bytes read;
      ASSERT_TRUE(ReadBack(folder / "install.img", name, &read)) << name;
      EXPECT_TRUE(read == Patched(set.at(name))) << name << " not patched";
    }
    for (const DisketteFile& file : others) {
      Bytes read;
      ASSERT_TRUE(ReadBack(folder / "install.img", file.name, &read)) << file.name;
      EXPECT_TRUE(read == file.bytes) << file.name << " changed";
    }
    std::string report;
    EXPECT_TRUE(FsckClean(folder / "install.img", &report)) << report;
  }
}

// An image file that the path no longer names at a key (another moved in
// its place, or none), or that a loop device now has as its backing file,
// is told and let go: nothing more is read or written through it, the
// Installation prompt comes back until the keys end, and nothing is said
// to be patched on it. The line that says where the run stopped names it.
TEST_F(ChangedDiskettes, AnImageReplacedOrAttachedAtAPromptIsRefusedFromThereOn) {
  struct Row {
    const char* what;
    bool linuxOnly;
    std::function<void(const fs::path& folder, std::string* device)> change;
    std::string why;  // with the loop device's path for "DEVICE"
  } const rows[] = {
      {"renamed over", false,
       [](const fs::path& f, std::string*) {
         fs::copy_file(f / "install.img", f / "fresh.img");
         fs::rename(f / "fresh.img", f / "install.img");
       },
       "renamed over or deleted since the run opened it"},
      {"deleted", false, [](const fs::path& f, std::string*) { fs::remove(f / "install.img"); },
       "renamed over or deleted since the run opened it"},
      {"attached to a loop device", true,
       [](const fs::path& f, std::string* device) {
         std::string shown;
         if (geteuid() == 0 &&
             RunTool("losetup -f --show " + Quoted((f / "install.img").string()), &shown) == 0) {
           *device = shown.substr(0, shown.find('\n'));
         }
       },
       "attached to the loop device DEVICE since the run opened it"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.linuxOnly && TestingWindowsBuild()) {
      continue;
    }
    SetUp();
    Session session(folder, false, kRun);
    ASSERT_TRUE(session.ReadUntil(kContinue));
    session.Type("a");
    ASSERT_TRUE(session.ReadUntil(kInstallation));
    ASSERT_TRUE(session.ReadUntil(kContinue));
    std::string device;
    row.change(folder, &device);
    bool attached = !device.empty();
    if (row.linuxOnly && !attached) {
      session.CloseInput();
      session.Wait();
      GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
    }
    Bytes named = fs::exists(folder / "install.img") ? Image("install.img") : Bytes();
    session.Type("bc");
    session.CloseInput();
    int status = session.Wait();
    if (attached) {
      RunTool("losetup -d " + device);
    }
    std::string why = row.why;
    if (why.find("DEVICE") != std::string::npos) {
      why.replace(why.find("DEVICE"), 6, device);
    }
    EXPECT_EQ(status, 1) << session.Errors();
    EXPECT_EQ(session.Output().find(kSuccess), std::string::npos) << session.Output();
    const std::string errors = session.Errors();
    EXPECT_NE(errors.find("qvpatch: install.img: " + why +
                          ": refused from here on, nothing more is written to it\n"),
              std::string::npos)
        << errors;
    EXPECT_NE(errors.find("qvpatch: install.img: passed over: " + why + "\n"), std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("install.img: TESK.COM"), std::string::npos) << errors;
    EXPECT_TRUE(EndsWith(errors,
                         "; written: QV.COM; targets not reached: TESK.COM, VORGA.EXE, "
                         "DUMEL.EXE, QVMEX.OVL; refused at a prompt: install.img (" +
                             why + ")\n"))
        << errors;
    if (fs::exists(folder / "install.img")) {
      EXPECT_TRUE(Image("install.img") == named) << "the image now named install.img changed";
    }
  }
}

// Refused at start, by the run and by the check alike, with nothing
// written or printed: a file named twice, in any spelling (its second
// hold would meet the run's own lock), and images alone that hold none of
// a target's copies, which no key can bring. Every refusal in one pass.
TEST_F(ChangedDiskettes, WhatNoKeyCanChangeIsRefusedAtStart) {
  fs::create_hard_link(folder / "runtime.img", folder / "link.img");
  fs::create_directory(folder / "empty");
  const std::string kNoRuntime =
      "qvpatch: QVMEX.OVL is on none of the images given: name the Runtime/Report/Utility "
      "Diskette's image too\n";
  const struct {
    std::vector<std::string> diskettes;
    std::string errors;
  } rows[] = {
      {{"startup.img", "install.img", "runtime.img", "startup.img"},
       "qvpatch: startup.img: named twice\n"},
      {{"startup.img", "install.img", "./install.img", "runtime.img"},
       "qvpatch: ./install.img: named twice (as install.img)\n"},
      {{"startup.img", "install.img", "runtime.img", "link.img"},
       "qvpatch: link.img: named twice (as runtime.img)\n"},
      {{"startup.img", "install.img"}, kNoRuntime},
      {{"install.img", "startup.img", "install.img"},
       "qvpatch: install.img: named twice\n" + kNoRuntime},
      {{"runtime.img"},
       "qvpatch: QV.COM is on none of the images given: name the Startup Diskette's image too\n"
       "qvpatch: TESK.COM is on none of the images given: name the Installation Diskette's "
       "image too\n"
       "qvpatch: VORGA.EXE is on none of the images given: name the Installation Diskette's "
       "image too\n"},
      // A refused image may hold what the others lack: only the refusal.
      {{"startup.img", "install.img", "missing.img"},
       "qvpatch: missing.img: No such file or directory\n"},
  };
  std::map<std::string, Bytes> before;
  for (const SetDiskette& diskette : kSetDiskettes) {
    before[diskette.image] = Image(diskette.image);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::PrintToString(row.diskettes));
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), row.diskettes.begin(), row.diskettes.end());
    for (const std::vector<std::string>& arguments : {row.diskettes, check}) {
      EXPECT_EQ(RunQvpatch(folder, arguments, "abc", &output, &errors), 2) << errors;
      EXPECT_EQ(output, "");
      EXPECT_EQ(errors, row.errors);
    }
    for (const auto& [image, bytes] : before) {
      EXPECT_TRUE(Image(image) == bytes) << image << " changed";
    }
  }
  // A folder or a drive among them may bring the file at a prompt.
  EXPECT_EQ(RunQvpatch(folder, {"startup.img", "install.img", "empty"}, "abc", &output, &errors),
            1);
  EXPECT_NE(errors.find("qvpatch: QVMEX.OVL: not on startup.img, install.img, empty\n"),
            std::string::npos)
      << errors;
}

}  // namespace
