// The built host program on diskette images made by the real tools: every
// format patched end to end through the images route and compared with the
// same run in a folder, the host's own refusals, and a mix of a folder and
// images. Images are read back with mcopy and judged by fsck.fat -n.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/diskette_images.h"
#include "tests/expected_bytes.h"
#include "tests/fat12_reader.h"
#include "tests/host_runner.h"
#include "tests/image_damage.h"
#include "tests/shared_scenarios.h"
#include "tests/user_documents.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

// Given in another order than the stages ask for them.
const std::vector<std::string> kImagesOutOfOrder = {"install.img", "runtime.img", "startup.img"};

std::map<std::string, DisketteFile> SetByName(uint32_t seed) {
  std::map<std::string, DisketteFile> byName;
  for (const DisketteFile& file : MakeStandardSet(seed)) {
    byName[file.name] = file;
  }
  return byName;
}

std::vector<DisketteFile> FilesOf(const SetDiskette& diskette,
                                  const std::map<std::string, DisketteFile>& set) {
  std::vector<DisketteFile> files;
  for (const std::string& name : diskette.names) {
    files.push_back(set.at(name));
  }
  return files;
}

// The bytes a run may change in an image: the data of the target files and
// their entries' attribute, time and date.
std::vector<bool> MayChange(const fs::path& image, const Bytes& bytes, const BlockLayout& layout,
                            const std::vector<DisketteFile>& files) {
  std::vector<bool> may(bytes.size(), false);
  for (const DisketteFile& file : files) {
    uint32_t entry =
        FindRootEntryAt(bytes.data(), layout.rootOffset, layout.rootEntries, file.name, 0);
    EXPECT_NE(entry, 0u) << file.name;
    if (entry != 0) {
      for (uint32_t field :
           {kEntryAttribute, kEntryTime, kEntryTime + 1, kEntryDate, kEntryDate + 1}) {
        may[entry + field] = true;
      }
    }
    std::vector<uint16_t> clusters;
    EXPECT_TRUE(ClustersOf(image, file.name, &clusters)) << file.name;
    for (size_t k = 0; k < clusters.size(); ++k) {
      uint32_t start = layout.dataOffset + (clusters[k] - 2u) * layout.clusterBytes;
      uint32_t inFile = static_cast<uint32_t>(k) * layout.clusterBytes;
      for (uint32_t i = 0; i < layout.clusterBytes && inFile + i < file.bytes.size(); ++i) {
        may[start + i] = true;
      }
    }
  }
  return may;
}

// The moment an entry's time and date of last write stand for, read as the
// host's local time.
time_t EntryTime(const Bytes& bytes, uint32_t entry) {
  uint32_t time = Get16(bytes.data() + entry + kEntryTime);
  uint32_t date = Get16(bytes.data() + entry + kEntryDate);
  struct tm local = {};
  local.tm_year = static_cast<int>(date >> 9) + 80;
  local.tm_mon = static_cast<int>(date >> 5 & 15) - 1;
  local.tm_mday = static_cast<int>(date & 31);
  local.tm_hour = static_cast<int>(time >> 11);
  local.tm_min = static_cast<int>(time >> 5 & 63);
  local.tm_sec = static_cast<int>(time & 31) * 2;
  local.tm_isdst = -1;
  return mktime(&local);
}

// The clock's second now. time() gives the second of the clock's last tick,
// a few milliseconds behind the clock itself, which the Windows program
// reads: a stamp written in those milliseconds would seem later than a run
// that ended after it. (A run's start is time()'s, which is never later
// than either clock.)
time_t ClockNow() {
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return now.tv_sec;
}

class ImagesRoute : public ::testing::TestWithParam<DisketteFormat> {};

// What each line of standard error says, after its last ": ": the account
// of an image run and a folder run must say the same, in the same order.
std::vector<std::string> AccountReasons(const std::string& errors) {
  std::vector<std::string> reasons;
  size_t at = 0;
  while (at < errors.size()) {
    size_t end = errors.find('\n', at);
    std::string line = errors.substr(at, end - at);
    reasons.push_back(line.substr(line.rfind(": ") + 2));
    at = end == std::string::npos ? errors.size() : end + 1;
  }
  return reasons;
}

TEST_P(ImagesRoute, PatchesFragmentedFilesAsTheFolderRunDoesAndNothingElse) {
  const DisketteFormat& format = GetParam();
  std::map<std::string, DisketteFile> set = SetByName(31);

  // The same run in a folder, for the bytes each target must end with.
  ScratchFolder reference;
  for (const auto& entry : set) {
    WriteFile(reference.path() / entry.first, entry.second.bytes);
  }
  std::string output, errors;
  ASSERT_EQ(RunQvpatch(reference.path(), {}, "abc", &output, &errors), 0) << errors;
  const std::vector<std::string> folderAccount = AccountReasons(errors);

  ScratchFolder scratch;
  std::map<std::string, Bytes> before, bootSectors;
  for (const SetDiskette& diskette : kSetDiskettes) {
    fs::path image = scratch.path() / diskette.image;
    Bytes bootSector;
    ASSERT_TRUE(MakeFilledDiskette(image, format, FilesOf(diskette, set), /*fragmented=*/true,
                                   &bootSector));
    for (const std::string& name : diskette.names) {
      ASSERT_TRUE(SetAttribute(image, name, "-a"));  // so that the close is seen to set it
    }
    before[diskette.image] = ReadFile(image);
    bootSectors[diskette.image] =
        format.withoutParameterBlock
            ? bootSector
            : Bytes(before[diskette.image].begin(), before[diskette.image].begin() + 512);
  }
  std::vector<uint16_t> chain;
  ASSERT_TRUE(ClustersOf(scratch.path() / "startup.img", "QV.COM", &chain));

  const time_t started = time(nullptr);
  EXPECT_EQ(RunQvpatch(scratch.path(), kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
  const time_t ended = ClockNow();
  EXPECT_EQ(output, CleanRunOutput("abc"));
  EXPECT_EQ(AccountReasons(errors), folderAccount) << errors;
  EXPECT_EQ(folderAccount.size(), 10U) << "one line per file and per member";

  for (const SetDiskette& diskette : kSetDiskettes) {
    SCOPED_TRACE(diskette.image);
    fs::path image = scratch.path() / diskette.image;
    Bytes after = ReadFile(image);
    ASSERT_EQ(after.size(), before[diskette.image].size());
    BlockLayout layout = ReadBlockLayout(bootSectors[diskette.image].data());
    std::vector<DisketteFile> files = FilesOf(diskette, set);
    std::vector<bool> may = MayChange(image, before[diskette.image], layout, files);
    size_t strayBytes = 0;
    for (size_t i = 0; i < after.size(); ++i) {
      strayBytes += !may[i] && after[i] != before[diskette.image][i];
    }
    EXPECT_EQ(strayBytes, 0u) << "bytes changed outside the targets' data and entries";
    for (const std::string& name : diskette.names) {
      // Stamped with the local time of the close, which DOS keeps to two
      // seconds: at most one before the run began.
      uint32_t entry =
          FindRootEntryAt(after.data(), layout.rootOffset, layout.rootEntries, name, 0);
      ASSERT_NE(entry, 0u) << name;
      time_t stamped = EntryTime(after, entry);
      EXPECT_GE(stamped, started - 1) << name;
      EXPECT_LE(stamped, ended) << name;
      Bytes read;
      ASSERT_TRUE(ReadBack(image, name, &read)) << name;
      EXPECT_EQ(read, ReadFile(reference.path() / name)) << name;
      EXPECT_NE(read, set.at(name).bytes) << name << " was not patched";
    }
    if (format.withoutParameterBlock) {
      ASSERT_TRUE(PutBootSector(image, bootSectors[diskette.image]));
    }
    std::string report;
    EXPECT_TRUE(FsckClean(image, &report)) << report;
    std::string attributes;
    RunTool("mattrib -i '" + image.string() + "' ::/" + diskette.names[0], &attributes);
    EXPECT_LT(attributes.find('A'), attributes.find("::"))
        << "no archive attribute: " << attributes;
  }
  bool jumps = false;
  for (size_t k = 1; k < chain.size(); ++k) {
    jumps = jumps || chain[k] != chain[k - 1] + 1;
  }
  EXPECT_TRUE(jumps) << "QV.COM's chain was meant to be fragmented";
}

INSTANTIATE_TEST_SUITE_P(EveryFormat, ImagesRoute, ::testing::ValuesIn(DisketteFormats()),
                         [](const ::testing::TestParamInfo<DisketteFormat>& format) {
                           return std::string(format.param.name);
                         });

// Three 1.44M images of the standard set, for the refusals and the mixes.
class ImagesOnHost : public ::testing::Test {
 protected:
  void SetUp() override {
    set = SetByName(41);
    for (const SetDiskette& diskette : kSetDiskettes) {
      ASSERT_TRUE(MakeFilledDiskette(folder / diskette.image, DisketteFormatNamed("1_44M"),
                                     FilesOf(diskette, set)));
    }
  }
  Bytes Image(const char* name) { return ReadFile(folder / name); }
  void ExpectPatched(const char* image, const std::string& name) {
    Bytes read;
    ASSERT_TRUE(ReadBack(folder / image, name, &read)) << name;
    EXPECT_EQ(read, Patched(set.at(name))) << name;
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::map<std::string, DisketteFile> set;
  std::string output, errors;
};

TEST_F(ImagesOnHost, ARefusedImageIsLeftByteForByteAsItWas) {
  Bytes startup = Image("startup.img");
  // The read-only attribute: QV.COM does not open, the prompt comes back.
  ASSERT_TRUE(SetAttribute(folder / "startup.img", "QV.COM", "+r"));
  Bytes readOnly = Image("startup.img");
  EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "ab", &output, &errors), 1);
  EXPECT_EQ(output.find(kInstallation), std::string::npos);
  EXPECT_NE(errors.find("qvpatch: startup.img: QV.COM: "), std::string::npos) << errors;
  EXPECT_EQ(Image("startup.img"), readOnly);
  ASSERT_TRUE(SetAttribute(folder / "startup.img", "QV.COM", "-r"));

  // No owner write permission: refused at start, like a write-protected
  // diskette, even for root.
  chmod((folder / "install.img").c_str(), 0444);
  Bytes install = Image("install.img");
  EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 2);
  EXPECT_EQ(output, "");
  EXPECT_EQ(errors,
            "qvpatch: install.img: no write permission: copy it, make the copy writable and patch "
            "the copy\n");
  EXPECT_EQ(Image("install.img"), install);
  chmod((folder / "install.img").c_str(), 0644);

  // Locked by another program: refused at start, since the run holds each
  // image locked from its start. Wine takes the Linux locks of byte ranges
  // for the Windows locks of others.
  {
    LockHolder holder(folder / "startup.img", [](int fd) {
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      return TestingWindowsBuild() ? fcntl(fd, F_SETLK, &whole) == 0 : flock(fd, LOCK_EX) == 0;
    });
    ASSERT_TRUE(holder.Holding());
    EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "ab", &output, &errors), 2);
  }
  EXPECT_EQ(output, "");
  EXPECT_NE(errors.find("qvpatch: startup.img: in use by another program ("), std::string::npos)
      << errors;
  EXPECT_EQ(Image("startup.img"), startup);
}

