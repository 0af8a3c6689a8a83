// What makes a byte the built host program writes safe: every kind of lock
// another program may hold on an image is honoured, a written file reaches
// the medium before its close succeeds and a failed flush or close fails the
// run, the file-size limit is met at the open rather than half way through a
// write, a closed standard stream never lends its number to a file of the
// run, and a write that fails part way leaves no part of a patch site. System calls are failed or
// watched with strace.

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/expected_bytes.h"
#include "tests/fat12_reader.h"
#include "tests/host_runner.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

bool StraceWorks() { return RunTool("strace -o /dev/null true") == 0; }

// The standard set on three 1.44M images, or in one folder.
struct Diskettes {
  explicit Diskettes(bool images) : images(images) {
    for (const DisketteFile& file : MakeStandardSet(41)) {
      set[file.name] = file;
    }
    if (!images) {
      for (const auto& [name, file] : set) {
        WriteFile(folder() / name, file.bytes);
      }
      return;
    }
    for (const SetDiskette& diskette : kSetDiskettes) {
      std::vector<DisketteFile> files;
      for (const std::string& name : diskette.names) {
        files.push_back(set.at(name));
      }
      EXPECT_TRUE(
          MakeFilledDiskette(folder() / diskette.image, DisketteFormatNamed("1_44M"), files));
    }
  }
  const fs::path& folder() const { return scratch.path(); }
  std::string Arguments() const { return images ? " startup.img install.img runtime.img" : ""; }
  // Runs the program under strace with strace's options, keys piped in;
  // gives the status (strace's is the program's), and all it printed.
  int RunTraced(const std::string& options, const std::string& keys, std::string* shown) const {
    return RunTool("cd '" + folder().string() + "' && printf '" + keys +
                       "' | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace " + options +
                       " '" + QvpatchPath() + "'" + Arguments(),
                   shown);
  }

  bool images;
  ScratchFolder scratch;
  std::map<std::string, DisketteFile> set;
};

// One file's system calls in a strace log, from its open to its close: the
// calls' names, and the lock and flush calls written out.
struct FileCalls {
  std::string path;
  std::vector<std::string> calls;
};

std::vector<FileCalls> CallsByFile(const std::string& log) {
  std::vector<FileCalls> files;
  std::map<std::string, size_t> openOn;  // fd -> index in files
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    size_t paren = line.find('(');
    if (paren == std::string::npos) {
      continue;
    }
    std::string call = line.substr(0, paren);
    size_t result = line.rfind(") = ");
    if (call == "openat" && result != std::string::npos && line[result + 4] != '-') {
      size_t quote = line.find('"');
      std::string path = line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
      openOn[line.substr(result + 4)] = files.size();
      files.push_back({path, {}});
      continue;
    }
    size_t comma = line.find_first_of(",)", paren);
    std::string fd = line.substr(paren + 1, comma - paren - 1);
    auto open = openOn.find(fd);
    if (open == openOn.end()) {
      continue;
    }
    std::string& recorded = files[open->second].calls.emplace_back(call);
    if (call == "flock" || call == "fcntl" || call == "fsync") {
      recorded = line.substr(0, line.rfind(" = ")) + line.substr(line.rfind(" = "));
    }
    if (call == "close") {
      openOn.erase(open);
    }
  }
  return files;
}

// The first call that holds part.
size_t IndexOf(const std::vector<std::string>& calls, const std::string& part) {
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].find(part) != std::string::npos) {
      return i;
    }
  }
  return calls.size();
}

size_t LastIndexOf(const std::vector<std::string>& calls, const std::string& prefix) {
  for (size_t i = calls.size(); i > 0; --i) {
    if (calls[i - 1].rfind(prefix, 0) == 0) {
      return i - 1;
    }
  }
  return calls.size();
}

class SafeWrites : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) {
      GTEST_SKIP() << "strace, ulimit and file descriptors are Linux's";
    }
    if (!StraceWorks()) {
      GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
    }
  }
};

