// The undo file of a run and the undo that reads it: over images, folders
// and a loop device, a run recorded with --undo-file and then undone leaves
// every byte and time as it was; a second undo finds it undone already; a
// site another program changed since keeps its DISKETTE from being written;
// a run cut at any of its writes is undone to the bytes it started from;
// each record is on the medium before the write it tells of; a lock, a
// missing write permission or another length or label since the run keeps
// the undo from writing; an undo file that is damaged, cut short or not one
// at all is refused with its line, changing nothing.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/diskette_images.h"
#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> kImages = {"runtime.img", "startup.img", "install.img"};

// A moment well before any run, 2001-02-03 04:05:06 UTC, with a part of a
// second that both hosts keep (Windows keeps tenths of a microsecond).
constexpr time_t kOldSeconds = 981173106;
constexpr long kOldNanoseconds = 123456700;

void SetOldTime(const fs::path& path) {
  struct timespec times[2] = {{kOldSeconds, kOldNanoseconds}, {kOldSeconds, kOldNanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// "seconds.nanoseconds" of the file's time of last modification.
std::string TimeOf(const fs::path& path) {
  struct stat status = {};
  stat(path.c_str(), &status);
  return std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec);
}

const std::string kOldTime = std::to_string(kOldSeconds) + "." + std::to_string(kOldNanoseconds);

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class Undo : public ::testing::Test {
 protected:
  // The three images of the standard set, fragmented, each file stamped
  // 2001-02-03 04:05:06 (mcopy -m) and without its archive attribute, so
  // that a run changes its entry's attribute, time and date too.
  void MakeImages(const fs::path& in) {
    std::map<std::string, DisketteFile> set;
    for (const DisketteFile& file : MakeStandardSet(7)) {
      set[file.name] = file;
    }
    fs::path parts = in / "parts";
    fs::create_directories(parts);
    for (const SetDiskette& diskette : kSetDiskettes) {
      fs::path image = in / diskette.image;
      ASSERT_TRUE(MakeDiskette(image, DisketteFormatNamed("1_44M")));
      for (const std::string& name : diskette.names) {
        ASSERT_TRUE(WriteFile(parts / name, set[name].bytes));
        SetOldTime(parts / name);
        ASSERT_EQ(RunTool("mcopy -m -i " + Quoted(image.string()) + " " +
                          Quoted((parts / name).string()) + " ::/" + name),
                  0);
        ASSERT_TRUE(SetAttribute(image, name, "-a"));
      }
    }
    fs::remove_all(parts);
  }

  std::map<std::string, Bytes> ImageBytes(const fs::path& in) {
    std::map<std::string, Bytes> bytes;
    for (const SetDiskette& diskette : kSetDiskettes) {
      bytes[diskette.image] = ReadFile(in / diskette.image);
    }
    return bytes;
  }

  int Run(const std::vector<std::string>& arguments, const std::string& keys = "") {
    return RunQvpatch(folder.path(), arguments, keys, &output, &errors);
  }

  ScratchFolder folder;
  std::string output, errors;
};

// The whole way there and back over three images: the run records each
// write, entries' stamps among them; --check --undo tells and changes
// nothing; the undo gives back every byte of every image; a second undo
// finds every target undone already.
TEST_F(Undo, ImagesComeBackByteForByteAndASecondUndoFindsThemUndone) {
  MakeImages(folder.path());
  std::map<std::string, Bytes> before = ImageBytes(folder.path());
  std::vector<std::string> run = {"--undo-file=run.undo"};
  run.insert(run.end(), kImages.begin(), kImages.end());
  ASSERT_EQ(Run(run, "abc"), 0) << errors;
  std::map<std::string, Bytes> patched = ImageBytes(folder.path());
  Bytes record = ReadFile(folder.path() / "run.undo");
  std::string text(record.begin(), record.end());
  EXPECT_EQ(text.rfind("qvpatch undo file, format 2, written by qvpatch ", 0), 0u) << text;
  EXPECT_EQ(Count(text, "\nwrite diskette=\"startup.img\" kind=image size=1474560 serial="), 2u)
      << text;  // the file's one site, its entry
  EXPECT_EQ(Count(text, " part=entry "), 5u) << text;
  EXPECT_EQ(Count(text, " new=86848b888a8985878c "), 9u) << text;  // each site whole, one cut
  EXPECT_EQ(Count(text, " old-stamp=\"2001-02-03 04:05:06\""), 5u) << text;

  ASSERT_EQ(Run({"--check", "--undo=run.undo"}), 0) << errors;
  EXPECT_EQ(Count(output, ": would be undone: "), 5u) << output;
  EXPECT_EQ(ImageBytes(folder.path()), patched);

  ASSERT_EQ(Run({"--undo=run.undo"}), 0) << errors;
  EXPECT_EQ(Count(errors, ": undone: "), 5u) << errors;
  EXPECT_EQ(ImageBytes(folder.path()), before);
  for (const SetDiskette& diskette : kSetDiskettes) {
    EXPECT_TRUE(FsckClean(folder.path() / diskette.image)) << diskette.image;
  }

  ASSERT_EQ(Run({"--undo=run.undo"}), 0) << errors;
  EXPECT_EQ(Count(errors, ": already undone\n"), 5u) << errors;
  EXPECT_EQ(ImageBytes(folder.path()), before);
}

// A folder of the five files: bytes and times of last modification back,
// to the part of a second; twice over, the second time already undone.
// Sparse files too, each ending in a hole: the room the run reserves sets
// a file's time, which must not be the one the record keeps.
TEST_F(Undo, AFoldersFilesGetTheirBytesAndTimesBack) {
  for (bool sparse : {false, true}) {
    SCOPED_TRACE(sparse ? "sparse files" : "files");
    ScratchFolder in;
    fs::path set = in.path() / "set";
    fs::create_directories(set);
    std::map<std::string, Bytes> before;
    for (const DisketteFile& file : MakeStandardSet(7)) {
      ASSERT_TRUE(WriteFile(set / file.name, file.bytes));
      if (sparse) {
        fs::resize_file(set / file.name, file.bytes.size() + 8192);
      }
      SetOldTime(set / file.name);
      before[file.name] = ReadFile(set / file.name);
    }
    ASSERT_EQ(RunQvpatch(in.path(), {"--undo-file=folder.undo", "set"}, "abc", &output, &errors), 0)
        << errors;
    EXPECT_NE(ReadFile(set / "QV.COM"), before["QV.COM"]);
    for (int pass = 0; pass < 2; ++pass) {
      ASSERT_EQ(RunQvpatch(in.path(), {"--undo=folder.undo"}, "", &output, &errors), 0) << errors;
      EXPECT_EQ(Count(errors, pass == 0 ? ", and its time put back\n" : ": already undone\n"), 5u)
          << errors;
      for (const auto& [name, bytes] : before) {
        EXPECT_EQ(ReadFile(set / name), bytes) << name;
        EXPECT_EQ(TimeOf(set / name), kOldTime) << name;
      }
    }
  }
}

// A file stamped earlier on the day of the run: the run changes its
// entry's time and not its date, and the record still tells the old stamp
// whole; the undo gives back the image.
TEST_F(Undo, AnEntryStampedEarlierTheSameDayHasItsOldStampRecorded) {
  time_t now = time(nullptr);
  struct tm day = *localtime(&now);
  if (day.tm_hour == 0 && day.tm_min == 0 && day.tm_sec < 10) {
    GTEST_SKIP() << "too near midnight for a stamp earlier the same day";
  }
  day.tm_hour = 0;
  day.tm_min = 0;
  day.tm_sec = 0;
  time_t midnight = mktime(&day);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &day);
  fs::path parts = folder.path() / "parts";
  fs::create_directories(parts);
  for (const SetDiskette& diskette : kSetDiskettes) {
    fs::path image = folder.path() / diskette.image;
    ASSERT_TRUE(MakeDiskette(image, DisketteFormatNamed("1_44M")));
    for (const std::string& name : diskette.names) {
      for (const DisketteFile& file : MakeStandardSet(7)) {
        if (file.name == name) {
          ASSERT_TRUE(WriteFile(parts / name, file.bytes));
        }
      }
      struct timespec times[2] = {{midnight, 0}, {midnight, 0}};
      ASSERT_EQ(utimensat(AT_FDCWD, (parts / name).c_str(), times, 0), 0);
      ASSERT_EQ(RunTool("mcopy -m -i " + Quoted(image.string()) + " " +
                        Quoted((parts / name).string()) + " ::/" + name),
                0);
    }
  }
  std::map<std::string, Bytes> before = ImageBytes(folder.path());
  std::vector<std::string> run = {"--undo-file=run.undo"};
  run.insert(run.end(), kImages.begin(), kImages.end());
  ASSERT_EQ(Run(run, "abc"), 0) << errors;
  Bytes record = ReadFile(folder.path() / "run.undo");
  std::string text(record.begin(), record.end());
  size_t entry = text.find(" target=QV.COM part=entry ");
  ASSERT_NE(entry, std::string::npos) << text;
  EXPECT_NE(text.find(" old-stamp=\"" + std::string(stamp) + "\"", entry), std::string::npos)
      << text;
  EXPECT_EQ(Count(text, " old-stamp=\"" + std::string(stamp) + "\""), 5u) << text;
  ASSERT_EQ(Run({"--undo=run.undo"}), 0) << errors;
  EXPECT_EQ(ImageBytes(folder.path()), before);
}

// What another program did to a site after the run decides: a site it
// changed keeps that DISKETTE as it is (and only that one); a site left
// half old and half new, as a write cut part way leaves it, is put back
// whole.
TEST_F(Undo, ASiteChangedSinceKeepsItsDisketteAndAHalfWrittenOneIsPutBackWhole) {
  struct Case {
    const char* name;
    bool halfOld;  // else a byte of the site becomes one the run never wrote
    int status;
  };
  const Case kCases[] = {{"changed since", false, 1}, {"written in part", true, 0}};
  for (const Case& c : kCases) {
    ScratchFolder in;
    MakeImages(in.path());
    std::map<std::string, Bytes> before = ImageBytes(in.path());
    std::vector<std::string> run = {"--undo-file=run.undo"};
    run.insert(run.end(), kImages.begin(), kImages.end());
    ASSERT_EQ(RunQvpatch(in.path(), run, "abc", &output, &errors), 0) << errors;
    std::map<std::string, Bytes> patched = ImageBytes(in.path());
    // TESK.COM's site in install.img: the first of its bytes the run changed.
    Bytes& install = patched["install.img"];
    size_t site = 0;
    while (site < install.size() &&
           (install[site] == before["install.img"][site] || site < 33 * 512)) {
      ++site;
    }
    ASSERT_LT(site, install.size()) << c.name;
    if (c.halfOld) {
      for (size_t i = 0; i < 4; ++i) {
        install[site + i] = before["install.img"][site + i];
      }
    } else {
      install[site] = static_cast<uint8_t>(~before["install.img"][site]);
      ASSERT_NE(install[site], ReadFile(in.path() / "install.img")[site]);
    }
    ASSERT_TRUE(WriteFile(in.path() / "install.img", install));

    EXPECT_EQ(RunQvpatch(in.path(), {"--check", "--undo=run.undo"}, "", &output, &errors), c.status)
        << c.name << errors;
    EXPECT_EQ(ImageBytes(in.path()), patched) << c.name;
    EXPECT_EQ(RunQvpatch(in.path(), {"--undo=run.undo"}, "", &output, &errors), c.status) << c.name;
    std::map<std::string, Bytes> after = ImageBytes(in.path());
    EXPECT_EQ(after["startup.img"], before["startup.img"]) << c.name;
    EXPECT_EQ(after["runtime.img"], before["runtime.img"]) << c.name;
    if (c.halfOld) {
      EXPECT_EQ(after["install.img"], before["install.img"]) << c.name;
      EXPECT_NE(errors.find("install.img: TESK.COM: undone: "), std::string::npos) << errors;
    } else {
      EXPECT_EQ(after["install.img"], install) << c.name;
      EXPECT_NE(errors.find("install.img: TESK.COM: the bytes at offset " + std::to_string(site) +
                            " changed since the run"),
                std::string::npos)
          << errors;
      EXPECT_NE(errors.find("nothing of install.img written"), std::string::npos) << errors;
    }
  }
}

// What the undo meets after the run decides whether it writes: a file it
// would write that another program holds even a shared lock on, or whose
// owner may not write it; an image of another length, or relabelled; a
// folder's file whose length changed: nothing of it is written. An undo
// file of a Windows path, or saved with CR LF line ends, is read back and
// undone.
TEST_F(Undo, WhatTheUndoMeetsDecidesWhetherItWrites) {
  struct Case {
    const char* name;
    bool folder;     // the five files in the folder "set", else the three images
    bool linuxOnly;  // the lock of another Linux program, a Linux file name
    // Before the run: the DISKETTEs it is given.
    std::function<std::vector<std::string>(const fs::path& in)> before;
    // After the run: what another program does; what it returns it holds
    // until the undo is over.
    std::function<std::shared_ptr<void>(const fs::path& in)> after;
    int status;
    const char* says;
    bool undone;  // else every file stays as the run left it
  };
  auto set = [](const fs::path&) { return std::vector<std::string>{"set"}; };
  auto images = [](const fs::path&) { return kImages; };
  auto nothing = [](const fs::path&) { return std::shared_ptr<void>(); };
  const std::string windowsPath = "copies\\startup.img";
  const Case kCases[] = {
      {"a shared lock on a folder's file", true, true, set,
       [](const fs::path& in) {
         auto holder = std::make_shared<LockHolder>(
             in / "set" / "VORGA.EXE", [](int fd) { return flock(fd, LOCK_SH | LOCK_NB) == 0; });
         EXPECT_TRUE(holder->Holding());
         return std::shared_ptr<void>(holder);
       },
       2, "VORGA.EXE: in use by another program", false},
      {"a folder's file its owner may not write", true, false, set,
       [](const fs::path& in) {
         chmod((in / "set" / "TESK.COM").c_str(), 0444);
         return std::shared_ptr<void>();
       },
       2, "TESK.COM: read-only (no owner write permission)\n", false},
      {"a folder's file of another length", true, false, set,
       [](const fs::path& in) {
         Bytes longer = ReadFile(in / "set" / "VORGA.EXE");
         longer.push_back(0);
         EXPECT_TRUE(WriteFile(in / "set" / "VORGA.EXE", longer));
         return std::shared_ptr<void>();
       },
       1, "VORGA.EXE: its length changed since the run: nothing of set written", false},
      {"an image of another length", false, false, images,
       [](const fs::path& in) {
         fs::resize_file(in / "install.img", fs::file_size(in / "install.img") + 512);
         return std::shared_ptr<void>();
       },
       2, "install.img: holds another volume (1475072 bytes, ", false},
      {"an image relabelled", false, false, images,
       [](const fs::path& in) {
         Bytes boot = ReadFile(in / "install.img");
         EXPECT_EQ(RunTool("mlabel -i " + Quoted((in / "install.img").string()) + " ::RELABELLED"),
                   0);
         Bytes relabelled = ReadFile(in / "install.img");
         EXPECT_TRUE(std::equal(boot.begin() + 39, boot.begin() + 43, relabelled.begin() + 39))
             << "the serial number changed too";
         return std::shared_ptr<void>();
       },
       2, "install.img: holds another volume (1474560 bytes, ", false},
      {"a Windows path", false, false,
       [&](const fs::path& in) {
         // On Linux a name that holds a backslash, on Windows a folder's file.
         fs::path image = TestingWindowsBuild() ? in / "copies" / "startup.img" : in / windowsPath;
         fs::create_directories(image.parent_path());
         fs::rename(in / "startup.img", image);
         return std::vector<std::string>{"runtime.img", windowsPath, "install.img"};
       },
       nothing, 0, "copies\\startup.img: QV.COM: undone: ", true},
      {"CR LF line ends", false, false, images,
       [](const fs::path& in) {
         Bytes lf = ReadFile(in / "run.undo");
         Bytes crlf;
         for (uint8_t byte : lf) {
           if (byte == '\n') {
             crlf.push_back('\r');
           }
           crlf.push_back(byte);
         }
         EXPECT_TRUE(WriteFile(in / "run.undo", crlf));
         return std::shared_ptr<void>();
       },
       0, "install.img: TESK.COM: undone: ", true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (c.linuxOnly && TestingWindowsBuild()) {
      continue;
    }
    ScratchFolder in;
    if (c.folder) {
      fs::create_directories(in.path() / "set");
      for (const DisketteFile& file : MakeStandardSet(7)) {
        ASSERT_TRUE(WriteFile(in.path() / "set" / file.name, file.bytes));
      }
    } else {
      MakeImages(in.path());
    }
    std::vector<std::string> run = {"--undo-file=run.undo"};
    for (const std::string& diskette : c.before(in.path())) {
      run.push_back(diskette);
    }
    auto state = [&] {
      std::map<std::string, Bytes> files;
      for (const fs::directory_entry& entry : fs::recursive_directory_iterator(in.path())) {
        if (entry.is_regular_file() && entry.path().filename() != "run.undo") {
          files[entry.path().string()] = ReadFile(entry.path());
        }
      }
      return files;
    };
    std::map<std::string, Bytes> before = state();
    ASSERT_EQ(RunQvpatch(in.path(), run, "abc", &output, &errors), 0) << errors;
    std::shared_ptr<void> held = c.after(in.path());
    std::map<std::string, Bytes> patched = state();
    EXPECT_EQ(RunQvpatch(in.path(), {"--undo=run.undo"}, "", &output, &errors), c.status) << errors;
    EXPECT_NE(errors.find(c.says), std::string::npos) << errors;
    EXPECT_EQ(state() == (c.undone ? before : patched), true)
        << (c.undone ? "not undone" : "written");
    held.reset();
    if (c.folder) {
      chmod((in.path() / "set" / "TESK.COM").c_str(), 0644);
    }
  }
}

// An undo file that cannot be trusted is refused, naming its line, and no
// byte of any image changes.
TEST_F(Undo, AnUndoFileDamagedOrCutShortIsRefusedWithItsLine) {
  MakeImages(folder.path());
  std::vector<std::string> run = {"--undo-file=run.undo"};
  run.insert(run.end(), kImages.begin(), kImages.end());
  ASSERT_EQ(Run(run, "abc"), 0) << errors;
  std::map<std::string, Bytes> patched = ImageBytes(folder.path());
  Bytes good = ReadFile(folder.path() / "run.undo");
  std::string text(good.begin(), good.end());
  std::vector<size_t> lineStarts = {0};
  for (size_t at = text.find('\n'); at + 1 < text.size(); at = text.find('\n', at + 1)) {
    lineStarts.push_back(at + 1);
  }
  ASSERT_GT(lineStarts.size(), 5u);
  struct Case {
    const char* name;
    std::string text;
    const char* says;
  };
  std::string flipped = text;
  size_t oldAt = text.find(" old=", lineStarts[2]) + 5;
  flipped[oldAt] = flipped[oldAt] == '0' ? '1' : '0';
  const Case kCases[] = {
      {"a byte of line 3 changed", flipped, "line 3: damaged: its bytes do not match"},
      {"cut in line 5", text.substr(0, lineStarts[4] + 40), "line 5: cut short"},
      {"cut before line 4's end", text.substr(0, lineStarts[4] - 1), "line 4: cut short"},
      {"line 4 lost its end", text.substr(0, lineStarts[3] + 30) + text.substr(lineStarts[4]),
       "line 4: damaged: its bytes do not match"},
      {"line 3 lost its check sum",
       text.substr(0, text.find(" crc=", lineStarts[2])) + "\n" + text.substr(lineStarts[3]),
       "line 3: damaged: it does not end in its check sum"},
      {"not an undo file", "write this down\n", "line 1: not an undo file of qvpatch"},
  };
  for (const Case& c : kCases) {
    ASSERT_TRUE(WriteFile(folder.path() / "bad.undo", Bytes(c.text.begin(), c.text.end())));
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--check", "--undo=bad.undo"}, {"--undo=bad.undo"}}) {
      EXPECT_EQ(Run(arguments), 2) << c.name;
      EXPECT_NE(errors.find(std::string("bad.undo: ") + c.says), std::string::npos)
          << c.name << ": " << errors;
      EXPECT_NE(errors.find("nothing undone"), std::string::npos) << c.name << ": " << errors;
      EXPECT_EQ(output, "") << c.name;
      EXPECT_EQ(ImageBytes(folder.path()), patched) << c.name;
    }
  }
}

// A FILE that is there already is refused before anything is written: an
// older run's record is never added to, nor any byte patched without one.
TEST_F(Undo, AnUndoFileThatExistsIsRefusedAtStart) {
  MakeImages(folder.path());
  std::map<std::string, Bytes> before = ImageBytes(folder.path());
  const Bytes older = {'o', 'l', 'd', '\n'};
  ASSERT_TRUE(WriteFile(folder.path() / "run.undo", older));
  std::vector<std::string> run = {"--undo-file=run.undo"};
  run.insert(run.end(), kImages.begin(), kImages.end());
  EXPECT_EQ(Run(run, "abc"), 2);
  EXPECT_NE(errors.find("run.undo: the undo file cannot be made: "), std::string::npos) << errors;
  EXPECT_EQ(output, "");
  EXPECT_EQ(ReadFile(folder.path() / "run.undo"), older);
  EXPECT_EQ(ImageBytes(folder.path()), before);
}

// A run failed at each of its writes in turn (the undo file's own among
// them) leaves an undo file that gives back the bytes the run started
// from, whichever write failed.
TEST_F(Undo, ARunCutAtAnyWriteIsUndoneToItsStart) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  MakeImages(folder.path());
  auto traced = [&](const fs::path& in, const std::string& inject) {
    std::string shown;
    return RunTool("cd " + Quoted(in.string()) +
                       " && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace " +
                       "-o trace -e trace=pwrite64 -e signal=none " + inject + " " +
                       Quoted(QvpatchPath()) +
                       " --undo-file=run.undo runtime.img startup.img install.img",
                   &shown);
  };
  ScratchFolder clean;
  for (const SetDiskette& diskette : kSetDiskettes) {
    fs::copy_file(folder.path() / diskette.image, clean.path() / diskette.image);
  }
  std::map<std::string, Bytes> before = ImageBytes(folder.path());
  ASSERT_EQ(traced(clean.path(), ""), 0);
  Bytes trace = ReadFile(clean.path() / "trace");
  size_t writes = Count(std::string(trace.begin(), trace.end()), "pwrite64(");
  ASSERT_GT(writes, 20u);
  for (size_t failing = 1; failing <= writes; ++failing) {
    ScratchFolder in;
    for (const SetDiskette& diskette : kSetDiskettes) {
      fs::copy_file(folder.path() / diskette.image, in.path() / diskette.image);
    }
    std::string when = "an I/O error at write " + std::to_string(failing);
    int status = traced(in.path(), "-e inject=pwrite64:error=EIO:when=" + std::to_string(failing));
    if (status == 2) {
      // The undo file's first line could not be written: nothing was.
      EXPECT_EQ(ImageBytes(in.path()), before) << when;
      continue;
    }
    EXPECT_EQ(status, 1) << when;
    EXPECT_EQ(RunQvpatch(in.path(), {"--undo=run.undo"}, "", &output, &errors), 0)
        << when << ": " << errors;
    EXPECT_EQ(ImageBytes(in.path()), before) << when;
  }
}