// OTHER.DAT's entry made to start in QV.COM's cluster of the patch site:
// the patch would land in OTHER.DAT too. QV.COM does not open, the
// diagnostic names OTHER.DAT, and the image is left as it was.
TEST_F(ImagesOnHost, ACrossLinkedTargetDoesNotOpen) {
  fs::path startup = folder / "startup.img";
  DisketteFile other{"OTHER.DAT", RandomBytes(1500, 3), {}};
  ASSERT_TRUE(PutFiles(startup, {other}));
  std::vector<uint16_t> chain;
  ASSERT_TRUE(ClustersOf(startup, "QV.COM", &chain));
  Bytes bytes = Image("startup.img");
  size_t entry = FindRootEntry(bytes, "OTHER.DAT");
  ASSERT_NE(entry, 0u);
  Put16(bytes, entry + 26, chain.at(set.at("QV.COM").sites[0].at / 512));
  WriteFile(startup, bytes);
  EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "ab", &output, &errors), 1);
  EXPECT_EQ(output.find(kInstallation), std::string::npos);
  EXPECT_NE(errors.find("qvpatch: startup.img: QV.COM: shares a cluster with OTHER.DAT\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(Image("startup.img"), bytes);
}

// A run that fails after writing a file leaves it open: the end of the run
// closes it, as DOS closes a program's files when it ends, so the entry of
// the file whose bytes changed gets its time, date and archive attribute.
TEST_F(ImagesOnHost, AFileWrittenBeforeAFailureIsStampedAtTheEnd) {
  for (const DisketteScenario& scenario : SharedScenarios()) {
    if (scenario.name != "a failed run: a member past the end of the overlay file") {
      continue;
    }
    std::vector<DisketteFile> overlay;
    for (const DisketteFile& file : scenario.files) {
      if (file.name == "QVMEX.OVL") {
        overlay.push_back(file);
      }
    }
    ASSERT_TRUE(MakeFilledDiskette(folder / "runtime.img", DisketteFormatNamed("1_44M"), overlay));
    ASSERT_TRUE(SetAttribute(folder / "runtime.img", "QVMEX.OVL", "-a"));
    EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 1) << errors;
    EXPECT_NE(output.find(kFailure), std::string::npos) << output;
    Bytes read;
    ASSERT_TRUE(ReadBack(folder / "runtime.img", "QVMEX.OVL", &read));
    EXPECT_EQ(read, scenario.after.at("QVMEX.OVL"));
    ASSERT_NE(read, overlay[0].bytes) << "no member was written before the failure";
    std::string attributes;
    RunTool("mattrib -i '" + (folder / "runtime.img").string() + "' ::/QVMEX.OVL", &attributes);
    EXPECT_LT(attributes.find('A'), attributes.find("::"))
        << "no archive attribute: " << attributes;
    return;
  }
  FAIL() << "the scenario of a member past the end is gone";
}