// Each file of a folder that is written is flushed after its last write
// and before its close. Each image is opened once for the whole run, and
// locked both ways, over the whole file, before any byte of it is read;
// the loop-device check runs for it at start and at each key, and opens
// no loop device more often;
// each image written is flushed once in its stage, after its last write
// and before the next prompt.
TEST_P(SafeWrites, WrittenFilesAreFlushedAndEachImageOpenedLockedAndCheckedOnce) {
  Diskettes diskettes(GetParam());
  fs::path log = diskettes.folder().string() + ".trace";
  std::string shown;
  ASSERT_EQ(diskettes.RunTraced("-s 200 -o '" + log.string() +
                                    "' -e trace=openat,flock,fcntl,pread64,pwrite64,fsync,close,"
                                    "write",
                                "abc", &shown),
            0)
      << shown;
  Bytes bytes = ReadFile(log);
  std::string text(bytes.begin(), bytes.end());
  std::vector<FileCalls> files = CallsByFile(text);
  int written = 0;
  for (const FileCalls& file : files) {
    if (IndexOf(file.calls, "pwrite64") == file.calls.size()) {
      continue;
    }
    ++written;
    const std::vector<std::string>& calls = file.calls;
    size_t flush = IndexOf(calls, "fsync(");
    ASSERT_LT(flush, calls.size()) << file.path << ": written, never flushed";
    EXPECT_EQ(calls[flush].substr(calls[flush].rfind(" = ")), " = 0");
    EXPECT_GT(flush, LastIndexOf(calls, "pwrite64")) << file.path;
    EXPECT_EQ(calls.back(), "close") << file.path;
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const std::string& call) { return call.rfind("fsync(", 0) == 0; }),
              1)
        << file.path << ": one stage, one flush";
    if (!diskettes.images) {
      EXPECT_EQ(flush + 1, calls.size() - 1) << file.path << ": the flush is not the close's";
      continue;
    }
    size_t flocked = IndexOf(calls, "flock(");
    size_t ofd = IndexOf(calls, "F_OFD_SETLK");
    ASSERT_LT(flocked, calls.size()) << file.path << ": no flock";
    ASSERT_LT(ofd, calls.size()) << file.path << ": no OFD lock";
    EXPECT_NE(calls[flocked].find("LOCK_EX"), std::string::npos) << calls[flocked];
    EXPECT_NE(calls[ofd].find("F_OFD_SETLK, {l_type=F_WRLCK, l_whence=SEEK_SET, l_start=0, "
                              "l_len=0}) = 0"),
              std::string::npos)
        << calls[ofd];
    EXPECT_LT(std::max(flocked, ofd), IndexOf(calls, "pread64")) << file.path;
  }
  EXPECT_EQ(written, diskettes.images ? 3 : 5) << text;
  if (!diskettes.images) {
    return;
  }
  // Each image opened once, the loop devices looked at once at start for
  // the three, and once for all three at each of the three keys: the
  // kernel's list of them read each time, their entries looked at only when
  // one has a size.
  std::map<std::string, int> opens;
  for (const FileCalls& file : files) {
    ++opens[file.path];
  }
  for (const char* image : {"startup.img", "install.img", "runtime.img"}) {
    EXPECT_EQ(opens[image], 1) << image;
  }
  EXPECT_EQ(opens["/proc/partitions"], 1 + 3);
  EXPECT_LE(opens["/sys/devices/virtual/block"], 3 + 3);
  for (const auto& [path, count] : opens) {
    if (path.rfind("/dev/loop", 0) == 0) {
      EXPECT_LE(count, 3 + 3) << path;
    }
  }
  // startup.img's flush comes before the Installation prompt is shown,
  // install.img's before the Runtime one.
  auto lineOf = [&](const std::string& part) { return text.find(part); };
  size_t installationPrompt = lineOf("Insert Installation Diskette");
  ASSERT_NE(installationPrompt, std::string::npos) << text;
  size_t startupOpen = lineOf("\"startup.img\", O_RDWR");
  ASSERT_NE(startupOpen, std::string::npos);
  std::string startupFd = text.substr(text.find(") = ", startupOpen) + 4);
  startupFd = startupFd.substr(0, startupFd.find('\n'));
  size_t startupFlush = lineOf("fsync(" + startupFd + ")");
  EXPECT_LT(startupFlush, installationPrompt) << text;
}

