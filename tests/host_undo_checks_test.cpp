// What an undo takes from an undo file, and what it leaves: a record is only
// what a run of qvpatch could have written, its place checked against the
// medium before anything is written, and one that is not refuses the whole
// file with its line; a folder's file gets its time before the run back, or
// keeps one another program gave it since; an undo cut between a file's
// bytes and its time is finished by the next; a run whose undo file could
// not be started leaves nothing to trip on; an account that cannot be
// written is a failure.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/diskette_images.h"
#include "tests/fat12_reader.h"
#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

// The CRC-32 every record ends with: anyone can write a line that passes it.
std::string Crc(const std::string& text) {
  uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char c : text) {
    crc ^= c;
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
  }
  char digits[9];
  snprintf(digits, sizeof digits, "%08x", ~crc);
  return digits;
}

std::string Record(const std::string& fields) {
  std::string line = "write " + fields;
  return line + " crc=" + Crc(line) + "\n";
}

const std::string kFirstLine =
    "qvpatch undo file, format 2, written by qvpatch 1.1 on 2027-01-01 at 12:00:00 local time: "
    "crafted\n";
const std::string kReplacement = "86848b888a8985878c";

// "seconds.nanoseconds" of the file's time of last modification.
std::string TimeOf(const fs::path& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

void SetTime(const fs::path& path, time_t seconds) {
  struct timespec times[2] = {{seconds, 123456700}, {seconds, 123456700}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Every file under a folder, by its path, with its bytes.
std::map<std::string, Bytes> Everything(const fs::path& folder) {
  std::map<std::string, Bytes> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file() && !entry.is_symlink()) {
      files[entry.path().string()] = ReadFile(entry.path());
    }
  }
  return files;
}

class UndoChecks : public ::testing::Test {
 protected:
  int Run(const std::vector<std::string>& arguments, const std::string& keys = "") {
    return RunQvpatch(folder.path(), arguments, keys, &output, &errors);
  }

  // The standard set's startup diskette, patched with an undo file kept:
  // its record's first fields, as the run wrote them.
  void PatchStartup() {
    ASSERT_TRUE(MakeStandardDiskette(folder.path() / "startup.img", "1_44M"));
    ASSERT_EQ(Run({"--undo-file=run.undo", "startup.img"}, "abc"), 0) << errors;
    Bytes undo = ReadFile(folder.path() / "run.undo");
    std::string text(undo.begin(), undo.end());
    size_t start = text.find("\nwrite ") + 7;
    imageFields = text.substr(start, text.find(" target=", start) - start);
    Bytes image = ReadFile(folder.path() / "startup.img");
    BlockLayout layout = ReadBlockLayout(image.data());
    entryOffset =
        FindRootEntryAt(image.data(), layout.rootOffset, layout.rootEntries, "QV.COM", 0x18);
  }

  ScratchFolder folder;
  std::string output, errors;
  std::string imageFields;   // diskette=... kind=image size=... serial=... label=...
  uint32_t entryOffset = 0;  // QV.COM's
};

// Each crafted file is refused whole, with its line and why, before anything
// is written anywhere: not by the undo, and not by its check.
TEST_F(UndoChecks, ACraftedRecordRefusesTheWholeFileWithItsLine) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "symbolic links and mkfs.fat's FAT16 are Linux's";
  }
  PatchStartup();
  fs::path root = folder.path();
  // A text file that a kind=image record names.
  ASSERT_TRUE(WriteFile(root / "notes.txt", Bytes(4096, 'x')));
  // A folder whose QV.COM links out of it, to a file holding a site.
  Bytes site(64, 0);
  for (size_t i = 0; i < 9; ++i) {
    site[10 + i] = static_cast<uint8_t>(std::stoi(kReplacement.substr(2 * i, 2), nullptr, 16));
  }
  fs::create_directories(root / "outside");
  fs::create_directories(root / "set");
  ASSERT_TRUE(WriteFile(root / "outside" / "QV.COM", site));
  fs::create_symlink("../outside/QV.COM", root / "set" / "QV.COM");
  ASSERT_TRUE(WriteFile(root / "set" / "NOTES.TXT", site));
  // A FAT16 volume.
  ASSERT_EQ(RunTool("mkfs.fat -C -F 16 -s 1 " + Quoted((root / "fat16.img").string()) +
                    " 8192 >/dev/null"),
            0);
  std::string folderData = "diskette=\"set\" kind=folder target=";
  std::string siteData =
      " part=data file-size=64 offset=10 old=000000000000000000 new=" + kReplacement +
      " old-time=981173106.123456700";
  std::string onStartup = imageFields + " target=QV.COM part=";
  std::string stamp =
      " old=a320432a new=26af245e old-attribute=00 new-attribute=20 "
      "old-stamp=\"2001-02-03 04:05:06\"";
  std::string next = std::to_string(entryOffset + 32);  // another file's entry
  struct Case {
    const char* name;
    std::string record;
    std::string says;
  };
  const Case kCases[] = {
      {"a text file as an image",
       "diskette=\"notes.txt\" kind=image size=4096 serial=none label=none target=QV.COM "
       "part=data offset=0 old=000000000000000000 new=" +
           kReplacement,
       "notes.txt: not a FAT12 diskette image: "},
      {"a folder's file not among the five", folderData + "NOTES.TXT" + siteData,
       "bad.undo: line 3: target= is none of the five files a run patches"},
      {"a path up out of the folder", folderData + "../outside/QV.COM" + siteData,
       "bad.undo: line 3: target= is none of the five files a run patches"},
      {"an absolute path", folderData + "/etc/passwd" + siteData,
       "bad.undo: line 3: target= is none of the five files a run patches"},
      {"a symbolic link out of the folder", folderData + "QV.COM" + siteData,
       "bad.undo: line 3: its target is a symbolic link"},
      {"QV.COM's own entry, its stamp not the one the run found there",
       onStartup + "entry offset=" + std::to_string(entryOffset) +
           " old=a320432a new=26af245e old-attribute=00 new-attribute=20 old-stamp=\"1999-01-01 "
           "00:00:00\"",
       "bad.undo: line 3: old-stamp= is not the time and date of old="},
      {"the boot sector", onStartup + "entry offset=0" + stamp,
       "bad.undo: line 3: offset 0 is not QV.COM's own directory entry in startup.img"},
      {"the FAT", onStartup + "entry offset=512" + stamp,
       "bad.undo: line 3: offset 512 is not QV.COM's own directory entry in startup.img"},
      {"past the file's end",
       onStartup + "data offset=40000 old=000000000000000000 new=" + kReplacement,
       "bad.undo: line 3: its site lies past the end of QV.COM in startup.img"},
      {"new bytes that are not the replacement",
       onStartup + "data offset=0 old=00000000000000 new=746f6f723a3a30",
       "bad.undo: line 3: new= is not the replacement a run writes"},
      {"an entry record outside its target's entry", onStartup + "entry offset=" + next + stamp,
       "bad.undo: line 3: offset " + next + " is not QV.COM's own directory entry in startup.img"},
      {"an entry record that sets more than the archive bit",
       onStartup + "entry offset=9728 old=a320432a new=26af245e old-attribute=00 "
                   "new-attribute=21 old-stamp=\"2001-02-03 04:05:06\"",
       "bad.undo: line 3: new-attribute= is not old-attribute= with the archive bit"},
      {"a FAT16 image",
       "diskette=\"fat16.img\" kind=image size=8388608 serial=none label=none target=QV.COM "
       "part=data offset=0 old=000000000000000000 new=" +
           kReplacement,
       "fat16.img: a FAT16 volume, not a diskette (the undo file's line 3): nothing undone"},
  };
  // A good record first: the whole file goes with the bad one.
  Bytes good = ReadFile(root / "run.undo");
  std::string goodText(good.begin(), good.end());
  std::string firstRecord = goodText.substr(goodText.find('\n') + 1);
  firstRecord = firstRecord.substr(0, firstRecord.find('\n') + 1);
  std::map<std::string, Bytes> before = Everything(root);
  for (const Case& c : kCases) {
    std::string text = kFirstLine + firstRecord + Record(c.record);
    ASSERT_TRUE(WriteFile(root / "bad.undo", Bytes(text.begin(), text.end())));
    before[(root / "bad.undo").string()] = ReadFile(root / "bad.undo");
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--check", "--undo=bad.undo"}, {"--undo=bad.undo"}}) {
      EXPECT_EQ(Run(arguments), 2) << c.name << ": " << errors;
      EXPECT_NE(errors.find(c.says), std::string::npos) << c.name << ": " << errors;
      EXPECT_NE(errors.find("nothing undone\n"), std::string::npos) << c.name << ": " << errors;
      EXPECT_EQ(output, "") << c.name;
      EXPECT_EQ(Everything(root), before) << c.name;
    }
    std::cout << "[ crafted  ] " << c.name << ": " << errors;
  }
}