// A file that was opened and closed but never written keeps its entry, as
// DOS leaves it: the program file without its anchor, and the optional file
// too long to load, each alone on an image named first.
TEST_F(ImagesOnHost, AFileNeverWrittenLeavesItsImageAsItWas) {
  struct Case {
    const char* name;
    Bytes bytes;
    int status;
  } const cases[] = {
      {"QV.COM", RandomBytes(40000, 6), 1},
      {"DUMEL.EXE", RandomBytes(70000, 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(folder / "alone.img");
    ASSERT_TRUE(MakeFilledDiskette(folder / "alone.img", DisketteFormatNamed("1_44M"),
                                   {{c.name, c.bytes, {}}}));
    // Without the archive attribute, and last written in 1999, so that a
    // stamp would show.
    ASSERT_TRUE(SetAttribute(folder / "alone.img", c.name, "-a"));
    Bytes alone = Image("alone.img");
    size_t entry = FindRootEntry(alone, c.name);
    ASSERT_NE(entry, 0u);
    Put16(alone, entry + 22, 12 << 11 | 30 << 5);
    Put16(alone, entry + 24, 19 << 9 | 6 << 5 | 15);
    WriteFile(folder / "alone.img", alone);
    EXPECT_EQ(RunQvpatch(folder, {"alone.img", "startup.img", "install.img", "runtime.img"}, "abc",
                         &output, &errors),
              c.status)
        << errors;
    EXPECT_EQ(Image("alone.img"), alone);
  }
}

// Whether after holds, at each site of file, either the bytes it had or
// all of the replacement's that fit, and file's own bytes everywhere else.
bool EachSiteWhole(const DisketteFile& file, const Bytes& after, std::string* why) {
  Bytes patched = Patched(file);
  Bytes expected = file.bytes;
  for (const PatchSite& site : file.sites) {
    uint32_t end =
        std::min<uint32_t>(site.at + static_cast<uint32_t>(kTestReplacement.size()), site.end);
    bool old =
        std::equal(after.begin() + site.at, after.begin() + end, file.bytes.begin() + site.at);
    bool whole =
        std::equal(after.begin() + site.at, after.begin() + end, patched.begin() + site.at);
    if (!old && !whole) {
      *why = file.name + ": the site at " + std::to_string(site.at) + " is part patched";
      return false;
    }
    std::copy(after.begin() + site.at, after.begin() + end, expected.begin() + site.at);
  }
  if (after != expected) {
    *why = file.name + ": bytes outside its sites changed";
    return false;
  }
  return true;
}

// An image's file is written one run of contiguous clusters at a time, so
// one write request may take several writes of the system. A signal that
// ends the run, sent by strace at each of those writes in turn, never
// leaves a file with part of a request: here DUMEL.EXE's site straddles two
// clusters that lie apart.
TEST_F(ImagesOnHost, AnEndingSignalNeverLeavesAWriteRequestPartDone) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "signals are Linux's; wine sends no Ctrl-C at a chosen write";
  }
  if (RunTool("strace -f -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
  }
  DisketteFile dumel{"DUMEL.EXE", RandomBytes(2500, 77), {}};
  Place(dumel.bytes, 508, kTestInPlaceSignature);
  dumel.sites.push_back({508, 2500});
  set["DUMEL.EXE"] = dumel;
  fs::remove(folder / "install.img");
  ASSERT_TRUE(MakeFilledDiskette(folder / "install.img", DisketteFormatNamed("1_44M"),
                                 FilesOf(kSetDiskettes[1], set), true));
  std::vector<uint16_t> clusters;
  ASSERT_TRUE(ClustersOf(folder / "install.img", "DUMEL.EXE", &clusters));
  ASSERT_EQ(ReadBlockLayout(Image("install.img").data()).clusterBytes, 512u);
  ASSERT_GE(clusters.size(), 2u);
  ASSERT_NE(clusters[1], clusters[0] + 1) << "the site's two clusters lie side by side";

  std::map<std::string, Bytes> before;
  for (const SetDiskette& diskette : kSetDiskettes) {
    before[diskette.image] = Image(diskette.image);
  }
  const struct {
    const char* name;
    int status;  // strace's, for a program the signal ended
  } kSignals[] = {{"SIGINT", 128 + SIGINT}, {"SIGTERM", 128 + SIGTERM}, {"SIGHUP", 128 + SIGHUP}};
  for (const auto& ending : kSignals) {
    bool sawDumelOld = false, sawDumelPatched = false;
    int status = 0;
    std::string shown;
    // The n-th write of the run gets the signal, until a run writes fewer.
    for (int n = 1; n < 200; ++n) {
      for (const auto& [image, bytes] : before) {
        WriteFile(folder / image, bytes);
      }
      // LeakSanitizer, in a sanitized build, cannot work under strace.
      status =
          RunTool("cd '" + folder.string() + "' && printf abc | " +
                      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -f -o /dev/null " +
                      "-e inject=pwrite64:signal=" + ending.name + ":when=" + std::to_string(n) +
                      " '" + QvpatchPath() + "' install.img runtime.img startup.img",
                  &shown);
      if (status != ending.status) {
        break;
      }
      // The interruption's line names every file the run changed as written.
      size_t from = shown.find("; written: ");
      std::string written = from == std::string::npos
                                ? ""
                                : shown.substr(from, shown.find("; targets", from + 1) - from);
      for (const SetDiskette& diskette : kSetDiskettes) {
        for (const std::string& name : diskette.names) {
          Bytes after;
          ASSERT_TRUE(ReadBack(folder / diskette.image, name, &after)) << name;
          std::string why;
          EXPECT_TRUE(EachSiteWhole(set.at(name), after, &why))
              << ending.name << " at write " << n << ": " << why;
          if (after != set.at(name).bytes) {
            EXPECT_NE(written.find(name), std::string::npos)
                << ending.name << " at write " << n << ": " << name << " changed, yet " << shown;
          }
          if (name == "DUMEL.EXE") {
            (after == dumel.bytes ? sawDumelOld : sawDumelPatched) = true;
          }
        }
      }
    }
    EXPECT_EQ(status, 0) << ending.name << ": a run with no signal did not patch: " << shown;
    EXPECT_TRUE(sawDumelOld && sawDumelPatched)
        << ending.name << ": no signal came before and after DUMEL.EXE was written";
  }
}

// The run holds each image locked from its start to its end: another
// program that asks for a lock at the first prompt, or between the stages,
// is refused it, and the run patches every image as if it had not asked.
TEST_F(ImagesOnHost, NoOtherProgramLocksAnImageTheRunHolds) {
  auto tryLock = [&](const char* image) {
    int fd = open((folder / image).c_str(), O_RDWR);
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    // Wine takes record locks for the Windows program's own, never flock.
    bool locked = fd >= 0 && (fcntl(fd, F_OFD_SETLK, &whole) == 0 ||
                              (!TestingWindowsBuild() && flock(fd, LOCK_EX | LOCK_NB) == 0));
    if (fd >= 0) {
      close(fd);
    }
    return locked;
  };
  Session session(folder, false,
                  "exec $QVPATCH_LAUNCHER \"$QVPATCH\" startup.img install.img runtime.img");
  ASSERT_TRUE(session.ReadUntil(kContinue));
  EXPECT_FALSE(tryLock("startup.img"));
  EXPECT_FALSE(tryLock("runtime.img"));
  session.Type("a");
  ASSERT_TRUE(session.ReadUntil(kInstallation));
  EXPECT_FALSE(tryLock("startup.img"));
  session.Type("bc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Errors();
  EXPECT_EQ(session.Output(), CleanRunOutput("abc"));
  EXPECT_TRUE(tryLock("startup.img"));
  ExpectPatched("startup.img", "QV.COM");
  ExpectPatched("runtime.img", "QVMEX.OVL");
}

// The containers diskettes are handed out in, each made of startup.img by
// its own tool where Debian has one, else a header written here from the
// format's documented signature before the image's bytes: each is refused
// at start, with what it is and what to do, and left as it was.
TEST_F(ImagesOnHost, ContainersAreRefusedAtStartSayingWhatTheyAre) {
  const std::string kConvert = " image: convert it to a raw sector image first";
  const std::string kArchive =
      TestingWindowsBuild()
          ? " image: patch it with the Linux program, or convert it to a raw sector image first"
          : " image that does not read (Disc rejected by driver)";
  const struct {
    const char* file;
    const char* make;    // run in the folder; nullptr: header then the image
    std::string header;  // when make is nullptr
    std::string why;
  } kContainers[] = {
      {"startup.img.gz", "gzip -c startup.img >startup.img.gz", "",
       "gzip-compressed: unpack it first"},
      {"startup.img.xz", "xz -c startup.img >startup.img.xz", "", "xz-compressed: unpack it first"},
      {"startup.img.bz2", "bzip2 -c startup.img >startup.img.bz2", "",
       "bzip2-compressed: unpack it first"},
      {"startup.img.zst", "zstd -q -c startup.img >startup.img.zst", "",
       "zstd-compressed: unpack it first"},
      {"startup.zip", "zip -q startup.zip startup.img", "", "a zip archive: unpack it first"},
      {"stored.zip", "zip -q -0 stored.zip startup.img", "", "a zip archive: unpack it first"},
      {"startup.7z", "7zz a -bso0 -bsp0 startup.7z startup.img", "",
       "a 7z archive: unpack it first"},
      {"startup.tar", "tar -cf startup.tar startup.img", "", "a tar archive: unpack it first"},
      {"gnu.tar", "tar --format=gnu -cf gnu.tar startup.img", "", "a tar archive: unpack it first"},
      {"startup.tar.gz", "tar -czf startup.tar.gz startup.img", "",
       "a tar archive, gzip-compressed: unpack it first"},
      {"startup.tgz", "tar -czf startup.tgz startup.img", "",
       "a tar archive, gzip-compressed: unpack it first"},
      {"startup.tar.xz", "tar -cJf startup.tar.xz startup.img", "",
       "a tar archive, xz-compressed: unpack it first"},
      // Past their headers no tracks: the Linux program reads them and
      // finds none; the Windows one names the program that takes them.
      {"startup.imd", nullptr, "IMD 1.18: 24/12/2026 12:00:00\r\nStartup\r\n\x1a",
       "an ImageDisk (.IMD)" + kArchive},
      // "TD", sequence 0, check sequence, version 2.1, 250 kbit/s, a 3.5"
      // drive, single stepping, no DOS allocation, two sides, then the CRC.
      {"startup.td0", nullptr, std::string("TD\x00\x00\x15\x02\x04\x00\x00\x02\xAA\xAA", 12),
       "a TeleDisk (.TD0)" + kArchive},
      // "HXCPICFE", revision 0, 80 tracks, 2 sides, the IBM MFM encoding,
      // 250 kbit/s, 300 rpm, the PC's interface, the track list at block 1.
      {"startup.hfe", nullptr,
       std::string("HXCPICFE\x00\x50\x02\x00\xFA\x00\x2C\x01\x00\x01\x01\x00", 20),
       "an HxC (.HFE)" + kConvert},
      // "86BF", version 2.12, then the disk's flags.
      {"startup.86f", nullptr, std::string("86BF\x0C\x02\x00\x00", 8),
       "an 86Box (.86F)" + kConvert},
      {"startup.qcow2", "qemu-img convert -f raw -O qcow2 startup.img startup.qcow2", "",
       "a qcow2" + kConvert},
      {"startup.vhd", "qemu-img convert -f raw -O vpc startup.img startup.vhd", "",
       "a VHD" + kConvert},
      {"startup.vmdk", "qemu-img convert -f raw -O vmdk startup.img startup.vmdk", "",
       "a VMDK" + kConvert},
      {"startup.vdi", "qemu-img convert -f raw -O vdi startup.img startup.vdi", "",
       "a VDI" + kConvert},
      {"disk-mbr.img",
       "truncate -s 4M disk-mbr.img && echo 'start=2048, type=06' | sfdisk -q disk-mbr.img", "",
       "a partitioned disk, not a diskette"},
      {"disk-gpt.img",
       "truncate -s 4M disk-gpt.img && sgdisk -o -n 1:2048:0 disk-gpt.img >/dev/null", "",
       "a partitioned disk, not a diskette"},
      {"startup.iso",
       "mkdir cd && cp startup.img cd/ && xorriso -as mkisofs -quiet -o startup.iso cd", "",
       "an ISO 9660 (CD) image, not a diskette"},
      // Its first sector a partition table, as a disk's: told as the CD it is.
      {"startup-mbr.iso",
       "mkdir cd-mbr && cp startup.img cd-mbr/ && "
       "xorriso -as mkisofs -quiet --protective-msdos-label -o startup-mbr.iso cd-mbr",
       "", "an ISO 9660 (CD) image, not a diskette"},
      // gzip's two magic bytes, but not its one method, deflate: not gzip,
      // and no diskette image either.
      {"startup.gz1", nullptr, std::string("\x1F\x8B\x00", 3),
       "not a FAT12 diskette image: bytes per sector not 512"},
  };
  Bytes startup = Image("startup.img");
  for (const auto& container : kContainers) {
    SCOPED_TRACE(container.file);
    if (container.make != nullptr) {
      std::string shown;
      ASSERT_EQ(RunTool("cd '" + folder.string() + "' && PATH=\"$PATH:/usr/sbin:/sbin\" " +
                            container.make,
                        &shown),
                0)
          << shown;
    } else {
      Bytes bytes(container.header.begin(), container.header.end());
      bytes.insert(bytes.end(), startup.begin(), startup.end());
      WriteFile(folder / container.file, bytes);
    }
    Bytes before = Image(container.file);
    EXPECT_EQ(RunQvpatch(folder, {container.file}, "abc", &output, &errors), 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, std::string("qvpatch: ") + container.file + ": " + container.why + "\n");
    EXPECT_EQ(Image(container.file), before);
  }
}

// Diskettes that mformat made and that carry a container's bytes where a
// diskette may hold anything: in its boot code, its boot sector's last
// bytes or a file's data. Each mounts as FAT12, so each is taken and
// patched; the ones without a parameter block (taken by size and media
// byte) pass no check of a boot sector's jump and block.
TEST_F(ImagesOnHost, DiskettesCarryingAContainersBytesAreTakenAndPatched) {
  // An MBR-like table: one active entry of type 06 from sector 2048, of 100 sectors.
  std::string table(64, '\0');
  table.replace(
      0, 16, std::string("\x80\x00\x00\x00\x06\x00\x00\x00\x00\x08\x00\x00\x64\x00\x00\x00", 16));
  // A file put first: its data starts at cluster 2, 0x1800 into a 360K image.
  Bytes carrier = RandomBytes(0x8000, 7);
  const std::string kCd("CD001\x01", 6);
  std::copy(kCd.begin(), kCd.end(), carrier.begin() + (0x8001 - 0x1800));
  const struct {
    const char* name;
    const char* format;
    bool carrierFirst;  // CARRIER.DAT put before QV.COM
    size_t at;          // where bytes are written over the image, unless empty
    std::string bytes;
  } kCases[] = {
      {"VDI bytes in the boot code", "1_44M", false, 0x40, std::string("\x7F\x10\xDA\xBE", 4)},
      {"CD bytes in a file's data", "360K_no_block", true, 0, ""},
      {"a partition table's bytes before 55 AA", "360K_no_block", false, 446, table},
      {"gzip bytes opening the boot code", "360K_no_block", false, 0,
       std::string("\x1F\x8B\x08", 3)},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    fs::path startup = folder / "startup.img";
    fs::remove(startup);
    std::vector<DisketteFile> files = FilesOf(kSetDiskettes[0], set);
    if (c.carrierFirst) {
      files.insert(files.begin(), DisketteFile{"CARRIER.DAT", carrier, {}});
    }
    ASSERT_TRUE(MakeFilledDiskette(startup, DisketteFormatNamed(c.format), files));
    Bytes bytes = Image("startup.img");
    std::copy(c.bytes.begin(), c.bytes.end(), bytes.begin() + static_cast<ptrdiff_t>(c.at));
    ASSERT_TRUE(WriteFile(startup, bytes));
    ASSERT_EQ(std::string(bytes.begin() + 0x8001, bytes.begin() + 0x8007) == kCd, c.carrierFirst);
    ASSERT_EQ(bytes[510], 0x55);
    ASSERT_EQ(bytes[511], 0xAA);
    EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
    ExpectPatched("startup.img", "QV.COM");
  }
}

// Attached under its own name, or under a name since removed while another
// link to the same file is given: the loop driver's own device and inode
// tell it in both. The refusal names the device, and naming that device
// instead patches the image through it.
TEST_F(ImagesOnHost, AnImageAttachedToALoopDeviceIsRefused) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "loop devices are Linux's; Windows attaches no raw sector image as a drive";
  }
  if (geteuid() != 0) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  const struct {
    const char* attached;  // the name given to losetup
    bool removed;          // removed after attaching, runtime.img a link to it
  } kCases[] = {{"runtime.img", false}, {"attached.img", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attached);
    fs::path attached = folder / c.attached;
    if (c.removed) {
      fs::rename(folder / "runtime.img", attached);
    }
    std::string device;
    if (RunTool("losetup -f --show '" + attached.string() + "'", &device) != 0) {
      GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): " << device;
    }
    device.erase(device.find_last_not_of('\n') + 1);
    if (c.removed) {
      fs::create_hard_link(attached, folder / "runtime.img");
      fs::remove(attached);
    }
    Bytes runtime = Image("runtime.img");
    int status = RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors);
    bool refused = status == 2 && output.empty() && Image("runtime.img") == runtime;
    // The route the refusal offers: the device named in the image's place.
    std::string viaDevice;
    int deviceStatus =
        RunQvpatch(folder, {"startup.img", device, "install.img"}, "abc", &output, &viaDevice);
    RunTool("losetup -d " + device);
    EXPECT_TRUE(refused) << status << "\n" << errors;
    EXPECT_EQ(errors, "qvpatch: runtime.img: attached to the loop device " + device + ": name " +
                          device +
                          " instead (while it is not mounted), or the mount point, or detach it "
                          "first (losetup -d " +
                          device + ")\n");
    EXPECT_EQ(deviceStatus, 0) << viaDevice;
    EXPECT_EQ(output, CleanRunOutput("abc"));
    ExpectPatched("runtime.img", "QVMEX.OVL");
    WriteFile(folder / "runtime.img", runtime);
  }
}