// A flush or a close of a written file that fails is a failed write-back.
// In a folder the file's close flushes it: the run ends with the failure
// message, and says why. An image is flushed when its stage is over,
// before the console goes on: the run ends there, before the next prompt,
// saying which image did not flush.
TEST_P(SafeWrites, AFailedFlushOrCloseOfAWrittenFileFailsTheRun) {
  // The close to fail: the first after QV.COM's first write, of the file it
  // lands in (its image, or itself), found in a clean run. strace counts it
  // among that file's calls alone (-P), so that no other file's closes,
  // such as the loop devices' that the start checks open, shift the count.
  auto landsIn = [](const Diskettes& diskettes) {
    return "-P '" +
           fs::canonical(diskettes.folder() / (diskettes.images ? "startup.img" : "QV.COM"))
               .string() +
           "'";
  };
  std::string whenClose;
  {
    Diskettes clean(GetParam());
    fs::path log = clean.folder().string() + ".trace";
    std::string shown;
    ASSERT_EQ(
        clean.RunTraced("-o '" + log.string() + "' " + landsIn(clean) + " -e trace=close,pwrite64",
                        "abc", &shown),
        0);
    Bytes bytes = ReadFile(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int closes = 0;
    bool written = false;
    while (std::getline(lines, line) && whenClose.empty()) {
      written = written || line.rfind("pwrite64(", 0) == 0;
      if (line.rfind("close(", 0) == 0) {
        ++closes;
        if (written) {
          whenClose = std::to_string(closes);
        }
      }
    }
    ASSERT_FALSE(whenClose.empty());
  }
  struct Fault {
    const char* name;
    std::string inject;
    bool onlyTheFirstWritten;  // the injection counts that file's calls alone
  };
  std::vector<Fault> faults = {{"every flush", "-e inject=fsync:error=EIO", false}};
  if (!GetParam()) {
    // An image is closed only at the run's end, after its flush.
    faults.push_back({"the close of the first file written",
                      "-e trace=close -e inject=close:error=EIO:when=" + whenClose, true});
  }
  for (const Fault& fault : faults) {
    Diskettes diskettes(GetParam());
    std::string shown;
    std::string options = "-o /dev/null " +
                          (fault.onlyTheFirstWritten ? landsIn(diskettes) + " " : "") +
                          fault.inject;
    EXPECT_EQ(diskettes.RunTraced(options, "abc", &shown), 1) << fault.name << ": " << shown;
    EXPECT_EQ(shown.find(kSuccess), std::string::npos) << fault.name << ": " << shown;
    EXPECT_EQ(shown.find(kInstallation), std::string::npos) << fault.name << ": " << shown;
    if (diskettes.images) {
      EXPECT_NE(shown.find("qvpatch: startup.img: flush error: Input/output error\n"),
                std::string::npos)
          << shown;
      EXPECT_NE(shown.find("qvpatch: run: not flushed at the Startup Diskette prompt; written: "
                           "QV.COM;"),
                std::string::npos)
          << shown;
      continue;
    }
    EXPECT_NE(shown.find(kFailure), std::string::npos) << fault.name << ": " << shown;
    EXPECT_NE(shown.find("qvpatch: " + (diskettes.folder() / "QV.COM").string() +
                         ": close error: Input/output error"),
              std::string::npos)
        << fault.name << ": " << shown;
  }
}

// A second run finds every site patched: it leaves every image byte for
// byte as the first run left it, and every file of a folder with its bytes
// and its time of last change, neither written nor stamped.
TEST_P(SafeWrites, ASecondRunLeavesEverythingAsTheFirstLeftIt) {
  Diskettes diskettes(GetParam());
  std::string shown;
  ASSERT_EQ(diskettes.RunTraced("-o /dev/null", "abc", &shown), 0) << shown;
  auto state = [&] {
    std::map<std::string, std::pair<Bytes, int64_t>> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(diskettes.folder())) {
      struct stat facts = {};
      stat(entry.path().c_str(), &facts);
      files[entry.path().filename().string()] = {
          ReadFile(entry.path()), facts.st_mtim.tv_sec * 1000000000LL + facts.st_mtim.tv_nsec};
    }
    return files;
  };
  auto first = state();
  sleep(2);  // a stamp (two seconds apart) or a write now would differ from the first run's
  ASSERT_EQ(diskettes.RunTraced("-o /dev/null", "abc", &shown), 0) << shown;
  EXPECT_NE(shown.find("already patched"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("patched at offset"), std::string::npos) << shown;
  auto second = state();
  ASSERT_EQ(first.size(), second.size());
  for (const auto& [name, was] : first) {
    EXPECT_TRUE(second[name].first == was.first) << name << ": its bytes changed";
    if (!diskettes.images) {
      EXPECT_EQ(second[name].second, was.second) << name << ": written again";
    }
  }
}

// Another program that takes no lock (mtools takes none) rewrites QV.COM
// while the run waits between its load and its write: the same size and
// time, so that its entry and chain are as they were, and its bytes 100 to
// 199 new. The run writes its patch site, and those bytes stay as the other
// program wrote them.
TEST_P(SafeWrites, BytesAnotherProgramWroteMeanwhileStay) {
  if (!GetParam()) {
    GTEST_SKIP() << "mcopy writes images";
  }
  // The call after QV.COM's load, in a clean run: the read that follows
  // the one of its 40000 bytes.
  std::string afterLoad;
  {
    Diskettes clean(true);
    fs::path log = clean.folder().string() + ".trace";
    std::string shown;
    ASSERT_EQ(clean.RunTraced("-o '" + log.string() + "' -e trace=pread64", "abc", &shown), 0);
    Bytes bytes = ReadFile(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    for (int reads = 1; std::getline(lines, line) && afterLoad.empty(); ++reads) {
      if (line.find(", 40000, ") != std::string::npos) {
        afterLoad = std::to_string(reads + 1);
      }
    }
    ASSERT_FALSE(afterLoad.empty());
  }
  Diskettes diskettes(true);
  fs::path image = diskettes.folder() / "startup.img";
  Bytes theirs;
  ASSERT_TRUE(ReadBack(image, "QV.COM", &theirs));
  for (uint32_t at = 100; at < 200; ++at) {
    theirs[at] = static_cast<uint8_t>(theirs[at] ^ 0x5A);
  }
  fs::path with = diskettes.folder().string() + ".QV.COM";
  WriteFile(with, theirs);
  const std::string script =
      "ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" exec strace -o /dev/null -e "
      "inject=pread64:delay_enter=3000000:when=" +
      afterLoad + " \"$QVPATCH\" startup.img install.img runtime.img";
  Session session(diskettes.folder(), false, script.c_str());
  ASSERT_TRUE(session.ReadUntil(kContinue));
  session.Type("a");
  usleep(1000000);  // the run waits at the call after the load
  EXPECT_EQ(RunTool(OverwriteKeepingEntryCommand(image, "QV.COM", with)), 0);
  session.Type("bc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Errors();
  Bytes after;
  ASSERT_TRUE(ReadBack(image, "QV.COM", &after));
  DisketteFile qv = diskettes.set.at("QV.COM");
  qv.bytes = theirs;
  EXPECT_TRUE(after == Patched(qv)) << "QV.COM is not the other program's bytes with the patch";
  EXPECT_TRUE(std::equal(after.begin() + 100, after.begin() + 200, theirs.begin() + 100));
}

// A file cut short by another program between a member's read and its
// write: the read just before the write, of the bytes the write will
// replace, finds nothing there (strace makes it give 0 bytes). Nothing of
// that member is written, and the run says why and fails, rather than
// writing past the file's new end.
TEST_P(SafeWrites, AReadThatFindsTheFileEndedBeforeAWriteStopsIt) {
  const char* file = GetParam() ? "runtime.img" : "QVMEX.OVL";
  auto filter = [&](const Diskettes& diskettes) {
    return "-P '" + fs::canonical(diskettes.folder() / file).string() + "'";
  };
  std::string when;
  {
    // The last read before the second member's write, counted among the
    // file's own calls, in a clean run.
    Diskettes clean(GetParam());
    fs::path log = clean.folder().string() + ".trace";
    std::string shown;
    ASSERT_EQ(
        clean.RunTraced("-o '" + log.string() + "' " + filter(clean) + " -e trace=pread64,pwrite64",
                        "abc", &shown),
        0);
    Bytes bytes = ReadFile(log);
    std::istringstream lines(std::string(bytes.begin(), bytes.end()));
    std::string line;
    int reads = 0;
    int writes = 0;
    while (std::getline(lines, line) && writes < 2) {
      reads += line.rfind("pread64(", 0) == 0;
      writes += line.rfind("pwrite64(", 0) == 0;
    }
    ASSERT_EQ(writes, 2);
    when = std::to_string(reads);
  }
  Diskettes diskettes(GetParam());
  Bytes before = ReadFile(diskettes.folder() / file);
  std::string shown;
  EXPECT_EQ(diskettes.RunTraced(
                "-o /dev/null " + filter(diskettes) + " -e inject=pread64:retval=0:when=" + when,
                "abc", &shown),
            1)
      << shown;
  EXPECT_NE(
      shown.find("QVMEX.OVL: not written: another program changed the file since it was read\n"),
      std::string::npos)
      << shown;
  EXPECT_EQ(shown.find("VELKIS: patched"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kFailure), std::string::npos) << shown;
  Bytes after = ReadFile(diskettes.folder() / file);
  EXPECT_EQ(after.size(), before.size());
}

// A write cut short by the file-size limit is a failed write, not the end of
// the process: the signal the system sends with it is ignored.
TEST_P(SafeWrites, AWriteCutByTheFileSizeLimitIsAFailedWrite) {
  Diskettes diskettes(GetParam());
  std::string shown;
  EXPECT_EQ(diskettes.RunTraced("-o /dev/null -e inject=pwrite64:error=EFBIG:signal=SIGXFSZ:when=1",
                                "abc", &shown),
            1)
      << shown;
  EXPECT_NE(shown.find(kFailure), std::string::npos) << shown;
  EXPECT_NE(shown.find("QV.COM: write error: File too large"), std::string::npos) << shown;
}

INSTANTIATE_TEST_SUITE_P(BothRoutes, SafeWrites, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& images) {
                           return std::string(images.param ? "Images" : "Folder");
                         });

// An image or a file of a folder that the file-size limit (here 53 KiB)
// would cut is refused before any byte of it is written: QV.COM's site
// straddles the limit, 5 of its 9 bytes below it.
TEST(FileSizeLimit, AFileBeyondTheLimitIsRefusedWhole) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "Windows sets no file-size limit";
  }
  DisketteFile qv{"QV.COM", RandomBytes(56000, 5), {}};
  Place(qv.bytes, 54267 + 10, kTestAnchorSignature);
  const std::string kLimit = "54272 bytes";

  ScratchFolder folder;
  WriteFile(folder.path() / "QV.COM", qv.bytes);
  std::string shown;
  EXPECT_EQ(RunTool("cd '" + folder.path().string() + "' && printf a | prlimit --fsize=54272 '" +
                        QvpatchPath() + "'",
                    &shown),
            1)
      << shown;
  EXPECT_NE(shown.find("QV.COM: 56000 bytes, past the file-size limit (ulimit -f) of " + kLimit),
            std::string::npos)
      << shown;
  EXPECT_TRUE(ReadFile(folder.path() / "QV.COM") == qv.bytes) << "QV.COM changed";

  ScratchFolder images;
  ASSERT_TRUE(MakeFilledDiskette(images.path() / "r1.img", DisketteFormatNamed("1_44M"), {qv}));
  Bytes image = ReadFile(images.path() / "r1.img");
  EXPECT_EQ(RunTool("cd '" + images.path().string() + "' && printf a | prlimit --fsize=54272 '" +
                        QvpatchPath() + "' r1.img 2>&1",
                    &shown),
            2);
  EXPECT_EQ(shown, "qvpatch: r1.img: 1474560 bytes, past the file-size limit (ulimit -f) of " +
                       kLimit + "\n");
  EXPECT_TRUE(ReadFile(images.path() / "r1.img") == image) << "r1.img changed";

  // A file exactly at the limit is patched: a run never makes it longer.
  // The folder beside the image could bring the other diskettes' files.
  fs::create_directory(images.path() / "empty");
  struct AtTheLimit {
    const char* name;
    const ScratchFolder& where;
    const char* limit;
    const char* arguments;
  } const kAtTheLimit[] = {{"QV.COM in a folder", folder, "56000", ""},
                           {"an image", images, "1474560", " r1.img empty"}};
  for (const AtTheLimit& at : kAtTheLimit) {
    SCOPED_TRACE(at.name);
    EXPECT_EQ(RunTool("cd '" + at.where.path().string() + "' && printf a | prlimit --fsize=" +
                          at.limit + " '" + QvpatchPath() + "'" + at.arguments + " 2>&1",
                      &shown),
              1)
        << shown;
    EXPECT_EQ(shown.find("past the file-size limit"), std::string::npos) << shown;
    EXPECT_NE(shown.find("QV.COM: patched at offset 54267"), std::string::npos) << shown;
  }
  DisketteFile patched = qv;
  patched.sites = {{54267, 56000}};
  Bytes back;
  ASSERT_TRUE(ReadBack(images.path() / "r1.img", "QV.COM", &back));
  EXPECT_TRUE(back == Patched(patched)) << "QV.COM on r1.img not patched";
  EXPECT_TRUE(ReadFile(folder.path() / "QV.COM") == Patched(patched)) << "QV.COM not patched";
}