// A folder of the standard set, each file's time an old one, patched with
// an undo file kept; bytes and times as they were before the run.
class FolderUndo : public UndoChecks {
 protected:
  void SetUp() override {
    set = folder.path() / "set";
    fs::create_directories(set);
    for (const DisketteFile& file : MakeStandardSet(7)) {
      ASSERT_TRUE(WriteFile(set / file.name, file.bytes));
      SetTime(set / file.name, kOldSeconds);
      before[file.name] = {file.bytes, TimeOf(set / file.name)};
    }
    ASSERT_EQ(Run({"--undo-file=folder.undo", "set"}, "abc"), 0) << errors;
  }

  void ExpectAsBefore(const std::string& when) {
    for (const auto& [name, was] : before) {
      EXPECT_EQ(ReadFile(set / name), was.first) << when << ": " << name;
      EXPECT_EQ(TimeOf(set / name), was.second) << when << ": " << name;
    }
  }

  static constexpr time_t kOldSeconds = 981173106;
  fs::path set;
  std::map<std::string, std::pair<Bytes, std::string>> before;
};

// Another program that changed a file since the run (its time is not the
// one the run left): the undo puts its bytes back and keeps its time, and
// says so; the other files get bytes and time back.
TEST_F(FolderUndo, AFileChangedSinceTheRunGetsItsBytesBackAndKeepsItsTime) {
  SetTime(set / "TESK.COM", kOldSeconds + 1000);
  std::string touched = TimeOf(set / "TESK.COM");
  ASSERT_EQ(Run({"--undo=folder.undo"}), 0) << errors;
  EXPECT_NE(errors.find("set: TESK.COM: undone: 9 bytes put back, from offset 690; its time "
                        "kept, as another program changed the file since the run\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(TimeOf(set / "TESK.COM"), touched);
  before["TESK.COM"].second = touched;
  ExpectAsBefore("after the undo");
}

// An undo cut between a file's bytes and its time (an I/O error at a write,
// at the time's call or at the flush, or a kill at the time's call): the
// next undo finishes it, and every file has its bytes and its time back.
TEST_F(FolderUndo, AnUndoCutBetweenAFilesBytesAndItsTimeIsFinishedByTheNext) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  Bytes undo = ReadFile(folder.path() / "folder.undo");
  const char* const kFaults[] = {
      "pwrite64:error=EIO:when=1",  "pwrite64:error=EIO:when=3",    "futimens:error=EIO:when=1",
      "utimensat:error=EIO:when=2", "utimensat:signal=KILL:when=1", "fsync:error=EIO:when=1",
      "fsync:error=EIO:when=4",
  };
  for (const char* fault : kFaults) {
    ScratchFolder in;
    fs::copy(set, in.path() / "set", fs::copy_options::recursive);
    for (const auto& [name, was] : before) {
      fs::last_write_time(in.path() / "set" / name, fs::last_write_time(set / name));
    }
    ASSERT_TRUE(WriteFile(in.path() / "folder.undo", undo));
    std::string shown;
    int status =
        RunTool("cd " + Quoted(in.path().string()) +
                    " && ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o trace "
                    "-e trace=pwrite64,utimensat,fsync -e signal=none -e inject=" +
                    std::string(fault) + " " + Quoted(QvpatchPath()) + " --undo=folder.undo",
                &shown);
    EXPECT_NE(status, 0) << fault << ": " << shown;
    EXPECT_EQ(RunQvpatch(in.path(), {"--undo=folder.undo"}, "", &output, &errors), 0)
        << fault << ": " << errors;
    std::map<std::string, std::pair<Bytes, std::string>> want = before;
    for (const auto& [name, was] : want) {
      EXPECT_EQ(ReadFile(in.path() / "set" / name), was.first) << fault << ": " << name;
      EXPECT_EQ(TimeOf(in.path() / "set" / name), was.second) << fault << ": " << name;
    }
  }
}

// Another program's write that lands while the run waits at the undo
// record's flush or at the reservation of room, before its compare: the
// compare sees it, the run writes nothing there, and says QV.COM is not
// written; the other program's byte stays.
TEST_F(UndoChecks, AWriteOfAnotherProgramWhileTheRunRecordsOrReservesIsKept) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  std::vector<DisketteFile> files = MakeStandardSet(7);
  DisketteFile& program = files[0];
  ASSERT_EQ(program.name, "QV.COM");
  // A first block of zeros, far before the anchor, copied as a hole: room
  // is reserved only in a file that has holes.
  std::fill(program.bytes.begin(), program.bytes.begin() + 4096, 0);
  // The undo file's folder's flush, its first line's, then QV.COM's record's;
  // the other program writes once that record is in the undo file.
  for (const char* held :
       {"fsync:delay_enter=3000000:when=3", "fallocate:delay_enter=3000000:when=1"}) {
    ScratchFolder in;
    fs::create_directories(in.path() / "set");
    for (const DisketteFile& file : files) {
      ASSERT_TRUE(WriteFile(in.path() / file.name, file.bytes));
      ASSERT_EQ(RunTool("cp --sparse=always " + Quoted((in.path() / file.name).string()) + " " +
                        Quoted((in.path() / "set" / file.name).string())),
                0);
    }
    std::string shown;
    std::string other =
        "printf Z | dd of=set/QV.COM bs=1 seek=" + std::to_string(program.sites[0].at + 4) +
        " conv=notrunc 2>/dev/null";
    int status =
        RunTool("cd " + Quoted(in.path().string()) +
                    " && { for i in $(seq 400); do grep -qs 'target=QV.COM part=data' run.undo && "
                    "break; sleep 0.05; done; " +
                    other + "; } & cd " + Quoted(in.path().string()) +
                    " && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                    "strace -o /dev/null -e trace=fsync,fallocate -e signal=none "
                    "-e inject=" +
                    std::string(held) + " " + Quoted(QvpatchPath()) +
                    " --undo-file=run.undo set; status=$?; wait; exit $status",
                &shown);
    EXPECT_EQ(status, 1) << held << ": " << shown;
    EXPECT_NE(shown.find("set/QV.COM: not written: another program changed the file since it "
                         "was read"),
              std::string::npos)
        << held << ": " << shown;
    EXPECT_NE(shown.find("targets not reached: TESK.COM"), std::string::npos)
        << held << ": " << shown;
    EXPECT_EQ(shown.find("written: QV.COM"), std::string::npos) << held << ": " << shown;
    Bytes now = ReadFile(in.path() / "set" / "QV.COM");
    Bytes expected = program.bytes;
    expected[program.sites[0].at + 4] = 'Z';
    EXPECT_EQ(now, expected) << held;
  }
}