TEST_F(ImagesOnHost, AFolderAndImagesTogetherStandForDriveA) {
  fs::create_directory(folder / "startup");
  WriteFile(folder / "startup" / "qv.com", set.at("QV.COM").bytes);
  fs::remove(folder / "startup.img");
  EXPECT_EQ(RunQvpatch(folder, {"runtime.img", "startup", "install.img"}, "abc", &output, &errors),
            0)
      << errors;
  EXPECT_EQ(output, CleanRunOutput("abc"));
  EXPECT_EQ(ReadFile(folder / "startup" / "qv.com"), Patched(set.at("QV.COM")));
  ExpectPatched("install.img", "TESK.COM");
  ExpectPatched("install.img", "DUMEL.EXE");
  ExpectPatched("runtime.img", "QVMEX.OVL");
}

// A second run over the images rewrites the same bytes: every file reads
// back as the first run left it, with the in-place signature's second
// occurrence in place.
TEST_F(ImagesOnHost, ASecondRunLeavesEveryFileAsTheFirstRunDid) {
  ASSERT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
  ASSERT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
  EXPECT_EQ(output, CleanRunOutput("abc"));
  for (const SetDiskette& diskette : kSetDiskettes) {
    for (const DisketteFile& file : FilesOf(diskette, set)) {
      ExpectPatched(diskette.image, file.name);
    }
  }
}

// What --check prints for the standard set on the three images, up to the
// overlay's directory; then its members, in the order a run patches them.
std::string CheckTable(const std::string& qvLine, const std::string& overlayLines) {
  return "QV.COM on startup.img, 40000 bytes: " + qvLine + "\n" +
         "TESK.COM on install.img, 3000 bytes: would patch at offset 690 in the file\n"
         "VORGA.EXE on install.img, 5000 bytes: would patch at offset 1234 in the file\n"
         "DUMEL.EXE on install.img, 2500 bytes: would patch at offset 99 in the file\n"
         "QVMEX.OVL on runtime.img, 3620 bytes: the directory of its members read\n" +
         overlayLines;
}

const char kPatchableMembers[] =
    "  VELMOR: 640 bytes at offset 2880 in the file: would patch at offset 2897 in the file\n"
    "  VELKIS: 384 bytes at offset 2496 in the file: would patch at offset 2874 in the file (the "
    "6 of its 9 bytes that fit before the end)\n"
    "  VELQUO2: 256 bytes at offset 2240 in the file: would patch at offset 2440 in the file\n"
    "  VELNUD: 768 bytes at offset 1472 in the file: would patch at offset 2172 in the file\n"
    "  VELORA: 320 bytes at offset 1152 in the file: would patch at offset 1152 in the file\n"
    "  VELHUMP: 512 bytes at offset 640 in the file: would patch at offset 940 in the file\n";

// Every byte and the time of last change of each image, to show that
// nothing was written, not even an entry's stamp.
struct ImageState {
  Bytes bytes;
  int64_t changed;
  bool operator==(const ImageState& other) const {
    return bytes == other.bytes && changed == other.changed;
  }
};

std::map<std::string, ImageState> StateOf(const fs::path& folder) {
  std::map<std::string, ImageState> state;
  for (const SetDiskette& diskette : kSetDiskettes) {
    struct stat facts = {};
    stat((folder / diskette.image).c_str(), &facts);
    state[diskette.image] = {ReadFile(folder / diskette.image),
                             facts.st_mtim.tv_sec * 1000000000LL + facts.st_mtim.tv_nsec};
  }
  return state;
}

TEST_F(ImagesOnHost, CheckTellsWhatARunWouldDoAndWritesNothing) {
  std::vector<std::string> check = {"--check"};
  check.insert(check.end(), kImagesOutOfOrder.begin(), kImagesOutOfOrder.end());
  auto before = StateOf(folder);
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 0) << errors;
  EXPECT_EQ(output, CheckTable("would patch at offset 37655 in the file", kPatchableMembers) +
                        "a run would succeed\n");
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(StateOf(folder) == before) << "an image changed";

  // Write-protected images, as the originals should be: a run is refused,
  // and the check says so, then what a run over writable copies would do.
  for (const SetDiskette& diskette : kSetDiskettes) {
    chmod((folder / diskette.image).c_str(), 0444);
  }
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 2) << errors;
  std::string refusals;
  for (const std::string& image : kImagesOutOfOrder) {
    refusals += image +
                ": no write permission: copy it, make the copy writable and patch the copy: a run "
                "would be refused; the "
                "check goes on as over a writable copy\n";
  }
  EXPECT_EQ(output, refusals +
                        CheckTable("would patch at offset 37655 in the file", kPatchableMembers) +
                        "a run would be refused at start; over writable copies it would succeed\n");
  EXPECT_TRUE(StateOf(folder) == before) << "an image changed";

  // Patched once, each target is found already patched.
  for (const SetDiskette& diskette : kSetDiskettes) {
    chmod((folder / diskette.image).c_str(), 0644);
  }
  ASSERT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 0) << errors;
  EXPECT_NE(output.find("QV.COM on startup.img, 40000 bytes: already patched at offset 37655 in "
                        "the file\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("VORGA.EXE on install.img, 5000 bytes: already patched at offset 1234 in "
                        "the file\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("  VELKIS: 384 bytes at offset 2496 in the file: already patched at offset "
                        "2874 in the file (the 6 of its 9 bytes that fit before the end)\n"),
            std::string::npos)
      << output;

  // A table that cannot be written is no verdict.
  if (!TestingWindowsBuild()) {
    std::string shown;
    EXPECT_EQ(RunTool("cd " + Quoted(folder.string()) + " && " + Quoted(QvpatchPath()) +
                          " --check startup.img install.img runtime.img >/dev/full",
                      &shown),
              1);
    EXPECT_NE(shown.find("qvpatch: standard output: write error\n"), std::string::npos) << shown;
  }
}

// The check is the run: it stops where the run would stop, and says why.
TEST_F(ImagesOnHost, CheckOfAFailingSetSaysWhyAndExitsOne) {
  std::vector<std::string> check = {"--check", "startup.img", "install.img", "runtime.img"};
  DisketteFile qv = set.at("QV.COM");
  qv.bytes = RandomBytes(40000, 3);
  ASSERT_TRUE(MakeFilledDiskette(folder / "startup.img", DisketteFormatNamed("1_44M"), {qv}));
  auto before = StateOf(folder);
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 1) << errors;
  EXPECT_EQ(output,
            "QV.COM on startup.img, 40000 bytes: a run would fail: no anchor at or after offset "
            "36864\na run would fail\n");
  EXPECT_TRUE(StateOf(folder) == before) << "an image changed";

  ASSERT_TRUE(
      MakeFilledDiskette(folder / "startup.img", DisketteFormatNamed("1_44M"), {set.at("QV.COM")}));
  DisketteFile overlay = set.at("QVMEX.OVL");
  overlay.bytes[OverlayEntryAt(1) + 3] = 'X';  // "VELHUMP " becomes "VELXUMP "
  ASSERT_TRUE(MakeFilledDiskette(folder / "runtime.img", DisketteFormatNamed("1_44M"), {overlay}));
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 1) << errors;
  EXPECT_EQ(output, CheckTable("would patch at offset 37655 in the file",
                               "  VELHUMP: a run would fail: missing from the directory\n") +
                        "a run would fail\n");

  // A target on none of the DISKETTEs, a folder among them: the run would
  // ask for it again.
  fs::create_directory(folder / "empty");
  EXPECT_EQ(RunQvpatch(folder, {"--check", "install.img", "empty"}, "", &output, &errors), 1);
  EXPECT_EQ(output,
            "QV.COM: not loaded: on no diskette given\n"
            "a run would ask again for the Startup Diskette: QV.COM is on no diskette given\n"
            "a run would fail\n");
  EXPECT_NE(errors.find("qvpatch: QV.COM: not on install.img, empty\n"), std::string::npos)
      << errors;

  // Refused at start, as a run would be.
  EXPECT_EQ(RunQvpatch(folder, {"--check", "missing.img"}, "", &output, &errors), 2);
  EXPECT_EQ(output, "");
}

// What a run's account or a check's table tells in the last line of a
// target or a member: "patched", "already patched", "no signature" or
// "failed"; "" when no line tells of it. Only the verdict is read, not the
// words around it.
std::string VerdictOn(const std::string& text, const std::string& name) {
  std::istringstream lines(text);
  std::string line;
  std::string verdict;
  while (std::getline(lines, line)) {
    for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
      size_t after = at + name.size();
      if ((at > 0 && std::string("/\\ ").find(line[at - 1]) == std::string::npos) ||
          (line.compare(after, 2, ": ") != 0 && line.compare(after, 4, " on ") != 0)) {
        continue;
      }
      std::string said = line.substr(after);
      bool failed = said.find("fail") != std::string::npos ||
                    said.find("not written") != std::string::npos ||
                    said.find("not loaded") != std::string::npos;
      if (said.find("directory") != std::string::npos && said.find("read") != std::string::npos &&
          !failed) {
        break;  // the overlay file's own line; its members have theirs
      }
      verdict = said.find("already patched") != std::string::npos    ? "already patched"
                : said.find("no signature") != std::string::npos     ? "no signature"
                : !failed && said.find("patch") != std::string::npos ? "patched"
                                                                     : "failed";
      break;
    }
  }
  return verdict;
}