// Every kind of lock another program may hold on any part of an image keeps
// the run from it at start, and leaves every byte as it was.
TEST(ImageLocks, EveryKindHeldByAnotherProgramFailsTheOpen) {
  enum Kind { kFlock, kLockf, kOfdOneByte };
  const struct {
    const char* name;
    Kind kind;
  } kLocks[] = {
      {"flock", kFlock},
      {"lockf (a POSIX record lock over the whole file)", kLockf},
      {"an OFD lock on one byte", kOfdOneByte},
  };
  for (const auto& lock : kLocks) {
    if (TestingWindowsBuild() && lock.kind == kFlock) {
      continue;  // wine takes only the record locks for the Windows locks of others
    }
    ScratchFolder folder;
    std::vector<DisketteFile> set = MakeStandardSet(43);
    ASSERT_TRUE(
        MakeFilledDiskette(folder.path() / "startup.img", DisketteFormatNamed("1_44M"), {set[0]}));
    Bytes before = ReadFile(folder.path() / "startup.img");
    std::string output, errors;
    {
      LockHolder holder(folder.path() / "startup.img", [&](int fd) {
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        range.l_start = 9000;
        range.l_len = 1;
        return lock.kind == kFlock   ? flock(fd, LOCK_EX) == 0
               : lock.kind == kLockf ? lockf(fd, F_TLOCK, 0) == 0
                                     : fcntl(fd, F_OFD_SETLK, &range) == 0;
      });
      ASSERT_TRUE(holder.Holding()) << lock.name;
      EXPECT_EQ(RunQvpatch(folder.path(), {"startup.img"}, "ab", &output, &errors), 2) << lock.name;
    }
    EXPECT_EQ(output, "") << lock.name;
    EXPECT_NE(errors.find("qvpatch: startup.img: in use by another program ("), std::string::npos)
        << lock.name << ": " << errors;
    EXPECT_TRUE(ReadFile(folder.path() / "startup.img") == before)
        << lock.name << ": the image changed";
  }
}