// A run whose undo file's first line could not be flushed changed nothing
// and leaves no undo file: the same command then runs.
TEST_F(UndoChecks, AFailedStartOfTheUndoFileLeavesNothingToTripOn) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  ASSERT_TRUE(MakeStandardDiskette(folder.path() / "startup.img", "1_44M"));
  Bytes image = ReadFile(folder.path() / "startup.img");
  for (const char* fault : {"fsync:error=EIO:when=1", "fsync:error=EIO:when=2"}) {
    std::string shown;
    int status = RunTool("cd " + Quoted(folder.path().string()) +
                             " && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" "
                             "strace -o /dev/null -e trace=fsync -e signal=none -e inject=" +
                             std::string(fault) + " " + Quoted(QvpatchPath()) +
                             " --undo-file=run.undo startup.img",
                         &shown);
    EXPECT_EQ(status, 2) << fault << ": " << shown;
    EXPECT_FALSE(fs::exists(folder.path() / "run.undo")) << fault;
    EXPECT_EQ(ReadFile(folder.path() / "startup.img"), image) << fault;
  }
  ASSERT_EQ(Run({"--undo-file=run.undo", "startup.img"}, "abc"), 0) << errors;
  EXPECT_NE(ReadFile(folder.path() / "startup.img"), image);
  // An undo file a run was killed in before its first record, or before
  // its first line: nothing to undo.
  std::string first = kFirstLine;
  for (const std::string& left : {first, std::string()}) {
    ASSERT_TRUE(WriteFile(folder.path() / "empty.undo", Bytes(left.begin(), left.end())));
    EXPECT_EQ(Run({"--undo=empty.undo"}), 0) << errors;
    EXPECT_EQ(errors, "qvpatch: empty.undo: nothing to undo\n");
  }
  // The file a kill left empty takes the same command again, and keeps its
  // way back; one that holds anything is never written over.
  ASSERT_TRUE(MakeStandardDiskette(folder.path() / "again.img", "1_44M"));
  Bytes again = ReadFile(folder.path() / "again.img");
  ASSERT_TRUE(WriteFile(folder.path() / "killed.undo", Bytes()));
  ASSERT_EQ(Run({"--undo-file=killed.undo", "again.img"}, "abc"), 0) << errors;
  EXPECT_NE(ReadFile(folder.path() / "again.img"), again);
  ASSERT_EQ(Run({"--undo=killed.undo", "again.img"}), 0) << errors;
  EXPECT_EQ(ReadFile(folder.path() / "again.img"), again);
}

// The check's lines lost with its standard output: a failure, told where
// it can still be.
TEST_F(UndoChecks, ACheckOfAnUndoWithItsOutputLostFails) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "/dev/full is Linux's";
  }
  PatchStartup();
  std::string shown;
  int status = RunTool("cd " + Quoted(folder.path().string()) + " && " + Quoted(QvpatchPath()) +
                           " --check --undo=run.undo >/dev/full",
                       &shown);
  EXPECT_EQ(status, 1) << shown;
  EXPECT_NE(shown.find("qvpatch: standard output: No space left on device"), std::string::npos)
      << shown;
}

}  // namespace