// Sets in a folder with one fault each: the check over a set and a run
// over a copy of it end with the same status and tell the faulty target
// alike.
TEST_F(ImagesOnHost, CheckAndARunAgreeOnEachSetWithOneFault) {
  auto qvSiteOneByteOff = [](DisketteFile& qv) {
    for (size_t i = 0; i < kTestReplacement.size(); ++i) {
      qv.bytes[37655 + i] = kTestReplacement[i];
    }
    qv.bytes[37655] ^= 0x01;
  };
  const struct {
    const char* name;
    const char* target;  // or member
    std::function<void(std::map<std::string, DisketteFile>&)> fault;
    const char* verdict;
    int status;                   // of the run and of the check
    bool writeProtected = false;  // the target is, in both copies
  } kSets[] = {
      {"an anchor too near the start", "TESK.COM",
       [](std::map<std::string, DisketteFile>& files) {
         Place(files.at("TESK.COM").bytes, 3, kTestAnchorSignature);
       },
       "failed", 1},
      {"a member missing from the overlay directory", "VELHUMP",
       [](std::map<std::string, DisketteFile>& files) {
         files.at("QVMEX.OVL").bytes[OverlayEntryAt(1) + 3] = 'X';  // "VELXUMP "
       },
       "failed", 1},
      {"a site that differs from the replacement in its first byte alone", "QV.COM",
       [&](std::map<std::string, DisketteFile>& files) { qvSiteOneByteOff(files.at("QV.COM")); },
       "patched", 0},
      {"a patched file with no signature left", "VORGA.EXE",
       [](std::map<std::string, DisketteFile>& files) {
         Bytes& vorga = files.at("VORGA.EXE").bytes;
         vorga = RandomBytes(static_cast<uint32_t>(vorga.size()), 8);
         Place(vorga, 1234, kTestReplacement);
       },
       "already patched", 0},
      // The run cannot open it for writing and asks for its diskette again.
      {"a write-protected file", "VORGA.EXE", [](std::map<std::string, DisketteFile>&) {}, "failed",
       1, true},
  };
  for (const auto& fault : kSets) {
    SCOPED_TRACE(fault.name);
    std::map<std::string, DisketteFile> files = set;
    fault.fault(files);
    std::string said[2];
    int status[2];
    for (int check = 0; check < 2; ++check) {
      fs::path copy = folder / "sets" / fault.name / (check ? "check" : "run");
      fs::remove_all(copy);
      fs::create_directories(copy);
      for (const auto& [name, file] : files) {
        WriteFile(copy / name, file.bytes);
      }
      if (fault.writeProtected) {
        chmod((copy / fault.target).c_str(), 0444);
      }
      status[check] =
          RunQvpatch(copy, check ? std::vector<std::string>{"--check"} : std::vector<std::string>{},
                     check ? "" : "abc", &output, &errors);
      said[check] = output + "\n" + errors;
      fs::path kept = copy / fault.target;
      if (check && fs::exists(kept)) {
        EXPECT_TRUE(ReadFile(kept) == files.at(fault.target).bytes) << "the check wrote";
      }
    }
    EXPECT_EQ(VerdictOn(said[0], fault.target), fault.verdict) << said[0];
    EXPECT_EQ(VerdictOn(said[1], fault.target), fault.verdict) << said[1];
    EXPECT_EQ(status[0], fault.status) << said[0];
    EXPECT_EQ(status[1], fault.status) << said[1];
  }
}

// The set a run and --check are both given, one row each: the exit status
// they share, and for each target or member what the run's account says of
// it on standard error and what the check says of it on standard output.
// The check writes nothing.
struct AgreementRow {
  const char* what;
  bool linuxOnly;
  // Changes the three images (or, with a folder, the folder "set") first.
  std::function<void(const fs::path& folder, std::map<std::string, DisketteFile>& set)> prepare;
  std::vector<std::string> diskettes;
  std::string launcher;  // before the program on a Linux shell's command line
  int status;
  std::vector<std::pair<std::string, std::string>> says;  // run's, check's
};

// The directory entry of name in an overlay file.
uint32_t EntryOf(const Bytes& overlay, const std::string& name) {
  for (uint32_t at = 0; at + kOverlayEntryBytes <= kOverlayDirectoryBytes;
       at += kOverlayEntryBytes) {
    if (std::string(overlay.begin() + at, overlay.begin() + at + 8) == name) {
      return at;
    }
  }
  ADD_FAILURE() << name << " is not in the directory";
  return 0;
}

int RunWithLauncher(const fs::path& folder, const std::string& launcher,
                    const std::vector<std::string>& arguments, const std::string& keys,
                    std::string* output, std::string* errors) {
  if (launcher.empty()) {
    return RunQvpatch(folder, arguments, keys, output, errors);
  }
  WriteFile(folder / "keys", Bytes(keys.begin(), keys.end()));
  std::string command =
      "cd " + Quoted(folder.string()) + " && " + launcher + " " + Quoted(QvpatchPath());
  for (const std::string& argument : arguments) {
    command += " " + Quoted(argument);
  }
  int status = RunTool(command + " <keys >stdout 2>stderr");
  Bytes out = ReadFile(folder / "stdout");
  Bytes err = ReadFile(folder / "stderr");
  *output = std::string(out.begin(), out.end());
  *errors = std::string(err.begin(), err.end());
  return status;
}

TEST_F(ImagesOnHost, CheckAndRunAgreeOnEverySet) {
  const std::vector<std::string> images = kImagesOutOfOrder;
  const std::string again = "; Ctrl-C ends the run, with nothing more written";
  const std::string vorgaInSet =
      std::string("set") + (TestingWindowsBuild() ? "\\" : "/") + "VORGA.EXE";
  std::vector<std::pair<std::string, std::string>> patchedEverywhere = {
      {"startup.img: QV.COM: patched at offset 37655\n",
       "QV.COM on startup.img, 40000 bytes: would patch at offset 37655 in the file\n"},
      {"install.img: VORGA.EXE: patched at offset 1234\n",
       "VORGA.EXE on install.img, 5000 bytes: would patch at offset 1234 in the file\n"},
      {"runtime.img: QVMEX.OVL: VELHUMP: patched at offset 940\n",
       "  VELHUMP: 512 bytes at offset 640 in the file: would patch at offset 940 in the file\n"},
  };
  const AgreementRow rows[] = {
      {"the standard set", false, nullptr, images, "", 0, patchedEverywhere},
      {"already patched",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>&) {
         std::string output, errors;
         ASSERT_EQ(RunQvpatch(f, kImagesOutOfOrder, "abc", &output, &errors), 0) << errors;
       },
       images,
       "",
       0,
       {{"startup.img: QV.COM: already patched\n",
         "QV.COM on startup.img, 40000 bytes: already patched at offset 37655 in the file\n"},
        {"runtime.img: QVMEX.OVL: VELKIS: already patched (the 6 of its 9 bytes that fit before "
         "the end)\n",
         "  VELKIS: 384 bytes at offset 2496 in the file: already patched at offset 2874 in the "
         "file (the 6 of its 9 bytes that fit before the end)\n"}}},
      {"a write-protected image",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>&) {
         chmod((f / "install.img").c_str(), 0444);
       },
       images,
       "",
       2,
       {{"install.img: no write permission: copy it, make the copy writable and patch the copy\n",
         "install.img: no write permission: copy it, make the copy writable and patch the copy: a "
         "run would be refused"}}},
      {"an image past the file-size limit",
       true,
       nullptr,
       images,
       "prlimit --fsize=1000000",
       2,
       {{"startup.img: 1474560 bytes, past the file-size limit (ulimit -f) of 1000000 bytes\n",
         "startup.img: 1474560 bytes, past the file-size limit (ulimit -f) of 1000000 bytes: a run "
         "would be refused"}}},
      // A folder among the DISKETTEs could bring it at a prompt.
      {"VORGA.EXE missing",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>& set) {
         DisketteFile tesk = set.at("TESK.COM");
         ASSERT_TRUE(MakeFilledDiskette(f / "install.img", DisketteFormatNamed("1_44M"), {tesk}));
         fs::create_directory(f / "set");
       },
       {"install.img", "runtime.img", "startup.img", "set"},
       "",
       1,
       {{"the Installation Diskette prompt: shown again: VORGA.EXE is on no diskette given" + again,
         "a run would ask again for the Installation Diskette: VORGA.EXE is on no diskette "
         "given\n"}}},
      {"two members over the same bytes",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>& set) {
         DisketteFile overlay = set.at("QVMEX.OVL");
         for (const char* name : {"VELMOR  ", "VELKIS  "}) {
           PutDirectoryEntry(overlay.bytes, EntryOf(overlay.bytes, name), {name, 416, 32});
         }
         Place(overlay.bytes, 416 + 100, kTestInPlaceSignature);
         Place(overlay.bytes, 416 + 300, kTestInPlaceSignature);
         ASSERT_TRUE(
             MakeFilledDiskette(f / "runtime.img", DisketteFormatNamed("1_44M"), {overlay}));
       },
       images,
       "",
       0,
       {{"runtime.img: QVMEX.OVL: VELMOR: patched at offset 516\n",
         "  VELMOR: 512 bytes at offset 416 in the file: would patch at offset 516 in the file\n"},
        {"runtime.img: QVMEX.OVL: VELKIS: already patched\n",
         "  VELKIS: 512 bytes at offset 416 in the file: already patched at offset 516 in the "
         "file\n"}}},
      // VELMOR over 416 to 480, VELKIS and VELQUO2 from 432: VELMOR patches
      // the first signature, VELKIS the one at 446, which VELMOR's write
      // holds unpatched; VELQUO2 sees VELKIS's bytes, newer than VELMOR's.
      {"three members over one another's bytes",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>& set) {
         DisketteFile overlay = set.at("QVMEX.OVL");
         PutDirectoryEntry(overlay.bytes, EntryOf(overlay.bytes, "VELMOR  "), {"VELMOR  ", 416, 4});
         PutDirectoryEntry(overlay.bytes, EntryOf(overlay.bytes, "VELKIS  "), {"VELKIS  ", 432, 4});
         PutDirectoryEntry(overlay.bytes, EntryOf(overlay.bytes, "VELQUO2 "), {"VELQUO2 ", 432, 5});
         for (uint32_t at : {418u, 446u, 486u}) {
           Place(overlay.bytes, at, kTestInPlaceSignature);
         }
         ASSERT_TRUE(
             MakeFilledDiskette(f / "runtime.img", DisketteFormatNamed("1_44M"), {overlay}));
       },
       images,
       "",
       0,
       {{"runtime.img: QVMEX.OVL: VELMOR: patched at offset 418\n",
         "  VELMOR: 64 bytes at offset 416 in the file: would patch at offset 418 in the file\n"},
        {"runtime.img: QVMEX.OVL: VELKIS: patched at offset 446\n",
         "  VELKIS: 64 bytes at offset 432 in the file: would patch at offset 446 in the file\n"},
        {"runtime.img: QVMEX.OVL: VELQUO2: already patched\n",
         "  VELQUO2: 80 bytes at offset 432 in the file: already patched at offset 446 in the "
         "file\n"}}},
      {"a read-only VORGA.EXE in a folder",
       false,
       [](const fs::path& f, std::map<std::string, DisketteFile>& set) {
         fs::create_directory(f / "set");
         for (const auto& [name, file] : set) {
           WriteFile(f / "set" / name, file.bytes);
         }
         chmod((f / "set" / "VORGA.EXE").c_str(), 0444);
       },
       {"set"},
       "",
       1,
       {{"the Installation Diskette prompt: shown again: " + vorgaInSet +
             ": read-only (no owner write permission); Ctrl-C ends the run",
         "a run would ask again for the Installation Diskette: " + vorgaInSet +
             ": read-only (no owner write permission)\n"},
        {"VORGA.EXE: read-only (no owner write permission)\n", "VORGA.EXE: not loaded: "}}},
  };
  for (const AgreementRow& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.linuxOnly && TestingWindowsBuild()) {
      continue;
    }
    SetUp();
    fs::remove_all(folder / "set");
    std::map<std::string, DisketteFile> rowSet = set;
    if (row.prepare) {
      row.prepare(folder, rowSet);
    }
    std::vector<std::string> check = {"--check"};
    check.insert(check.end(), row.diskettes.begin(), row.diskettes.end());
    std::map<std::string, Bytes> before;
    for (const SetDiskette& diskette : kSetDiskettes) {
      before[diskette.image] = Image(diskette.image);
    }
    std::string checked, checkErrors;
    EXPECT_EQ(RunWithLauncher(folder, row.launcher, check, "", &checked, &checkErrors), row.status)
        << checked << checkErrors;
    for (const SetDiskette& diskette : kSetDiskettes) {
      EXPECT_EQ(Image(diskette.image), before[diskette.image])
          << "the check wrote " << diskette.image;
    }
    std::string ran, runErrors;
    EXPECT_EQ(RunWithLauncher(folder, row.launcher, row.diskettes, "abc", &ran, &runErrors),
              row.status)
        << runErrors;
    for (const auto& [run, checks] : row.says) {
      EXPECT_NE(runErrors.find(run), std::string::npos) << run << "\nnot in the run's:\n"
                                                        << runErrors;
      EXPECT_NE(checked.find(checks), std::string::npos) << checks << "\nnot in the check's:\n"
                                                         << checked;
    }
    chmod((folder / "install.img").c_str(), 0644);
    fs::remove_all(folder / "set");
  }
}