// A standard stream closed when the program starts: no file of the run may
// take its number, or a diagnostic or the console's text would be written
// into it. Each run must leave the same bytes as the same run with the
// stream open on the null device, but for the stamps of the files written.
TEST(ClosedStandardStreams, NoFileOfTheRunTakesTheirPlace) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "file descriptors are Linux's";
  }
  std::vector<DisketteFile> set = MakeStandardSet(47);
  DisketteFile longQv{"QV.COM", RandomBytes(70000, 3), {}};
  DisketteFile shortOverlay{"QVMEX.OVL", RandomBytes(100, 4), {}};
  const struct {
    const char* name;
    std::vector<std::vector<DisketteFile>> images;  // none: a folder of the first's files
    std::vector<DisketteFile> folder;
    const char* keys;
  } kRuns[] = {
      {"a QV.COM longer than 60,000 bytes on an image", {{longQv}}, {}, "a"},
      {"a QVMEX.OVL too short for its directory",
       {{set[0]}, {set[1], set[2], set[3]}, {shortOverlay}},
       {},
       "abc"},
      {"a QV.COM longer than 60,000 bytes in a folder", {}, {longQv}, "a"},
  };
  // Each stream closed, and the run it must equal: the stream on the null
  // device.
  const struct {
    const char* closed;
    const char* open;
  } kStreams[] = {{"2>&-", "2>/dev/null"},
                  {">&- 2>/dev/null", ">/dev/null 2>/dev/null"},
                  {"<&- 2>/dev/null", "</dev/null 2>/dev/null"}};
  for (const auto& run : kRuns) {
    // Made once, so that both runs start from the same bytes.
    ScratchFolder made;
    std::string arguments;
    for (size_t i = 0; i < run.images.size(); ++i) {
      std::string image = "r" + std::to_string(i + 1) + ".img";
      ASSERT_TRUE(
          MakeFilledDiskette(made.path() / image, DisketteFormatNamed("1_44M"), run.images[i]));
      arguments += " " + image;
    }
    for (const DisketteFile& file : run.folder) {
      WriteFile(made.path() / file.name, file.bytes);
    }
    for (const auto& stream : kStreams) {
      std::map<std::string, Bytes> after[2];
      for (int closed = 0; closed < 2; ++closed) {
        ScratchFolder folder;
        fs::copy(made.path(), folder.path());
        RunTool("cd '" + folder.path().string() + "' && printf " + run.keys + " | '" +
                QvpatchPath() + "'" + arguments + " >/dev/null " +
                (closed ? stream.closed : stream.open));
        for (const fs::directory_entry& entry : fs::directory_iterator(folder.path())) {
          bool image = entry.path().extension() == ".img";
          after[closed][entry.path().filename().string()] =
              image ? WithoutStamps(ReadFile(entry.path())) : ReadFile(entry.path());
          std::string report;
          if (closed && image) {
            EXPECT_TRUE(FsckClean(entry.path(), &report))
                << run.name << ", " << stream.closed << ": " << report;
          }
        }
      }
      EXPECT_TRUE(after[1] == after[0])
          << run.name << ", " << stream.closed << ": not the bytes of the run with it open";
    }
  }
}

// A write cut part way must not leave part of a patch site. The run's
// requests are failed by strace, or meet a full disk.

// Whether each site of file holds, whole, either its bytes before the run
// or the replacement; a site that straddles two clusters that are not
// adjacent (sites of clusterBytes given) is written in two requests and
// left out.
void ExpectSitesOldOrNew(const DisketteFile& file, const Bytes& after,
                         const std::vector<uint16_t>& clusters, uint32_t clusterBytes,
                         const std::string& when) {
  ASSERT_EQ(after.size(), file.bytes.size()) << file.name << ", " << when;
  for (const PatchSite& site : file.sites) {
    uint32_t end = std::min<uint32_t>(site.at + 9, site.end);
    uint32_t first = site.at / clusterBytes, last = (end - 1) / clusterBytes;
    if (last != first && clusters[last] != clusters[first] + 1) {
      continue;
    }
    bool old =
        std::equal(after.begin() + site.at, after.begin() + end, file.bytes.begin() + site.at);
    bool whole = std::equal(after.begin() + site.at, after.begin() + end, kTestReplacement.begin());
    EXPECT_TRUE(old || whole) << file.name << ", site at " << site.at << ", " << when
                              << ": part of the replacement";
  }
}

// The standard set on a fragmented 1.44M diskette, but for VORGA.EXE, whose
// one site straddles two clusters that lie one after the other: made once
// to learn its chain, then again, the same sizes taking the same clusters,
// with the signature placed across that boundary.
bool MakeStraddlingDiskette(const fs::path& image, std::vector<DisketteFile>* set,
                            std::map<std::string, std::vector<uint16_t>>* clusters) {
  *set = MakeStandardSet(kStandardDisketteSeed);
  const DisketteFormat& format = DisketteFormatNamed("1_44M");
  if (!MakeFilledDiskette(image, format, *set, true)) {
    return false;
  }
  for (DisketteFile& file : *set) {
    if (file.name != "VORGA.EXE") {
      continue;
    }
    std::vector<uint16_t> chain;
    if (!ClustersOf(image, file.name, &chain)) {
      return false;
    }
    size_t k = 1;
    while (k < chain.size() && chain[k] != chain[k - 1] + 1) {
      ++k;
    }
    if (k == chain.size()) {
      return false;
    }
    uint32_t at = static_cast<uint32_t>(k) * 512 - 4;
    file.bytes = RandomBytes(static_cast<uint32_t>(file.bytes.size()), at);
    Place(file.bytes, at, kTestInPlaceSignature);
    file.sites = {{at, static_cast<uint32_t>(file.bytes.size())}};
  }
  fs::remove(image);
  if (!MakeFilledDiskette(image, format, *set, true)) {
    return false;
  }
  for (const DisketteFile& file : *set) {
    if (!ClustersOf(image, file.name, &(*clusters)[file.name])) {
      return false;
    }
  }
  return true;
}