// One system call of a strace log taken with -y: its name and the path of
// the file its first argument names ("" when none), and the line.
struct TracedCall {
  std::string name;
  std::string path;
  std::string line;
};

std::vector<TracedCall> TracedCalls(const std::string& log) {
  std::vector<TracedCall> calls;
  size_t at = 0;
  while (at < log.size()) {
    size_t end = log.find('\n', at);
    std::string line = log.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? log.size() : end + 1;
    size_t paren = line.find('(');
    if (paren == std::string::npos) {
      continue;
    }
    TracedCall call{line.substr(0, paren), "", line};
    size_t open = line.find('<', paren);
    size_t comma = line.find_first_of(",)", paren);
    if (open != std::string::npos && open < comma) {
      call.path = line.substr(open + 1, line.find('>', open) - open - 1);
    }
    calls.push_back(call);
  }
  return calls;
}

// Each record reaches the medium before the write it tells of, over images
// and over a folder's sparse files, as strace sees the calls: the new undo
// file's folder is flushed before any write of the run, each write to a
// diskette comes after a record and a flush of the undo file that follows
// it, and room is reserved for a write only once its record is made (a
// reserve sets a file's time, which the record keeps).
TEST_F(Undo, EachRecordIsOnTheMediumBeforeTheWriteItTellsOf) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  for (bool images : {true, false}) {
    SCOPED_TRACE(images ? "images" : "a folder's sparse files");
    ScratchFolder in;
    std::vector<std::string> diskettes = kImages;
    if (images) {
      MakeImages(in.path());
    } else {
      diskettes = {"set"};
      fs::create_directories(in.path() / "set");
      for (const DisketteFile& file : MakeStandardSet(7)) {
        ASSERT_TRUE(WriteFile(in.path() / "set" / file.name, file.bytes));
        fs::resize_file(in.path() / "set" / file.name, file.bytes.size() + 8192);
      }
    }
    fs::create_directories(in.path() / "records");
    std::string command = "cd " + Quoted(in.path().string()) +
                          " && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace "
                          "-y -s 40 -o trace -e trace=openat,write,pwrite64,pwritev,fsync,"
                          "fdatasync,fallocate -e signal=none " +
                          Quoted(QvpatchPath()) + " --undo-file=records/run.undo";
    for (const std::string& diskette : diskettes) {
      command += " " + diskette;
    }
    std::string shown;
    ASSERT_EQ(RunTool(command + " 2>&1", &shown), 0) << shown;
    Bytes log = ReadFile(in.path() / "trace");
    std::vector<TracedCall> calls = TracedCalls(std::string(log.begin(), log.end()));
    std::string folder = fs::canonical(in.path()).string();
    std::string records = folder + "/records";
    std::string undo = records + "/run.undo";
    auto onMedium = [&](const TracedCall& call) {
      return !call.path.empty() && call.path.rfind(folder + "/", 0) == 0 &&
             call.path.rfind(records, 0) != 0 && call.path != folder + "/trace";
    };
    auto isWrite = [](const TracedCall& call) {
      return call.name == "write" || call.name == "pwrite64" || call.name == "pwritev";
    };
    auto isFlush = [](const TracedCall& call) {
      return call.name == "fsync" || call.name == "fdatasync";
    };
    size_t created = calls.size();
    size_t folderFlushed = calls.size();
    size_t lastRecord = calls.size();    // the last write of a record so far
    size_t flushedAfter = calls.size();  // the undo file's last flush after it
    size_t recordSinceWrite = 0;         // records since the last write to a diskette
    int undoWrites = 0;
    int writes = 0;
    int reserves = 0;
    for (size_t i = 0; i < calls.size(); ++i) {
      const TracedCall& call = calls[i];
      if (call.name == "openat" && call.line.find("\"records/run.undo\", ") != std::string::npos &&
          call.line.find("O_CREAT") != std::string::npos) {
        created = i;
      } else if (isFlush(call) && call.path == records && created < calls.size()) {
        folderFlushed = std::min(folderFlushed, i);
      } else if (isWrite(call) && call.path == undo && undoWrites++ == 0) {
        // The undo file's first line, which tells what it is.
      } else if (isWrite(call) && call.path == undo) {
        lastRecord = i;
        flushedAfter = calls.size();
        ++recordSinceWrite;
      } else if (isFlush(call) && call.path == undo && lastRecord < calls.size()) {
        flushedAfter = i;
      } else if (call.name == "fallocate" && onMedium(call)) {
        ++reserves;
        EXPECT_GT(recordSinceWrite, 0u) << "room reserved before its record is made: " << call.line;
      } else if (isWrite(call) && onMedium(call)) {
        ++writes;
        EXPECT_LT(folderFlushed, i) << "the undo file's folder not flushed before " << call.line;
        ASSERT_LT(lastRecord, i) << "no record before " << call.line;
        EXPECT_LT(flushedAfter, i) << "the record not flushed before " << call.line;
        recordSinceWrite = 0;
      }
    }
    ASSERT_LT(created, calls.size()) << "the undo file's creation not seen";
    EXPECT_GT(writes, 5);
    EXPECT_GT(reserves, 0) << "no room reserved: the files are not sparse";
  }
}