// Every refusal at start is told in the one pass, then the run stops.
TEST_F(ImagesOnHost, EveryRefusalAtStartIsToldInOnePass) {
  for (const SetDiskette& diskette : kSetDiskettes) {
    chmod((folder / diskette.image).c_str(), 0444);
  }
  EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 2);
  EXPECT_EQ(output, "");
  std::string expected;
  for (const std::string& image : kImagesOutOfOrder) {
    expected += "qvpatch: " + image +
                ": no write permission: copy it, make the copy writable and patch the copy\n";
  }
  EXPECT_EQ(errors, expected);
}

// Both streams into one pipe, as a log takes them: every host line starts
// a line of its own, none runs into a key's echo or a console text.
TEST_F(ImagesOnHost, WithBothStreamsInOnePipeEachHostLineStartsItsOwn) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a Linux shell's pipe";
  }
  // In the folder's place the Installation diskette's files could come.
  fs::remove(folder / "install.img");
  fs::create_directory(folder / "empty");
  std::string shown;
  EXPECT_EQ(RunTool("cd " + Quoted(folder.string()) + " && printf abc | " + Quoted(QvpatchPath()) +
                        " startup.img runtime.img empty 2>&1 | cat",
                    &shown),
            0);
  size_t lines = 0;
  for (size_t at = shown.find("qvpatch:"); at != std::string::npos;
       at = shown.find("qvpatch:", at + 1)) {
    ++lines;
    EXPECT_TRUE(at == 0 || shown[at - 1] == '\n') << shown.substr(at > 40 ? at - 40 : 0, 80);
  }
  EXPECT_GE(lines, 3u) << shown;
  // The failure message ends without a line break; the line after it is
  // the host's own.
  ASSERT_TRUE(MakeFilledDiskette(folder / "startup.img", DisketteFormatNamed("1_44M"),
                                 {{"QV.COM", RandomBytes(40000, 3), {}}}));
  EXPECT_EQ(RunTool("cd " + Quoted(folder.string()) + " && printf abc | " + Quoted(QvpatchPath()) +
                        " startup.img runtime.img empty 2>&1 | cat",
                    &shown),
            0);
  EXPECT_NE(shown.find("*** Patch Failed ***\nqvpatch: run: failed"), std::string::npos) << shown;
  // A member that lies past the overlay's end: why its read failed comes
  // before the failure message, as the run met it.
  ASSERT_TRUE(
      MakeFilledDiskette(folder / "startup.img", DisketteFormatNamed("1_44M"), {set.at("QV.COM")}));
  DisketteFile overlay = set.at("QVMEX.OVL");
  PutDirectoryEntry(overlay.bytes, OverlayEntryAt(3),
                    {"VELNUD  ", static_cast<uint32_t>(overlay.bytes.size()) + 100, 48});
  ASSERT_TRUE(MakeFilledDiskette(folder / "runtime.img", DisketteFormatNamed("1_44M"), {overlay}));
  ASSERT_TRUE(MakeFilledDiskette(folder / "install.img", DisketteFormatNamed("1_44M"),
                                 FilesOf(kSetDiskettes[1], set)));
  EXPECT_EQ(RunTool("cd " + Quoted(folder.string()) + " && printf abc | " + Quoted(QvpatchPath()) +
                        " startup.img install.img runtime.img 2>&1 | cat",
                    &shown),
            0);
  size_t reason = shown.find("qvpatch: runtime.img: QVMEX.OVL: VELNUD: ");
  ASSERT_NE(reason, std::string::npos) << shown;
  EXPECT_LT(reason, shown.find(kFailure)) << shown;
}

// Another program's lock on an image: the run cannot lock it for itself,
// and is refused at start; the check says so, goes on as over a copy, and
// exits as the run does.
TEST_F(ImagesOnHost, CheckTellsAnotherProgramsLockAndExitsAsTheRunDoes) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a flock of Linux, which Windows has no way to tell";
  }
  LockHolder holder(folder / "startup.img", [](int fd) { return flock(fd, LOCK_SH) == 0; });
  ASSERT_TRUE(holder.Holding());
  std::vector<std::string> check = {"--check"};
  check.insert(check.end(), kImagesOutOfOrder.begin(), kImagesOutOfOrder.end());
  EXPECT_EQ(RunQvpatch(folder, check, "", &output, &errors), 2) << errors;
  EXPECT_EQ(output.rfind("startup.img: in use by another program (a shared lock): a run would be "
                         "refused",
                         0),
            0u)
      << output;
  EXPECT_NE(output.find("QV.COM on startup.img, 40000 bytes: would patch at offset 37655"),
            std::string::npos)
      << output;
  EXPECT_TRUE(
      EndsWith(output, "a run would be refused at start; over writable copies it would succeed\n"))
      << output;
  EXPECT_EQ(RunQvpatch(folder, kImagesOutOfOrder, "abc", &output, &errors), 2);
  EXPECT_EQ(output, "");
  EXPECT_NE(errors.find("qvpatch: startup.img: in use by another program ("), std::string::npos)
      << errors;
}

// A run holds 64 images: the three of the set and 61 empty diskettes are
// taken; one more image, and the run is refused at start, naming it, with
// nothing written (under the sanitizers, with no byte stored past the held
// images' table either).
TEST_F(ImagesOnHost, MoreImagesThanARunHoldsAreRefusedAtStart) {
  ASSERT_TRUE(MakeDiskette(folder / "empty.img", DisketteFormatNamed("160K")));
  std::vector<std::string> images = kImagesOutOfOrder;
  for (int i = 0; i < 62; ++i) {
    std::string name = "empty" + std::to_string(i) + ".img";
    fs::copy_file(folder / "empty.img", folder / name);
    images.push_back(name);
  }
  std::map<std::string, Bytes> before;
  for (const SetDiskette& diskette : kSetDiskettes) {
    before[diskette.image] = Image(diskette.image);
  }
  EXPECT_EQ(RunQvpatch(folder, images, "abc", &output, &errors), 2) << errors;
  EXPECT_EQ(errors, "qvpatch: empty61.img: more diskette images than one run holds\n");
  EXPECT_EQ(output, "");
  for (const SetDiskette& diskette : kSetDiskettes) {
    EXPECT_EQ(Image(diskette.image), before[diskette.image]) << diskette.image;
  }
  images.pop_back();
  EXPECT_EQ(RunQvpatch(folder, images, "abc", &output, &errors), 0) << errors;
  EXPECT_EQ(output, CleanRunOutput("abc"));
  ExpectPatched("startup.img", "QV.COM");
}