// An I/O error at each write request in turn of a run over a fragmented
// diskette: whatever the request, every site is as it was or wholly new,
// those across two adjacent clusters too.
TEST(PartialWrites, AnIOErrorAtAnyWriteLeavesEachSiteOldOrWhollyNew) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  ScratchFolder made;
  fs::path image = made.path() / "diskette.img";
  std::vector<DisketteFile> set;
  std::map<std::string, std::vector<uint16_t>> clusters;
  ASSERT_TRUE(MakeStraddlingDiskette(image, &set, &clusters));
  uint32_t clusterBytes = ReadFile(image)[13] * 512u;
  auto run = [&](const std::string& inject, const fs::path& folder) {
    std::string shown;
    return RunTool("cd '" + folder.string() +
                       "' && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace " +
                       "-o trace -e trace=pwrite64 -e signal=none " + inject + " '" +
                       QvpatchPath() + "' diskette.img",
                   &shown);
  };
  ScratchFolder clean;
  fs::copy_file(image, clean.path() / "diskette.img");
  ASSERT_EQ(run("", clean.path()), 0);
  Bytes trace = ReadFile(clean.path() / "trace");
  std::string calls(trace.begin(), trace.end());
  uint32_t writes = 0;
  for (size_t at = calls.find("pwrite64("); at != std::string::npos;
       at = calls.find("pwrite64(", at + 1)) {
    ++writes;
  }
  ASSERT_GT(writes, 5u);
  for (uint32_t failing = 1; failing <= writes; ++failing) {
    ScratchFolder folder;
    fs::copy_file(image, folder.path() / "diskette.img");
    std::string when = "an I/O error at write " + std::to_string(failing);
    EXPECT_EQ(run("-e inject=pwrite64:error=EIO:when=" + std::to_string(failing), folder.path()), 1)
        << when;
    for (const DisketteFile& file : set) {
      Bytes after;
      ASSERT_TRUE(ReadBack(folder.path() / "diskette.img", file.name, &after)) << file.name;
      ExpectSitesOldOrNew(file, after, clusters[file.name], clusterBytes, when);
    }
  }
}

// diskette.img in folder, QV.COM on it with its patch site across two
// clusters that are not adjacent, 5 bytes in the first: 73 clusters of a
// file, then one of a spacer; the file deleted, QV.COM takes its clusters
// and goes on after the spacer.
constexpr uint32_t kSiteAcrossAJump = 73 * 512 - 5;

bool MakeSiteAcrossAJump(const fs::path& folder, Bytes* qv) {
  // Named beside the image, an empty folder is where the other targets may
  // yet come: images alone on which they lie on none are refused at start.
  fs::create_directory(folder / "empty");
  *qv = RandomBytes(40000, 5);
  Place(*qv, kSiteAcrossAJump + 10, kTestAnchorSignature);
  WriteFile(folder / "QV.COM", *qv);
  WriteFile(folder / "FILL", RandomBytes(73 * 512, 6));
  WriteFile(folder / "SPACER", RandomBytes(512, 7));
  std::vector<uint16_t> chain;
  return RunTool("cd '" + folder.string() +
                 "' && mkfs.fat -C diskette.img 1440 >/dev/null && mcopy -i diskette.img FILL "
                 "SPACER :: && mdel -i diskette.img ::FILL && mcopy -i diskette.img QV.COM ::") ==
             0 &&
         ClustersOf(folder / "diskette.img", "QV.COM", &chain) && chain.at(73) != chain.at(72) + 1;
}

// Every image written is flushed after its last write and before its close,
// on every way the run ends: an interruption during a write, a write that
// fails part way (QV.COM's site across two clusters, its second piece
// failing), and the undo of a run. strace sees the calls.
TEST(Flushes, EveryWrittenImageIsFlushedBeforeItsCloseOnEveryWayOut) {
  if (TestingWindowsBuild() || !StraceWorks()) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  auto standard = [](const fs::path& folder) {
    for (const SetDiskette& diskette : kSetDiskettes) {
      std::vector<DisketteFile> files;
      for (const DisketteFile& file : MakeStandardSet(41)) {
        if (std::find(diskette.names.begin(), diskette.names.end(), file.name) !=
            diskette.names.end()) {
          files.push_back(file);
        }
      }
      if (!MakeFilledDiskette(folder / diskette.image, DisketteFormatNamed("1_44M"), files)) {
        return false;
      }
    }
    return true;
  };
  const std::string images = " startup.img install.img runtime.img";
  const struct {
    const char* name;
    std::function<bool(const fs::path&)> make;
    std::string traced;  // strace's options, then the program's arguments
    int status;
  } kWays[] = {
      {"Ctrl-C during a write", standard, "-e inject=pwrite64:signal=SIGINT:when=2 --" + images,
       128 + SIGINT},
      {"a request to terminate during a write", standard,
       "-e inject=pwrite64:signal=SIGTERM:when=1 --" + images, 128 + SIGTERM},
      {"a hang-up during a write", standard, "-e inject=pwrite64:signal=SIGHUP:when=3 --" + images,
       128 + SIGHUP},
      {"a write that fails part way",
       [](const fs::path& folder) {
         Bytes qv;
         return MakeSiteAcrossAJump(folder, &qv);
       },
       "-e inject=pwrite64:error=EIO:when=2 -- diskette.img empty", 1},
      {"the undo of a run",
       [&](const fs::path& folder) {
         std::string output, errors;
         std::vector<std::string> run = {"--undo-file=run.undo", "startup.img", "install.img",
                                         "runtime.img"};
         return standard(folder) && RunQvpatch(folder, run, "abc", &output, &errors) == 0;
       },
       "-- --undo=run.undo", 0},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.name);
    ScratchFolder made;
    ASSERT_TRUE(way.make(made.path()));
    std::string options = way.traced.substr(0, way.traced.find("--"));
    std::string arguments = way.traced.substr(way.traced.find("--") + 2);
    std::string shown;
    EXPECT_EQ(RunTool("cd '" + made.path().string() +
                          "' && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace "
                          "-y -o trace -e trace=pwrite64,fsync,fdatasync,close -e signal=none " +
                          options + " '" + QvpatchPath() + "'" + arguments + " 2>&1",
                      &shown),
              way.status)
        << shown;
    Bytes log = ReadFile(made.path() / "trace");
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::string line;
    std::map<std::string, std::string> last;  // an image's last call of those below
    std::string folder = fs::canonical(made.path()).string() + "/";
    while (std::getline(lines, line)) {
      size_t open = line.find('<');
      size_t paren = line.find('(');
      if (paren == std::string::npos || open != line.find_first_of("<,)", paren)) {
        continue;
      }
      std::string path = line.substr(open + 1, line.find('>', open) - open - 1);
      std::string call = line.substr(0, paren);
      if (path.rfind(folder, 0) != 0 || path.size() < 4 ||
          path.compare(path.size() - 4, 4, ".img") != 0) {
        continue;
      }
      if (call == "pwrite64") {
        last[path] = "written";
      } else if (call == "fsync" || call == "fdatasync") {
        last[path] = "flushed";
      } else if (call == "close") {
        EXPECT_NE(last[path], "written") << path << ": closed after a write without a flush";
        last[path] = "closed";
      }
    }
    EXPECT_FALSE(last.empty()) << "no image written";
    for (const auto& [path, call] : last) {
      EXPECT_NE(call, "written") << path << ": never flushed after its last write";
    }
  }
}

