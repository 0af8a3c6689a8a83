// The sector-image archives old diskettes are kept in (ImageDisk, TeleDisk,
// CopyQM), made by dsktrans of the demo set's raw images: checked, patched
// and written back in their own format by the Linux program, read back to
// raw by dsktrans and compared with the raw images' run; left byte for byte
// by a second run, by --check and by a run cut at each step of putting the
// new file in place; refused at start when their sectors are not a plain
// diskette's. The Windows program refuses them, naming the Linux one.

#include <fcntl.h>
#include <signal.h>
#include <stddef.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <libdsk.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/host_runner.h"
#include "tools/files_and_shell.h"
#include "tools/target_set.h"

namespace fs = std::filesystem;

namespace {

const char* const kDiskettes[] = {"startup", "install", "runtime"};
const char* const kTargets[][3] = {
    {"QV.COM", nullptr, nullptr}, {"TESK.COM", "VORGA.EXE", "DUMEL.EXE"}, {"QVMEX.OVL"}};

struct ArchiveFormat {
  const char* type;       // dsktrans's -otype
  const char* extension;  // the archive's
};

void PrintTo(const ArchiveFormat& format, std::ostream* out) { *out << format.type; }

const ArchiveFormat kFormats[] = {{"imd", "imd"}, {"tele", "td0"}, {"qm", "cqm"}};

int Tool(const fs::path& folder, const std::string& command, std::string* shown = nullptr) {
  std::string ignored;
  return RunTool("cd " + Quoted(folder.string()) + " && " + command,
                 shown != nullptr ? shown : &ignored);
}

// The demo set as make demo makes it: the five targets by make_demo_set,
// on three 1.44M images by mkfs.fat and mcopy, in folder.
bool MakeDemoImages(const fs::path& folder) {
  std::string shown;
  if (Tool(folder, Quoted(QV_MAKE_DEMO_SET) + " set", &shown) != 0) {
    ADD_FAILURE() << shown;
    return false;
  }
  for (size_t d = 0; d < 3; ++d) {
    std::string files;
    for (const char* target : kTargets[d]) {
      files += target != nullptr ? std::string(" ") + target : "";
    }
    std::string image = std::string(kDiskettes[d]) + ".img";
    if (Tool(folder,
             "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.fat -C -F 12 " + image +
                 " 1440 >/dev/null && cd set && mcopy -i ../" + image + files + " ::",
             &shown) != 0) {
      ADD_FAILURE() << shown;
      return false;
    }
  }
  return true;
}

std::string ArchiveName(const char* diskette, const ArchiveFormat& format) {
  return std::string(diskette) + "." + format.extension;
}

std::vector<std::string> ArchiveNames(const ArchiveFormat& format) {
  return {ArchiveName("runtime", format), ArchiveName("startup", format),
          ArchiveName("install", format)};
}

// The raw images made into archives by dsktrans, each with a comment.
bool MakeArchives(const fs::path& folder, const ArchiveFormat& format) {
  for (const char* diskette : kDiskettes) {
    std::string shown;
    if (Tool(folder,
             std::string("dsktrans -otype ") + format.type +
                 " -format ibm1440 -comment 'Quorvane " + diskette + "' " + diskette + ".img " +
                 ArchiveName(diskette, format) + " >/dev/null 2>&1",
             &shown) != 0) {
      ADD_FAILURE() << diskette << ": " << shown;
      return false;
    }
  }
  return true;
}

// An archive read back to a raw image by dsktrans.
Bytes ReadBackRaw(const fs::path& folder, const std::string& archive) {
  fs::remove(folder / "back.img");
  EXPECT_EQ(Tool(folder, "dsktrans -otype raw " + archive + " back.img >/dev/null 2>&1"), 0);
  return ReadFile(folder / "back.img");
}

std::string ReadText(const fs::path& path) {
  Bytes bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// The archive's comment as dskid tells it.
std::string Comment(const fs::path& folder, const std::string& archive) {
  std::string shown;
  Tool(folder, "dskid " + archive + " 2>/dev/null | grep -A1 -i comment", &shown);
  return shown;
}

class ArchivesOnLinux : public ::testing::TestWithParam<ArchiveFormat> {
 protected:
  void SetUp() override {
    if (TestingWindowsBuild()) {
      GTEST_SKIP() << "the Windows program takes no archive";
    }
    ASSERT_TRUE(MakeDemoImages(folder));
    ASSERT_TRUE(MakeArchives(folder, GetParam()));
    for (const std::string& name : ArchiveNames(GetParam())) {
      made[name] = ReadFile(folder / name);
    }
  }
  int Run(const std::vector<std::string>& arguments, const std::string& keys = "abc") {
    return RunQvpatch(folder, arguments, keys, &output, &errors);
  }
  // Each archive as dsktrans made it, byte for byte.
  void ExpectAsMade() {
    for (const auto& archive : made) {
      EXPECT_EQ(ReadFile(folder / archive.first), archive.second) << archive.first;
    }
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::map<std::string, Bytes> made;  // each archive by its name
  std::string output, errors;
};

// What a user does with archives: checked, patched, and the second run and
// --check leave them byte for byte.
TEST_P(ArchivesOnLinux, PatchedInTheirOwnFormatAsTheRawImagesAre) {
  const ArchiveFormat& format = GetParam();
  std::vector<std::string> archives = ArchiveNames(format);
  ASSERT_EQ(Run({"--check", archives[0], archives[1], archives[2]}), 0) << errors;
  EXPECT_EQ(output.substr(output.rfind('\n', output.size() - 2) + 1), "a run would succeed\n");
  ExpectAsMade();

  ASSERT_EQ(Run(archives), 0) << errors;
  std::string archiveAccount = errors;
  EXPECT_NE(archiveAccount.find(ArchiveName("startup", format) + ": QV.COM: patched at offset"),
            std::string::npos)
      << archiveAccount;
  // Written back at its stage's end, in a new file, an archive is still the
  // one its path names at the keys that follow.
  EXPECT_EQ(archiveAccount.find("refused"), std::string::npos) << archiveAccount;
  ASSERT_EQ(Run({"runtime.img", "startup.img", "install.img"}), 0) << errors;
  for (const char* diskette : kDiskettes) {
    SCOPED_TRACE(diskette);
    std::string archive = ArchiveName(diskette, format);
    EXPECT_NE(ReadFile(folder / archive), made[archive]);
    Bytes back = ReadBackRaw(folder, archive);
    Bytes raw = ReadFile(folder / (std::string(diskette) + ".img"));
    ASSERT_EQ(back.size(), raw.size());
    // The same bytes but for the time of the entries' last write.
    EXPECT_TRUE(WithoutStamps(back) == WithoutStamps(raw));
    std::string report;
    EXPECT_TRUE(FsckClean(folder / "back.img", &report)) << report;
    EXPECT_NE(Comment(folder, archive).find(std::string("Quorvane ") + diskette), std::string::npos)
        << Comment(folder, archive);
    EXPECT_FALSE(fs::exists(folder / (archive + ".qvpatch-new")));
  }

  std::vector<Bytes> patched;
  for (const std::string& name : archives) {
    patched.push_back(ReadFile(folder / name));
  }
  EXPECT_EQ(Run(archives), 0) << errors;
  EXPECT_EQ(Run({"--check", archives[0], archives[1], archives[2]}), 0) << errors;
  for (size_t i = 0; i < archives.size(); ++i) {
    EXPECT_EQ(ReadFile(folder / archives[i]), patched[i]) << archives[i] << " rewritten";
  }
}

// The undo file a run over archives keeps puts each back as it was.
// Enabled once --undo holds its diskettes as a run holds them: until then
// it refuses an archive as another volume, and changes nothing.
TEST_P(ArchivesOnLinux, UndoPutsThemBackByteForByte) {
  std::vector<std::string> archives = ArchiveNames(GetParam());
  std::vector<std::string> run = {"--undo-file=run.undo"};
  run.insert(run.end(), archives.begin(), archives.end());
  ASSERT_EQ(Run(run), 0) << errors;
  ASSERT_EQ(Run({"--check", "--undo=run.undo"}), 0) << errors;
  ASSERT_EQ(Run({"--undo=run.undo"}), 0) << errors;
  // The diskettes' sectors byte for byte, each archive's comment kept: an
  // ImageDisk archive written anew carries the time of that writing in its
  // first line, so its bytes match only within the second.
  for (const char* diskette : kDiskettes) {
    std::string archive = ArchiveName(diskette, GetParam());
    SCOPED_TRACE(archive);
    EXPECT_TRUE(ReadBackRaw(folder, archive) ==
                ReadFile(folder / (std::string(diskette) + ".img")));
    std::string now = Comment(folder, archive);
    ASSERT_TRUE(WriteFile(folder / ("made-" + archive), made[archive]));
    EXPECT_EQ(now, Comment(folder, "made-" + archive));
  }
}

// Without HOME, libdsk would ask the password database for the home
// folder, which loads the system's name service libraries into the static
// program: the archive is read without them.
TEST_P(ArchivesOnLinux, NoNameServiceIsLoadedWithoutAHomeFolder) {
  if (RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
  }
  std::string shown;
  EXPECT_EQ(Tool(folder,
                 "env -u HOME ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o "
                 "trace.log -e trace=openat,open " +
                     Quoted(QvpatchPath()) + " --check " + ArchiveName("startup", GetParam()) +
                     " >/dev/null 2>&1; cat trace.log",
                 &shown),
            0)
      << shown;
  EXPECT_EQ(shown.find("nsswitch.conf"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("libnss"), std::string::npos) << shown;
  EXPECT_NE(shown.find(ArchiveName("startup", GetParam())), std::string::npos) << shown;
}

// Another program's lock refuses an archive, as it does a raw image.
TEST_P(ArchivesOnLinux, AnArchiveInUseIsRefusedAtStart) {
  std::vector<std::string> archives = ArchiveNames(GetParam());
  LockHolder holder(folder / archives[1], [](int fd) { return flock(fd, LOCK_EX | LOCK_NB) == 0; });
  ASSERT_TRUE(holder.Holding());
  EXPECT_EQ(Run(archives), 2);
  EXPECT_NE(errors.find(archives[1] + ": in use by another program"), std::string::npos) << errors;
  ExpectAsMade();
}

// The new archive that took the old one's place is held and locked to the
// run's end, as the old one was: another program's lock fails on it.
TEST_P(ArchivesOnLinux, TheNewArchiveIsLockedUntilTheRunEnds) {
  std::vector<std::string> archives = ArchiveNames(GetParam());
  std::string startup = ArchiveName("startup", GetParam());
  std::string script = "$QVPATCH_LAUNCHER \"$QVPATCH\"";
  for (const std::string& archive : archives) {
    script += " " + archive;
  }
  auto tryLock = [&]() {
    int fd = open((folder / startup).c_str(), O_RDWR);
    bool locked = fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) {
      close(fd);
    }
    return locked;
  };
  Session session(folder, false, script.c_str());
  ASSERT_TRUE(session.ReadUntil("Insert Startup Diskette"));
  session.Type("a");
  ASSERT_TRUE(session.ReadUntil("Insert Installation Diskette"));
  EXPECT_NE(ReadFile(folder / startup), made[startup]) << "written back at the stage's end";
  EXPECT_FALSE(tryLock());
  session.Type("bc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 0) << session.Errors();
  EXPECT_TRUE(tryLock());
}

// Standard error as a pipe in folder, kept full: the run's first
// diagnostic waits in its write until Drain, and the test sees it waiting.
class FullErrorPipe {
 public:
  explicit FullErrorPipe(const fs::path& folder) : path_(folder / "errors") {
    mkfifo(path_.c_str(), 0600);
    fd_ = open(path_.c_str(), O_RDWR | O_NONBLOCK);
    fcntl(fd_, F_SETPIPE_SZ, 4096);
    const char filler[512] = {};
    while (fd_ >= 0 && write(fd_, filler, sizeof filler) > 0) {
      filled_ += sizeof filler;
    }
  }
  ~FullErrorPipe() { close(fd_); }
  bool Filled() const { return fd_ >= 0 && filled_ > 0; }
  const fs::path& Path() const { return path_; }
  // Whether process pid waits in a write to its standard error, within a
  // minute.
  static bool WaitsInWrite(pid_t pid) {
    for (int tries = 0; tries < 6000; ++tries) {
      std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
      std::string call;
      std::getline(in, call);
      if (call.rfind(std::to_string(SYS_write) + " 0x2 ", 0) == 0) {
        return true;
      }
      usleep(10000);
    }
    return false;
  }
  // Reads what the pipe holds: the filler first, then the run's own.
  std::string Drain() {
    std::string read;
    char bytes[512];
    for (ssize_t got; (got = ::read(fd_, bytes, sizeof bytes)) > 0;) {
      read.append(bytes, static_cast<size_t>(got));
    }
    size_t filler = std::min(filled_, read.size());
    filled_ -= filler;
    return read.substr(filler);
  }

 private:
  fs::path path_;
  int fd_ = -1;
  size_t filled_ = 0;
};

// An archive changed by a program that takes no lock, after the look at
// the key (the run waits in the write of its first diagnostic meanwhile)
// and before the write back, is not written over.
TEST_P(ArchivesOnLinux, AnArchiveChangedSinceItWasReadIsNotWrittenOver) {
  std::vector<std::string> archives = ArchiveNames(GetParam());
  std::string startup = ArchiveName("startup", GetParam());
  FullErrorPipe errorPipe(folder);
  ASSERT_TRUE(errorPipe.Filled());
  std::string script = "exec $QVPATCH_LAUNCHER \"$QVPATCH\"";
  for (const std::string& archive : archives) {
    script += " " + archive;
  }
  script += " 2>" + errorPipe.Path().filename().string();
  Session session(folder, false, script.c_str());
  ASSERT_TRUE(session.ReadUntil("strike any key to continue..."));
  session.Type("a");
  ASSERT_TRUE(FullErrorPipe::WaitsInWrite(session.Pid()));
  ASSERT_EQ(Tool(folder, "touch -d 2001-01-01 " + startup), 0);
  std::string errors = errorPipe.Drain();
  session.Type("bc");
  session.CloseInput();
  EXPECT_EQ(session.Wait(), 1);
  errors += errorPipe.Drain();
  EXPECT_NE(errors.find(startup + ": QV.COM: patched at offset"), std::string::npos) << errors;
  EXPECT_NE(errors.find(startup + ": not written back: another program changed it since it "
                                  "was read"),
            std::string::npos)
      << errors;
  EXPECT_EQ(ReadFile(folder / startup), made[startup]);
  EXPECT_FALSE(fs::exists(folder / (startup + ".qvpatch-new")));
}

// The Installation archive replaced at its prompt by another Installation
// diskette's archive, of another layout: a root of 16 entries, a filler in
// the clusters the old layout's root took, a backup after the targets.
// Rewritten in place (the same file, as `cp` leaves it), it is read anew
// and patched as the raw image it was made from is; renamed over, or
// rewritten in place by what is no archive, it is refused from there on
// and left byte for byte. None is written with the copy read at start, nor
// said to be patched by it.
TEST_P(ArchivesOnLinux, AnArchiveReplacedAtAPromptIsTakenAsItIsNow) {
  const ArchiveFormat& format = GetParam();
  const std::string install = ArchiveName("install", format);
  const std::string other = std::string("other.") + format.extension;
  ASSERT_TRUE(WriteFile(folder / "FILL.DAT", RandomBytes(13 * 512, 61)));
  ASSERT_TRUE(WriteFile(folder / "BACKUP.DAT", RandomBytes(9000, 62)));
  ASSERT_EQ(Tool(folder,
                 "PATH=\"$PATH:/usr/sbin:/sbin\" mkfs.fat -C -F 12 -r 16 other.img 1440 >/dev/null "
                 "&& mcopy -i other.img FILL.DAT set/TESK.COM set/VORGA.EXE set/DUMEL.EXE "
                 "BACKUP.DAT :: && dsktrans -otype " +
                     std::string(format.type) + " -format ibm1440 other.img " + other +
                     " >/dev/null 2>&1"),
            0);
  // What the raw images' run makes of the new diskette.
  fs::path raw = folder / "raw";
  fs::create_directory(raw);
  for (const char* image : {"startup.img", "other.img", "runtime.img"}) {
    fs::copy_file(folder / image, raw / image);
  }
  ASSERT_EQ(RunQvpatch(raw, {"startup.img", "other.img", "runtime.img"}, "abc", &output, &errors),
            0)
      << errors;
  const Bytes patched = WithoutStamps(ReadFile(raw / "other.img"));

  const struct {
    const char* what;
    const char* from;  // what takes the archive's place
    bool inPlace;
    std::string refusal;  // "" when it is patched
  } rows[] = {
      {"rewritten in place", "other", true, ""},
      {"renamed over", "other", false, "renamed over or deleted since the run opened it"},
      {"rewritten in place by a raw image", "other.img", true,
       "rewritten since the run read it: no longer a sector-image archive"},
  };
  std::string script = "exec $QVPATCH_LAUNCHER \"$QVPATCH\"";
  for (const char* diskette : kDiskettes) {
    script += " " + ArchiveName(diskette, format);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    for (const auto& archive : made) {
      ASSERT_TRUE(WriteFile(folder / archive.first, archive.second));
    }
    const Bytes put = ReadFile(folder / (row.from == std::string("other") ? other : row.from));
    Session session(folder, false, script.c_str());
    ASSERT_TRUE(session.ReadUntil("strike any key to continue..."));
    session.Type("a");
    ASSERT_TRUE(session.ReadUntil("Insert Installation Diskette"));
    ASSERT_TRUE(session.ReadUntil("strike any key to continue..."));
    if (row.inPlace) {
      ASSERT_TRUE(WriteFile(folder / install, put));
    } else {
      ASSERT_TRUE(WriteFile(folder / "fresh", put));
      fs::rename(folder / "fresh", folder / install);
    }
    session.Type("bc");
    session.CloseInput();
    const int status = session.Wait();
    const std::string account = session.Errors();
    EXPECT_EQ(account.find("another program changed it"), std::string::npos) << account;
    if (row.refusal.empty()) {
      EXPECT_EQ(status, 0) << account;
      EXPECT_NE(account.find(install + ": TESK.COM: patched at offset"), std::string::npos)
          << account;
      EXPECT_TRUE(WithoutStamps(ReadBackRaw(folder, install)) == patched)
          << install << " is not the new diskette patched";
    } else {
      EXPECT_EQ(status, 1) << account;
      EXPECT_NE(account.find("qvpatch: " + install + ": " + row.refusal +
                             ": refused from here on, nothing more is written to it\n"),
                std::string::npos)
          << account;
      EXPECT_EQ(account.find(install + ": TESK.COM"), std::string::npos) << account;
      EXPECT_TRUE(EndsWith(account,
                           "; written: QV.COM; targets not reached: TESK.COM, VORGA.EXE, "
                           "DUMEL.EXE, QVMEX.OVL; refused at a prompt: " +
                               install + " (" + row.refusal + ")\n"))
          << account;
      EXPECT_EQ(ReadFile(folder / install), put) << install << " written";
    }
    EXPECT_FALSE(fs::exists(folder / (install + ".qvpatch-new")));
  }
}

// The new archive takes the old one's place in steps: its bytes flushed,
// the rename, the folder flushed. A run failed or killed at each leaves
// the archive as it was or wholly the new one, never part of either; a
// dry run beside it, not cut, tells which step is which and what the new
// archive holds.
TEST_P(ArchivesOnLinux, ARunCutAtEachStepOfTheRenameLeavesTheOldArchiveOrTheNew) {
  if (RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
  }
  std::vector<std::string> archives = ArchiveNames(GetParam());
  std::string startup = ArchiveName("startup", GetParam());
  std::string leftover = startup + ".qvpatch-new";
  std::string run = " " + Quoted(QvpatchPath());
  for (const std::string& archive : archives) {
    run += " " + archive;
  }
  // LeakSanitizer, in a sanitized build, cannot work under strace.
  const std::string kTrace =
      "printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o trace.log "
      "-e trace=fsync,rename,renameat,renameat2 ";
  fs::path dry = folder / "dry";
  fs::create_directory(dry);
  for (const auto& archive : made) {
    fs::copy_file(folder / archive.first, dry / archive.first);
  }
  ASSERT_EQ(Tool(dry, kTrace + run + " 2>/dev/null >/dev/null"), 0);
  std::string trace = ReadText(dry / "trace.log");
  size_t renamed = trace.find("rename");
  ASSERT_NE(renamed, std::string::npos) << trace;
  int fsyncsBefore = 0;
  for (size_t at = trace.find("fsync("); at < renamed; at = trace.find("fsync(", at + 1)) {
    ++fsyncsBefore;
  }
  ASSERT_GE(fsyncsBefore, 1);
  Bytes patched = WithoutStamps(ReadBackRaw(dry, startup));

  const struct {
    const char* step;
    std::string inject;
    bool replaced;  // the new archive in the old one's place
    bool left;      // the new file left beside it
  } kCuts[] = {
      {"the new file's flush fails",
       "-e inject=fsync:error=EIO:when=" + std::to_string(fsyncsBefore), false, false},
      {"the rename fails", "-e inject=rename,renameat,renameat2:error=EIO", false, false},
      {"killed at the rename", "-e inject=rename,renameat,renameat2:signal=SIGKILL", false, true},
      {"killed once renamed",
       "-e inject=fsync:signal=SIGKILL:when=" + std::to_string(fsyncsBefore + 1), true, false},
  };
  for (const auto& cut : kCuts) {
    SCOPED_TRACE(cut.step);
    for (const auto& archive : made) {
      WriteFile(folder / archive.first, archive.second);
    }
    fs::remove(folder / leftover);
    std::string shown;
    EXPECT_NE(Tool(folder, kTrace + cut.inject + run + " >/dev/null", &shown), 0) << shown;
    if (cut.replaced) {
      EXPECT_TRUE(WithoutStamps(ReadBackRaw(folder, startup)) == patched);
    } else {
      EXPECT_EQ(ReadFile(folder / startup), made[startup]);
    }
    ASSERT_EQ(fs::exists(folder / leftover), cut.left) << shown;
    if (cut.left) {
      EXPECT_TRUE(WithoutStamps(ReadBackRaw(folder, leftover)) == patched);
      // The next run will not write over it, and says what it is.
      EXPECT_EQ(Run(archives), 1);
      EXPECT_NE(errors.find(leftover + ": File exists (a run cut short leaves it: remove it)"),
                std::string::npos)
          << errors;
      EXPECT_EQ(ReadFile(folder / startup), made[startup]);
    }
  }
}

// Ctrl-C just after the run patched QV.COM in memory: the run ends by its
// signal once the archive holds what the line it prints says was written,
// wholly the new one.
TEST_P(ArchivesOnLinux, AnInterruptionAfterAWriteLeavesTheArchiveWhollyNew) {
  if (RunTool("strace -o /dev/null true") != 0) {
    GTEST_SKIP() << "strace cannot trace a program here (no ptrace): skipped";
  }
  std::vector<std::string> archives = ArchiveNames(GetParam());
  std::string startup = ArchiveName("startup", GetParam());
  std::string run = " " + Quoted(QvpatchPath());
  for (const std::string& archive : archives) {
    run += " " + archive;
  }
  const std::string kTrace =
      "printf abc | ASAN_OPTIONS=\"$ASAN_OPTIONS:detect_leaks=0\" strace -o trace.log ";
  fs::path dry = folder / "dry";
  fs::create_directory(dry);
  for (const auto& archive : made) {
    fs::copy_file(folder / archive.first, dry / archive.first);
  }
  // The n-th write of the system to a file is the first after the first
  // prompt: the patch of QV.COM, in memory.
  ASSERT_EQ(Tool(dry, kTrace + "-e trace=pwrite64,write" + run + " >/dev/null 2>&1"), 0);
  std::string trace = ReadText(dry / "trace.log");
  size_t prompt = trace.find("strike any key");
  ASSERT_NE(prompt, std::string::npos) << trace;
  int n = 1;
  for (size_t at = trace.find("pwrite64("); at < prompt; at = trace.find("pwrite64(", at + 1)) {
    ++n;
  }
  Bytes patched = WithoutStamps(ReadBackRaw(dry, startup));

  std::string shown;
  EXPECT_EQ(Tool(folder,
                 kTrace + "-e inject=pwrite64:signal=SIGINT:when=" + std::to_string(n) + run +
                     " >/dev/null",
                 &shown),
            128 + SIGINT);
  EXPECT_NE(shown.find("SIGINT: interrupted at the Startup Diskette prompt; written: QV.COM;"),
            std::string::npos)
      << shown;
  EXPECT_TRUE(WithoutStamps(ReadBackRaw(folder, startup)) == patched);
  EXPECT_FALSE(fs::exists(folder / (startup + ".qvpatch-new")));
}

INSTANTIATE_TEST_SUITE_P(Formats, ArchivesOnLinux, ::testing::ValuesIn(kFormats));

void Quiet(const char*) {}
void QuietEnd() {}

// An ImageDisk file of a raw 1.44M image's sectors written by libdsk
// itself, as dsktrans would write it, but with sector `odd` of cylinder 3,
// side 1 never formatted (oddSize 0) or formatted with oddSize bytes, and
// left unwritten.
bool WriteImageDiskWithOddSector(const fs::path& raw, const fs::path& archive, unsigned odd,
                                 size_t oddSize) {
  dsk_reportfunc_set(Quiet, QuietEnd);
  Bytes bytes = ReadFile(raw);
  DSK_GEOMETRY g;
  DSK_PDRIVER driver = nullptr;
  if (dg_stdformat(&g, FMT_1440K, nullptr, nullptr) != DSK_ERR_OK || bytes.size() != 1474560 ||
      dsk_creat(&driver, archive.c_str(), "imd", nullptr) != DSK_ERR_OK) {
    return false;
  }
  bool written = true;
  for (unsigned c = 0; c < g.dg_cylinders; ++c) {
    for (unsigned h = 0; h < g.dg_heads; ++h) {
      std::vector<DSK_FORMAT> sectors;
      for (unsigned s = 1; s <= g.dg_sectors; ++s) {
        bool isOdd = c == 3 && h == 1 && s == odd;
        if (!isOdd || oddSize != 0) {
          sectors.push_back({c, h, s, isOdd ? oddSize : 512});
        }
      }
      DSK_GEOMETRY track = g;
      track.dg_sectors = static_cast<dsk_psect_t>(sectors.size());
      written = written && dsk_pformat(driver, &track, c, h, sectors.data(), 0xF6) == DSK_ERR_OK;
      for (const DSK_FORMAT& sector : sectors) {
        if (sector.fmt_secsize != 512) {
          continue;
        }
        size_t at = ((c * g.dg_heads + h) * g.dg_sectors + sector.fmt_sector - 1) * 512;
        written =
            written && dsk_pwrite(driver, &g, &bytes[at], c, h, sector.fmt_sector) == DSK_ERR_OK;
      }
    }
  }
  return dsk_close(&driver) == DSK_ERR_OK && written;
}

// Marks the data of sector `sector` of an ImageDisk file's first track as
// read with a data error, as ImageDisk records a bad CRC: its record type
// 1 (data) or 2 (data, all one byte) becomes 5 or 6. libdsk writes no such
// sector, so the documented byte is set here in a file dsktrans wrote.
bool MarkBadCrc(const fs::path& archive, unsigned sector) {
  Bytes bytes = ReadFile(archive);
  size_t at = 0;
  while (at < bytes.size() && bytes[at] != 0x1A) {
    ++at;
  }
  // Mode, cylinder, head, sector count, size code, then the sector map.
  size_t count = at + 4 < bytes.size() ? bytes[at + 4] : 0;
  uint8_t head = at + 3 < bytes.size() ? bytes[at + 3] : 0;
  size_t map = at + 6;
  at = map + count + ((head & 0x80) != 0 ? count : 0) + ((head & 0x40) != 0 ? count : 0);
  for (size_t i = 0; i < count && at < bytes.size(); ++i) {
    uint8_t type = bytes[at];
    if (bytes[map + i] == sector && (type == 1 || type == 2)) {
      bytes[at] = static_cast<uint8_t>(type + 4);
      return WriteFile(archive, bytes);
    }
    at += 1 + (type == 0 ? 0 : type % 2 == 1 ? 512 : 1);
  }
  return false;
}

class ArchiveRefusals : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(MakeDemoImages(folder)); }
  void ExpectRefused(const std::string& archive, const std::string& why) {
    Bytes before = ReadFile(folder / archive);
    EXPECT_EQ(RunQvpatch(folder, {archive}, "abc", &output, &errors), 2);
    EXPECT_EQ(output, "");
    EXPECT_EQ(errors, "qvpatch: " + archive + ": " + why + "\n");
    EXPECT_EQ(ReadFile(folder / archive), before);
  }

  ScratchFolder scratch;
  const fs::path& folder = scratch.path();
  std::string output, errors;
};

// What cannot be written back as it was is refused at start, naming what
// the archive holds and why.
TEST_F(ArchiveRefusals, SectorsNotAPlainDiskettesAreRefusedAtStart) {
  if (TestingWindowsBuild()) {
    GTEST_SKIP() << "the Windows program takes no archive";
  }
  const std::string kPlain =
      ": only a plain FAT12 diskette's sectors are written back as they were";
  ASSERT_TRUE(WriteImageDiskWithOddSector(folder / "startup.img", folder / "missing.imd", 7, 0));
  ExpectRefused(
      "missing.imd",
      "an ImageDisk (.IMD) image whose sector 7 of cylinder 3, side 1 is missing" + kPlain);
  ASSERT_TRUE(WriteImageDiskWithOddSector(folder / "startup.img", folder / "large.imd", 5, 1024));
  ExpectRefused("large.imd",
                "an ImageDisk (.IMD) image whose sector 5 of cylinder 3, side 1 holds 1024 bytes, "
                "not 512" +
                    kPlain);

  ASSERT_EQ(Tool(folder, "dsktrans -otype imd -format ibm1440 startup.img crc.imd >/dev/null 2>&1"),
            0);
  ASSERT_TRUE(MarkBadCrc(folder / "crc.imd", 2));
  ExpectRefused(
      "crc.imd",
      "an ImageDisk (.IMD) image whose sector 2 of cylinder 0, side 0 has a bad CRC" + kPlain);

  // Formats read but not written back as they were: by their signatures.
  Bytes startup = ReadFile(folder / "startup.img");
  const struct {
    const char* file;
    std::string header;
    std::string why;
  } kUnwritten[] = {
      // "td": advanced compression, then the rest of a TeleDisk header.
      {"packed.td0", std::string("td\x00\x00\x15\x02\x04\x00\x00\x02\xAA\xAA", 12),
       "a TeleDisk (.TD0) image with advanced compression: only uncompressed TeleDisk images are "
       "written, so a run would make it one: convert it first (dsktrans -otype tele)"},
      {"startup.dsk", std::string("ACT Apricot disk image\x1a\x04", 24) + std::string(104, ' '),
       "an APRIDISK image: read, but not written back as it was: convert it to an ImageDisk "
       "(.IMD) image first (dsktrans -itype apridisk -otype imd)"},
  };
  for (const auto& unwritten : kUnwritten) {
    SCOPED_TRACE(unwritten.file);
    Bytes bytes(unwritten.header.begin(), unwritten.header.end());
    bytes.insert(bytes.end(), startup.begin(), startup.end());
    ASSERT_TRUE(WriteFile(folder / unwritten.file, bytes));
    ExpectRefused(unwritten.file, unwritten.why);
  }
}

// The Windows program has no writer for archives: it refuses each, saying
// which program takes it.
TEST_F(ArchiveRefusals, TheWindowsProgramNamesTheLinuxOne) {
  if (!TestingWindowsBuild()) {
    GTEST_SKIP() << "the Linux program takes archives";
  }
  const std::string kTakes =
      " image: patch it with the Linux program, or convert it to a raw sector image first";
  for (const auto& [format, why] :
       {std::pair<ArchiveFormat, std::string>{kFormats[0], "an ImageDisk (.IMD)"},
        {kFormats[1], "a TeleDisk (.TD0)"},
        {kFormats[2], "a CopyQM"}}) {
    SCOPED_TRACE(format.type);
    std::string archive = ArchiveName("startup", format);
    ASSERT_EQ(Tool(folder, std::string("dsktrans -otype ") + format.type +
                               " -format ibm1440 startup.img " + archive + " >/dev/null 2>&1"),
              0);
    ExpectRefused(archive, why + kTakes);
  }
}

}  // namespace