// A prompt that no folder searched can answer, while those folders hold
// files of a diskette's length: one line, once in the run however often the
// prompt comes back, names them and says to name them on the command line.
// Not when an image is named already.
TEST_F(ImagesOnHost, FolderImagesAreNamedOnceWhenNoFolderHoldsTheTarget) {
  fs::create_directory(folder / "sub");
  fs::create_directory(folder / "empty");
  WriteFile(folder / "notes.txt", RandomBytes(1000, 3));
  WriteFile(folder / "sub" / "odd.bin", RandomBytes(737280, 4));  // a 720K diskette's length
  const std::string kTail = ": name them on the command line\n";
  struct Case {
    std::vector<std::string> arguments;
    std::string hint;  // "" for none
    std::string notFound;
  } const cases[] = {
      {{},
       "qvpatch: the current directory holds diskette images (install.img, runtime.img, "
       "startup.img)" +
           kTail,
       "qvpatch: QV.COM: not on "},
      {{"sub"},
       "qvpatch: sub holds diskette images (odd.bin)" + kTail,
       "qvpatch: QV.COM: not on sub\n"},
      {{"startup.img", "empty"}, "", "qvpatch: TESK.COM: not on startup.img, empty\n"},
      // An image named beside a folder that holds one: no hint either.
      {{"sub", "startup.img"}, "", "qvpatch: TESK.COM: not on "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    EXPECT_EQ(RunQvpatch(folder, c.arguments, "abcde", &output, &errors), 1);
    size_t notFound = 0;
    for (size_t at = errors.find(c.notFound); at != std::string::npos;
         at = errors.find(c.notFound, at + 1)) {
      ++notFound;
    }
    EXPECT_GE(notFound, 3u) << errors;
    size_t hint = errors.find("holds diskette images");
    if (c.hint.empty()) {
      EXPECT_EQ(hint, std::string::npos) << errors;
      continue;
    }
    size_t line = errors.find(c.hint);
    EXPECT_NE(line, std::string::npos) << errors;
    EXPECT_EQ(hint, line + c.hint.find("holds")) << "the hint comes once, first";
    EXPECT_EQ(errors.find("holds diskette images", hint + 1), std::string::npos) << errors;
  }
}

// A target in a folder of an image is not found, as on DOS, and the line
// that says so tells where it lies and that only the root is searched; a
// target on none of the images gets the plain line. Over images alone the
// same is told at start, where the run is refused.
TEST_F(ImagesOnHost, ATargetInAFolderOfAnImageIsToldOnlyTheRootIsSearched) {
  ASSERT_TRUE(MakeDiskette(folder / "s288.img", DisketteFormatNamed("1_44M")));
  fs::path file = folder / "QV.COM";
  WriteFile(file, set.at("QV.COM").bytes);
  ASSERT_TRUE(Shell("mmd -i " + Quoted(folder / "s288.img") + " ::/QV ::/QV/DISK1 && mcopy -i " +
                    Quoted(folder / "s288.img") + " " + Quoted(file) + " ::/QV/DISK1/"));
  fs::remove(file);
  Bytes before = Image("s288.img");
  fs::create_directory(folder / "empty");
  EXPECT_EQ(RunQvpatch(folder, {"install.img", "s288.img", "empty"}, "a", &output, &errors), 1);
  EXPECT_EQ(errors.rfind("qvpatch: QV.COM: not on install.img, s288.img, empty (only the root "
                         "directory is searched; s288.img holds it as QV\\DISK1\\QV.COM)\n",
                         0),
            0u)
      << errors;
  EXPECT_EQ(Image("s288.img"), before);
  EXPECT_EQ(RunQvpatch(folder, {"s288.img", "startup.img", "empty"}, "ab", &output, &errors), 1);
  EXPECT_NE(errors.find("qvpatch: TESK.COM: not on s288.img, startup.img, empty\n"),
            std::string::npos)
      << errors;
  EXPECT_EQ(RunQvpatch(folder, {"install.img", "s288.img", "runtime.img"}, "a", &output, &errors),
            2);
  EXPECT_EQ(errors,
            "qvpatch: QV.COM is on none of the images given: name the Startup Diskette's image too "
            "(only the root directory is searched; s288.img holds it as QV\\DISK1\\QV.COM)\n");
  EXPECT_EQ(Image("s288.img"), before);
}

// Paths with letters beyond ASCII: on Windows they reach the program only
// through the wide command line and the wide file calls.
TEST_F(ImagesOnHost, PathsWithLettersBeyondAsciiWork) {
  const std::string startup = "Startdiskette-\xc3\xa4\xc3\xb6\xc3\xbc.img";  // äöü
  const std::string runtime = "\xe3\x83\xa9\xe3\x83\xb3\xe3\x82\xbf\xe3\x82\xa4\xe3\x83\xa0.img";
  const std::string installFolder = "Installation-\xc3\xa9";  // é
  fs::rename(folder / "startup.img", folder / startup);
  fs::rename(folder / "runtime.img", folder / runtime);
  fs::create_directory(folder / installFolder);
  for (const char* name : {"TESK.COM", "VORGA.EXE", "DUMEL.EXE"}) {
    WriteFile(folder / installFolder / name, set.at(name).bytes);
  }
  EXPECT_EQ(RunQvpatch(folder, {runtime, installFolder, startup}, "abc", &output, &errors), 0)
      << errors;
  EXPECT_EQ(output, CleanRunOutput("abc"));
  fs::rename(folder / startup, folder / "startup.img");
  fs::rename(folder / runtime, folder / "runtime.img");
  ExpectPatched("startup.img", "QV.COM");
  ExpectPatched("runtime.img", "QVMEX.OVL");
  EXPECT_EQ(ReadFile(folder / installFolder / "VORGA.EXE"), Patched(set.at("VORGA.EXE")));

  // A missing one is named in the diagnostic as it was given.
  EXPECT_EQ(RunQvpatch(folder, {startup}, "abc", &output, &errors), 2);
  EXPECT_EQ(errors, "qvpatch: " + startup + ": No such file or directory\n");
}

// The commands the README gives, run as written.
TEST_F(ImagesOnHost, TheReadmesImageCommandPatchesTheThreeImages) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a Linux shell's command; the Windows readme's is run below";
  }
  Session session(folder, false,
                  "PATH=\"$(dirname \"$QVPATCH\"):$PATH\"; "
                  "qvpatch startup.img install.img runtime.img");
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0);
  EXPECT_EQ(session.Output(), CleanRunOutput("abc"));
  ExpectPatched("startup.img", "QV.COM");
  ExpectPatched("install.img", "VORGA.EXE");
  ExpectPatched("runtime.img", "QVMEX.OVL");
}

// The one recipe, copy, make writable, check, patch, as README, the man page
// and --help each give it, run as written, each in a folder of its own: the
// same steps everywhere; the originals, write-protected as diskettes kept
// safe are, stay as they were, and the copies are patched.
TEST_F(ImagesOnHost, TheRecipeOfEachDocumentRunsAsWritten) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a Linux shell's commands; the Windows readme's are run below";
  }
  std::string usage;
  ASSERT_EQ(RunTool(Quoted(QvpatchPath()) + " --help", &usage), 0);
  const std::pair<const char*, std::string> documents[] = {
      {"README.md", DocumentText(fs::path(QV_SOURCE_DIR) / "README.md")},
      {"the man page", ManPageShown(fs::path(QV_SOURCE_DIR) / "doc/qvpatch.1")},
      {"--help", usage},
  };
  const std::vector<std::string> readme = CommandBlock(documents[0].second, "mkdir copies");
  ASSERT_EQ(readme.size(), 4u) << documents[0].second;
  EXPECT_EQ(readme.back(), "qvpatch startup.img install.img runtime.img");
  for (const SetDiskette& diskette : kSetDiskettes) {
    chmod((folder / diskette.image).c_str(), 0444);
  }
  int run = 0;
  for (const auto& [name, text] : documents) {
    SCOPED_TRACE(name);
    const std::vector<std::string> steps = CommandBlock(text, "mkdir copies");
    EXPECT_EQ(steps, readme) << text;
    fs::path here = folder / ("run" + std::to_string(++run));
    fs::create_directory(here);
    for (const SetDiskette& diskette : kSetDiskettes) {
      fs::copy_file(folder / diskette.image, here / diskette.image);
    }
    std::string script = "set -e; PATH=\"$(dirname \"$QVPATCH\"):$PATH\"";
    for (const std::string& step : steps) {
      script += "\n" + step;
    }
    Session session(here, false, script.c_str());
    session.Type("abc");
    session.CloseInput();
    EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
    EXPECT_NE(session.Output().find("a run would succeed\n" + CleanRunOutput("abc")),
              std::string::npos)
        << session.Output();
    for (const SetDiskette& diskette : kSetDiskettes) {
      EXPECT_EQ(ReadFile(here / diskette.image), Image(diskette.image)) << diskette.image;
    }
    Bytes read;
    ASSERT_TRUE(ReadBack(here / "copies" / "startup.img", "QV.COM", &read));
    EXPECT_EQ(read, Patched(set.at("QV.COM")));
    ASSERT_TRUE(ReadBack(here / "copies" / "install.img", "VORGA.EXE", &read));
    EXPECT_EQ(read, Patched(set.at("VORGA.EXE")));
    ASSERT_TRUE(ReadBack(here / "copies" / "runtime.img", "QVMEX.OVL", &read));
    EXPECT_EQ(read, Patched(set.at("QVMEX.OVL")));
  }
}

// The Windows recipe as the Windows readme (doc/README-WINDOWS.TXT), README's
// Windows part and the Windows program's --help each give it, the same steps
// in each, typed as written into a Command Prompt, wine's own, from a batch
// file (whose lines the Command Prompt takes as typed), with C: its prefix's
// drive_c. The originals, read-only, stay as they were.
TEST_F(ImagesOnHost, TheWindowsRecipeOfEachDocumentRunsAsWritten) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "a Command Prompt's commands, for the Windows program";
  }
  std::string usage;
  ASSERT_EQ(RunQvpatch(folder, {"--help"}, "", &usage, &errors), 0);
  usage = WithLfLineEnds(usage);
  const std::string readme = DocumentText(fs::path(QV_SOURCE_DIR) / "doc/README-WINDOWS.TXT");
  const std::vector<std::string> steps = CommandBlock(readme, "cd /d C:\\Quorvane");
  ASSERT_EQ(steps.size(), 6u) << readme;
  EXPECT_EQ(steps.back(), "..\\qvpatch startup.img install.img runtime.img");
  EXPECT_EQ(CommandBlock(DocumentText(fs::path(QV_SOURCE_DIR) / "README.md"), "cd /d C:\\Quorvane"),
            steps);
  // The usage gives the steps from the folder of the images on.
  EXPECT_EQ(CommandBlock(usage, "mkdir copies"),
            std::vector<std::string>(steps.begin() + 1, steps.end()))
      << usage;

  fs::path quorvane = WineDriveC() / "Quorvane";
  fs::remove_all(quorvane);
  fs::create_directories(quorvane);
  for (const char* image : {"startup.img", "install.img", "runtime.img"}) {
    fs::copy_file(folder / image, quorvane / image);
    chmod((quorvane / image).c_str(), 0444);
  }
  fs::copy_file(QvpatchPath(), quorvane / "qvpatch.exe");
  std::string batch;
  for (const std::string& step : steps) {
    batch += step + "\r\n";
  }
  WriteFile(quorvane / "recipe.bat", Bytes(batch.begin(), batch.end()));
  ScratchFolder elsewhere;
  Session session(elsewhere.path(), false, "exec wine cmd /c C:\\\\Quorvane\\\\recipe.bat");
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
  EXPECT_NE(session.Output().find("a run would succeed\n"), std::string::npos) << session.Output();
  EXPECT_NE(session.Output().find(CleanRunOutput("abc")), std::string::npos) << session.Output();
  for (const char* image : {"startup.img", "install.img", "runtime.img"}) {
    EXPECT_EQ(ReadFile(quorvane / image), Image(image)) << image;
    fs::copy_file(quorvane / "copies" / image, folder / image,
                  fs::copy_options::overwrite_existing);
  }
  fs::remove_all(quorvane);
  ExpectPatched("startup.img", "QV.COM");
  ExpectPatched("install.img", "VORGA.EXE");
  ExpectPatched("runtime.img", "QVMEX.OVL");
}