// The standard set on startup.img and install.img in folder, and on
// runtime.img a QVMEX.OVL whose last member patched, VELHUMP, has its site
// at 1019, across its file's second and third clusters, which are not
// adjacent (a spacer between them): 5 bytes before the jump.
bool MakeMemberSiteAcrossAJump(const fs::path& folder, Bytes* overlay) {
  std::vector<DisketteFile> set = MakeStandardSet(41);
  for (const SetDiskette& diskette : kSetDiskettes) {
    std::vector<DisketteFile> files;
    for (const DisketteFile& file : set) {
      if (file.name == "QVMEX.OVL") {
        *overlay = file.bytes;
      } else if (std::find(diskette.names.begin(), diskette.names.end(), file.name) !=
                 diskette.names.end()) {
        files.push_back(file);
      }
    }
    if (!files.empty() &&
        !MakeFilledDiskette(folder / diskette.image, DisketteFormatNamed("1_44M"), files)) {
      return false;
    }
  }
  Bytes other = RandomBytes(9, 99);
  std::copy(other.begin(), other.end(), overlay->begin() + 940);
  Place(*overlay, 1019, kTestInPlaceSignature);
  WriteFile(folder / "QVMEX.OVL", *overlay);
  WriteFile(folder / "FILL", RandomBytes(2 * 512, 6));
  WriteFile(folder / "SPACER", RandomBytes(512, 7));
  std::vector<uint16_t> chain;
  return RunTool("cd '" + folder.string() +
                 "' && mkfs.fat -C runtime.img 1440 >/dev/null && mcopy -i runtime.img FILL "
                 "SPACER :: && mdel -i runtime.img ::FILL && mcopy -i runtime.img QVMEX.OVL ::") ==
             0 &&
         ClustersOf(folder / "runtime.img", "QVMEX.OVL", &chain) && chain.at(2) != chain.at(1) + 1;
}

// A patch site across two clusters that are not adjacent, 5 bytes in the
// first: the write takes two requests, and the second fails. The run says
// how much of the site is new, and lists the file as written in part; a
// file written whole before (the overlay, by its earlier members) is
// listed as written, and only so.
TEST(PartialWrites, ASiteWrittenInPartIsTold) {
  if (TestingWindowsBuild() || RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace is Linux's, and must be able to trace here";
  }
  const struct {
    const char* name;
    std::function<bool(const fs::path&, Bytes*)> make;  // gives the target's bytes
    const char* image;
    std::string arguments;
    const char* target;
    uint32_t site;
    std::string failure;
    std::string account;
  } kCases[] = {
      {"QV.COM's site", MakeSiteAcrossAJump, "diskette.img", " diskette.img empty", "QV.COM",
       kSiteAcrossAJump,
       "qvpatch: diskette.img: QV.COM: write error: Input/output error: 5 of the 9 bytes at "
       "offset " +
           std::to_string(kSiteAcrossAJump) + " are new\n",
       "qvpatch: run: failed at the Startup Diskette prompt; written in part: QV.COM; targets not "
       "reached: "},
      {"a later member's site", MakeMemberSiteAcrossAJump, "runtime.img",
       " startup.img install.img runtime.img", "QVMEX.OVL", 1019,
       "qvpatch: runtime.img: QVMEX.OVL: VELHUMP: write error: Input/output error: 5 of the 9 "
       "bytes at offset 1019 are new\n",
       "qvpatch: run: failed at the Runtime/Report/Utility Diskette prompt; written: QV.COM, "
       "TESK.COM, VORGA.EXE, DUMEL.EXE, QVMEX.OVL; every target was reached\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ScratchFolder made;
    const fs::path& folder = made.path();
    Bytes target;
    ASSERT_TRUE(c.make(folder, &target));
    // The second piece of the site: the first write of 4 bytes to the
    // image, counted among its own calls, in a clean run.
    auto traced = [&](const fs::path& in, const std::string& options, std::string* shown) {
      return RunTool("cd '" + in.string() +
                         "' && printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace "
                         "-e trace=pwrite64 -e signal=none -P '" +
                         fs::canonical(in / c.image).string() + "' " + options + " '" +
                         QvpatchPath() + "'" + c.arguments + " 2>&1 >/dev/null",
                     shown);
    };
    std::string shown;
    Bytes log;
    {
      ScratchFolder clean;
      for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        fs::copy(entry.path(), clean.path() / entry.path().filename());
      }
      traced(clean.path(), "-o trace", &shown);  // QV.COM's image alone ends at the next prompt
      log = ReadFile(clean.path() / "trace");
    }
    std::istringstream lines(std::string(log.begin(), log.end()));
    std::string line;
    int second = 0;
    for (int writes = 1; second == 0 && std::getline(lines, line); ++writes) {
      if (line.find(", 4, ") != std::string::npos && line.find(") = 4") != std::string::npos) {
        second = writes;
      }
    }
    ASSERT_GT(second, 0) << "no write of the site's second piece";
    EXPECT_EQ(
        traced(folder, "-o /dev/null -e inject=pwrite64:error=EIO:when=" + std::to_string(second),
               &shown),
        1);
    EXPECT_NE(shown.find(c.failure), std::string::npos) << shown;
    EXPECT_NE(shown.find(c.account), std::string::npos) << shown;
    Bytes after;
    ASSERT_TRUE(ReadBack(folder / c.image, c.target, &after));
    for (uint32_t i = 0; i < 9; ++i) {
      EXPECT_EQ(after.at(c.site + i), i < 5 ? kTestReplacement[i] : target[c.site + i])
          << "byte " << i;
    }
  }
}