// An image attached to a loop device for the test's length.
class LoopDevice {
 public:
  explicit LoopDevice(const fs::path& image) {
    std::string shown;
    if (geteuid() == 0 && RunTool("losetup -f --show " + Quoted(image.string()), &shown) == 0) {
      path_ = shown.substr(0, shown.find('\n'));
    }
  }
  ~LoopDevice() { Detach(); }
  void Detach() {
    if (!path_.empty()) {
      RunTool("losetup -d " + path_);
      path_.clear();
    }
  }
  bool attached() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A diskette in a drive: the run on the device records it as a device;
// its image, while still attached, is refused for the undo as for a run;
// detached and named on the command line in the device's place (a drive
// whose name changed), it is undone.
TEST_F(Undo, ADeviceIsUndoneThroughTheDisketteNamedInItsPlace) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "block devices are Linux's";
  }
  ASSERT_TRUE(MakeStandardDiskette(folder.path() / "diskette.img", "1_44M"));
  Bytes before = ReadFile(folder.path() / "diskette.img");
  LoopDevice device(folder.path() / "diskette.img");
  if (!device.attached()) {
    GTEST_SKIP() << "cannot attach a loop device here (needs root and losetup): skipped";
  }
  ASSERT_EQ(Run({"--undo-file=drive.undo", device.path()}, "abc"), 0) << errors;
  Bytes record = ReadFile(folder.path() / "drive.undo");
  std::string text(record.begin(), record.end());
  EXPECT_NE(text.find("write diskette=\"" + device.path() + "\" kind=device size=1474560 "),
            std::string::npos)
      << text;
  Bytes patched = ReadFile(folder.path() / "diskette.img");
  ASSERT_NE(patched, before);
  EXPECT_EQ(Run({"--undo=drive.undo", "diskette.img"}), 2);
  EXPECT_NE(errors.find("diskette.img: attached to the loop device " + device.path()),
            std::string::npos)
      << errors;
  EXPECT_NE(errors.find(": nothing undone\n"), std::string::npos) << errors;
  EXPECT_EQ(ReadFile(folder.path() / "diskette.img"), patched);
  device.Detach();
  ASSERT_EQ(Run({"--undo=drive.undo", "diskette.img"}), 0) << errors;
  EXPECT_EQ(ReadFile(folder.path() / "diskette.img"), before);
  EXPECT_NE(errors.find("diskette.img: QV.COM: undone: "), std::string::npos) << errors;
}

}  // namespace