// The Windows readme's way back, typed as written into a Command Prompt in
// the copies folder: the run with an undo file patches, the check of the
// undo and the undo itself put every image back byte for byte.
TEST_F(ImagesOnHost, TheWindowsReadmesWayBackRunsAsWritten) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "a Command Prompt's commands, for the Windows program";
  }
  const std::string readme = DocumentText(fs::path(QV_SOURCE_DIR) / "doc/README-WINDOWS.TXT");
  const std::vector<std::string> steps = CommandBlock(readme, "..\\qvpatch --undo-file=");
  ASSERT_EQ(steps.size(), 3u) << readme;
  fs::path copies = WineDriveC() / "Quorvane" / "copies";
  fs::remove_all(copies.parent_path());
  fs::create_directories(copies);
  for (const char* image : {"startup.img", "install.img", "runtime.img"}) {
    fs::copy_file(folder / image, copies / image);
  }
  fs::copy_file(QvpatchPath(), copies.parent_path() / "qvpatch.exe");
  std::string batch = "cd /d C:\\Quorvane\\copies\r\n";
  for (const std::string& step : steps) {
    batch += step + "\r\n";
  }
  WriteFile(copies / "back.bat", Bytes(batch.begin(), batch.end()));
  ScratchFolder elsewhere;
  Session session(elsewhere.path(), false, "exec wine cmd /c C:\\\\Quorvane\\\\copies\\\\back.bat");
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
  EXPECT_NE(session.Output().find(CleanRunOutput("abc")), std::string::npos) << session.Output();
  EXPECT_TRUE(fs::exists(copies / "patch.undo"));
  for (const char* image : {"startup.img", "install.img", "runtime.img"}) {
    EXPECT_EQ(ReadFile(copies / image), Image(image)) << image;
  }
  fs::remove_all(copies.parent_path());
}

// The diskettes in a drive, named by its letter as the Windows readme
// gives it: wine's drive A: is a removable drive, a folder here, whose
// files are those of the diskette the prompt asks for. The check and the
// run each ask for the three in turn, the check writing nothing; each
// diskette is patched.
TEST(WindowsCommandPrompt, TheReadmesDriveLetterChecksAndPatchesTheDiskettes) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "a Command Prompt's commands, for the Windows program";
  }
  const std::string readme = DocumentText(fs::path(QV_SOURCE_DIR) / "doc/README-WINDOWS.TXT");
  const std::vector<std::string> steps = CommandBlock(readme, "qvpatch --check A:");
  ASSERT_EQ(steps, (std::vector<std::string>{"qvpatch --check A:", "qvpatch A:"})) << readme;
  std::map<std::string, DisketteFile> set = SetByName(13);
  std::map<std::string, Bytes> files;
  for (const auto& [name, file] : set) {
    files[name] = file.bytes;
  }
  WineFloppyDrive drive(files, "", "");
  fs::path program = WineDriveC() / "qvpatch-drive";
  fs::remove_all(program);
  fs::create_directories(program);
  fs::copy_file(QvpatchPath(), program / "qvpatch.exe");
  std::string batch = "cd /d C:\\qvpatch-drive\r\n";
  for (const std::string& step : steps) {
    batch += step + "\r\n";
  }
  WriteFile(program / "drive.bat", Bytes(batch.begin(), batch.end()));
  ScratchFolder elsewhere;
  Session session(elsewhere.path(), false,
                  (drive.InPrefix() + "exec wine cmd /c C:\\\\qvpatch-drive\\\\drive.bat").c_str());
  const std::string keys = "abcdef";
  for (size_t prompt = 0; prompt < 6; ++prompt) {
    if (!session.ReadUntil(kContinue)) {
      ADD_FAILURE() << "no prompt " << prompt + 1 << ": " << session.Output();
      break;
    }
    drive.Insert(kSetDiskettes[prompt % 3].names);
    if (prompt == 3) {
      for (const auto& [name, bytes] : drive.Out()) {
        EXPECT_TRUE(bytes == set.at(name).bytes) << name << ": the check wrote";
      }
    }
    session.Type(keys.substr(prompt, 1));
  }
  session.CloseInput();
  int status = session.Wait();
  drive.Insert({});
  fs::remove_all(program);
  EXPECT_EQ(status, 0) << session.Output() << session.Errors();
  const std::string& shown = session.Output();
  EXPECT_NE(shown.find("a\nQV.COM on A:"), std::string::npos) << shown;
  EXPECT_NE(shown.find("a run would succeed\n"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kBanner + kStartup + kContinue + "d" + kInstallation + kContinue + "e" +
                       kRuntime + kContinue + "f" + kSuccess),
            std::string::npos)
      << shown;
  for (const auto& [name, file] : set) {
    EXPECT_TRUE(drive.Out().at(name) == Patched(file)) << name;
  }
}

// A folder typed as a Command Prompt user types it, quoted with its closing
// backslash, which the C runtime hands over as a last quote; and /?, each as
// both Windows readmes give it, run from a batch file, whose lines the
// Command Prompt takes as typed.
TEST(WindowsCommandPrompt, TheReadmesQuotedFolderAndSlashQuestionMarkWorkAsTyped) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "a Command Prompt's commands, for the Windows program";
  }
  const std::string folderCommand = "qvpatch \"C:\\Quorvane\\My Folder\\\"";
  for (const char* document : {"README.md", "doc/README-WINDOWS.TXT"}) {
    Bytes text = ReadFile(fs::path(QV_SOURCE_DIR) / document);
    std::string readme(text.begin(), text.end());
    EXPECT_NE(readme.find("  " + folderCommand + "\n"), std::string::npos) << document;
    EXPECT_NE(readme.find("qvpatch /?"), std::string::npos) << document;
  }
  fs::path quorvane = WineDriveC() / "Quorvane";
  fs::remove_all(quorvane);
  fs::create_directories(quorvane / "My Folder");
  std::vector<DisketteFile> set = MakeStandardSet(12);
  for (const DisketteFile& file : set) {
    WriteFile(quorvane / "My Folder" / file.name, file.bytes);
  }
  fs::copy_file(QvpatchPath(), quorvane / "qvpatch.exe");
  // The closing backslash ends the quoted part: the next argument is one of
  // its own (here refused, so that the run leaves the keys to the next line).
  const std::string batch = "cd /d C:\\Quorvane\r\nqvpatch /?\r\n" + folderCommand +
                            " C:\\Quorvane\\missing.img\r\n" + folderCommand + "\r\n";
  WriteFile(quorvane / "typed.bat", Bytes(batch.begin(), batch.end()));
  ScratchFolder elsewhere;
  Session session(elsewhere.path(), false, "exec wine cmd /c C:\\\\Quorvane\\\\typed.bat");
  session.Type("abc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Output() << session.Errors();
  // The Command Prompt shows each line of the batch before it runs it.
  EXPECT_NE(session.Output().find("Usage: qvpatch [--] [DISKETTE...]\r\n"), std::string::npos)
      << session.Output();
  EXPECT_NE(session.Output().find(CleanRunOutput("abc")), std::string::npos) << session.Output();
  EXPECT_EQ(session.Errors().rfind("qvpatch: C:\\Quorvane\\missing.img: No such file or directory\n"
                                   "qvpatch: C:\\Quorvane\\My Folder\\QV.COM: patched",
                                   0),
            0u)
      << session.Errors();
  for (const DisketteFile& file : set) {
    EXPECT_EQ(ReadFile(quorvane / "My Folder" / file.name), Patched(file)) << file.name;
  }
  fs::remove_all(quorvane);
}

// `printf abc | make demo`, as the README gives it, by an ordinary user
// whose PATH has no /usr/sbin (where mkfs.fat lives): the changes listed,
// read back out of the images, are exactly the nine replacement bytes at
// each patch site (one on each program file, six in the overlay file).
TEST(Demo, ListsTheNineReplacementBytesAtEachPatchSite) {
  std::string shown;
  ASSERT_EQ(RunTool("(cd '" QV_SOURCE_DIR "' && export PATH=/usr/local/bin:/usr/bin:/bin && "
                    "printf abc | make demo)",
                    &shown),
            0)
      << shown;
  EXPECT_NE(WithoutHostLines(shown).find(CleanRunOutput("abc")), std::string::npos) << shown;
  size_t listing = shown.find("Changed bytes, per file");
  ASSERT_NE(listing, std::string::npos) << shown;
  const std::string replacement = " -> 86 84 8b 88 8a 89 85 87 8c\n";
  std::map<std::string, int> sites;
  std::string file;
  size_t at = shown.find('\n', listing) + 1;
  while (at < shown.size()) {
    size_t end = shown.find('\n', at);
    std::string line = shown.substr(at, end - at + 1);
    at = end + 1;
    if (line.rfind("  offset ", 0) != 0) {
      file = line.substr(0, line.find(' '));
      continue;
    }
    // "  offset FIRST, 9 bytes: nine old bytes -> the nine new ones", FIRST
    // in decimal as the account gives it.
    unsigned first = 0, count = 0;
    ASSERT_EQ(sscanf(line.c_str(), "  offset %u, %u bytes:", &first, &count), 2) << line;
    EXPECT_EQ(count, 9u) << line;
    EXPECT_NE(shown.find(": patched at offset " + std::to_string(first) + "\n"), std::string::npos)
        << line;
    EXPECT_EQ(line.size() - line.find(" ->"), replacement.size()) << line;
    EXPECT_EQ(line.substr(line.find(" ->")), replacement) << line;
    ++sites[file];
  }
  std::map<std::string, int> expected = {
      {"QV.COM", 1}, {"TESK.COM", 1}, {"VORGA.EXE", 1}, {"DUMEL.EXE", 1}, {"QVMEX.OVL", 6}};
  EXPECT_EQ(sites, expected) << shown;
}

// The folder route as the README gives it, on a generated set.
TEST(Demo, TheFolderRouteRunsAsTheReadmeSays) {
  std::string shown;
  ASSERT_EQ(RunTool("(cd '" QV_SOURCE_DIR "' && printf abc | make demo-folder)", &shown), 0)
      << shown;
  EXPECT_NE(WithoutHostLines(shown).find(CleanRunOutput("abc")), std::string::npos) << shown;
  EXPECT_NE(shown.find("qvpatch exit status: 0"), std::string::npos) << shown;
}

}  // namespace