// A small tmpfs, mounted for the test's length, to be made full.
class SmallTmpfs {
 public:
  explicit SmallTmpfs(const fs::path& at) : at_(at) {
    fs::create_directory(at);
    mounted_ =
        geteuid() == 0 && RunTool("mount -t tmpfs -o size=1m tmpfs '" + at.string() + "'") == 0;
  }
  ~SmallTmpfs() {
    if (mounted_) {
      RunTool("umount '" + at_.string() + "'");
    }
  }
  bool mounted() const { return mounted_; }
  // Punches a hole of one page at offset into file, then fills the tmpfs:
  // true when no page is left.
  bool HoleThenFill(const fs::path& file, uint32_t offset) const {
    return RunTool("fallocate -p -o " + std::to_string(offset) + " -l 4096 '" + file.string() +
                   "' && { dd if=/dev/zero of='" + (at_ / "filler").string() +
                   "' bs=4096 2>/dev/null; ! fallocate -l 4096 '" + (at_ / "probe").string() +
                   "' 2>/dev/null; }") == 0;
  }

 private:
  fs::path at_;
  bool mounted_ = false;
};

// The standard set with a VORGA.EXE of 5000 bytes whose in-place signature
// lies at signatureAt, first.
std::vector<DisketteFile> SetWithVorgaSiteAt(uint32_t signatureAt) {
  DisketteFile vorga{"VORGA.EXE", RandomBytes(5000, 7), {{signatureAt, 5000}}};
  Place(vorga.bytes, signatureAt, kTestInPlaceSignature);
  std::vector<DisketteFile> files = {vorga};
  for (const DisketteFile& file : MakeStandardSet(51)) {
    if (file.name != "VORGA.EXE") {
      files.push_back(file);
    }
  }
  return files;
}

// Runs qvpatch on a full tmpfs whose file (an image, or VORGA.EXE of a
// folder) has a hole from offset page on, just after a signature: the write
// fails before any byte of the site is stored, rather than storing the part
// before the hole.
void ExpectSiteOldOnAFullDisk(const fs::path& folder, const std::vector<std::string>& arguments,
                              const fs::path& holed, uint32_t page, const SmallTmpfs& tmpfs) {
  ASSERT_TRUE(tmpfs.HoleThenFill(holed, page)) << "the tmpfs could not be filled";
  // Read here, as a tool's copy out of an image would find no room.
  Bytes before = ReadFile(holed);
  std::string output, errors;
  EXPECT_EQ(RunQvpatch(folder, arguments, "abc", &output, &errors), 1) << errors;
  EXPECT_NE(errors.find("VORGA.EXE: write error: No space left on device"), std::string::npos)
      << errors;
  Bytes after = ReadFile(holed);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_TRUE(
      std::equal(after.begin() + page - 6, after.begin() + page + 3, before.begin() + page - 6))
      << "VORGA.EXE's site was written in part";
}

TEST(PartialWrites, AFullDiskLeavesTheSiteOfASparseImageOld) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a tmpfs is Linux's";
  }
  ScratchFolder made;
  SmallTmpfs full(made.path() / "full");
  if (!full.mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): skipped";
  }
  // VORGA.EXE first on a new 1.44M diskette, from cluster 2 (image offset
  // 0x4200) on, one after the other: its in-place signature at file offset
  // 3578 ends at image offset 0x5000, where a page begins.
  constexpr uint32_t kPage = 0x5000;
  fs::path image = made.path() / "full" / "diskette.img";
  ASSERT_TRUE(MakeFilledDiskette(made.path() / "diskette.img", DisketteFormatNamed("1_44M"),
                                 SetWithVorgaSiteAt(kPage - 6 - 0x4200)));
  Bytes bytes = ReadFile(made.path() / "diskette.img");
  ASSERT_TRUE(std::equal(kTestInPlaceSignature.begin(), kTestInPlaceSignature.end(),
                         bytes.begin() + kPage - 6))
      << "the signature is not where the fixture needs it";
  ASSERT_EQ(RunTool("cp --sparse=always '" + (made.path() / "diskette.img").string() + "' '" +
                    image.string() + "'"),
            0);
  ExpectSiteOldOnAFullDisk(made.path() / "full", {"diskette.img"}, image, kPage, full);
}

TEST(PartialWrites, AFullDiskLeavesTheSiteOfASparseFileOld) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "a tmpfs is Linux's";
  }
  ScratchFolder made;
  SmallTmpfs full(made.path() / "full");
  if (!full.mounted()) {
    GTEST_SKIP() << "cannot mount a small tmpfs here (needs root): skipped";
  }
  constexpr uint32_t kPage = 4096;
  for (const DisketteFile& file : SetWithVorgaSiteAt(kPage - 6)) {
    WriteFile(made.path() / "full" / file.name, file.bytes);
  }
  ExpectSiteOldOnAFullDisk(made.path() / "full", {}, made.path() / "full" / "VORGA.EXE", kPage,
                           full);
}

}  // namespace
