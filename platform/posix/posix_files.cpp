// The operating-system calls behind drive A on a Linux host: files and block
// devices by path, transfers at a position, room reserved for a write, a
// folder's names, the locks, the flush, the file-size limit, the standard
// descriptors, the loop devices' backing files and the local time.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fs.h>
#include <linux/loop.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "platform/host/host_os.h"

const char kHostPathSeparator[] = "/";

static char gStartDirectory[kHostPathMax] = ".";

void HostRememberStartDirectory() {
  char here[sizeof gStartDirectory];
  if (getcwd(here, sizeof here) != nullptr) {
    memcpy(gStartDirectory, here, sizeof here);
  }
}

const char* HostStartDirectory() { return gStartDirectory; }

// The folder's entries read straight into a buffer of the call's own, as
// every open of a target asks for them: no stream is set up for it.
bool HostFindInFolder(const char* folder, const char* name, char* found, size_t foundSize) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  alignas(struct dirent64) char entries[8192];
  bool any = false;
  ssize_t got;
  while ((got = getdents64(fd, entries, sizeof entries)) > 0) {
    for (ssize_t at = 0; at < got;) {
      const struct dirent64* entry = reinterpret_cast<const struct dirent64*>(entries + at);
      if (strcasecmp(entry->d_name, name) == 0 && strlen(entry->d_name) < foundSize &&
          (!any || strcmp(found, entry->d_name) > 0)) {
        strcpy(found, entry->d_name);
        any = true;
      }
      at += entry->d_reclen;
    }
  }
  close(fd);
  return any;
}

void HostEachFileInFolder(const char* folder,
                          void (*each)(void* context, const char* name, uint64_t size),
                          void* context) {
  DIR* directory = opendir(folder);
  if (directory == nullptr) {
    return;
  }
  while (struct dirent* entry = readdir(directory)) {
    struct stat status;
    if (fstatat(dirfd(directory), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode)) {
      each(context, entry->d_name, static_cast<uint64_t>(status.st_size));
    }
  }
  closedir(directory);
}

static void FactsOf(const struct stat& status, HostPathFacts* facts) {
  facts->kind = S_ISDIR(status.st_mode)   ? kHostDirectory
                : S_ISREG(status.st_mode) ? kHostRegular
                : S_ISBLK(status.st_mode) ? kHostBlockDevice
                                          : kHostOther;
  facts->ownerWritable = S_ISBLK(status.st_mode) || (status.st_mode & S_IWUSR) != 0;
  facts->size = S_ISBLK(status.st_mode) ? 0 : static_cast<uint64_t>(status.st_size);
  facts->device = status.st_dev;
  facts->inode = status.st_ino;
}

bool HostPathFactsOf(const char* path, HostPathFacts* facts, const char** why) {
  struct stat status;
  if (stat(path, &status) != 0) {
    *why = strerror(errno);
    facts->kind = kHostMissing;
    return false;
  }
  FactsOf(status, facts);
  return true;
}

bool HostFileFacts(HostFile file, HostPathFacts* facts, const char** why) {
  int fd = static_cast<int>(file.os);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    *why = strerror(errno);
    return false;
  }
  FactsOf(status, facts);
  if (facts->kind == kHostBlockDevice) {
    uint64_t size = 0;
    int readOnly = 0;
    if (ioctl(fd, BLKGETSIZE64, &size) != 0 || ioctl(fd, BLKROGET, &readOnly) != 0) {
      *why = strerror(errno);
      return false;
    }
    facts->size = size;
    facts->ownerWritable = readOnly == 0;
  }
  return true;
}

// Whether the block device at path is mounted in this process's view of
// the mounts: /proc/self/mountinfo names each mount's device by its
// major:minor.
static bool DeviceMounted(const char* path) {
  struct stat status;
  if (stat(path, &status) != 0 || !S_ISBLK(status.st_mode)) {
    return false;
  }
  FILE* mounts = fopen("/proc/self/mountinfo", "re");
  if (mounts == nullptr) {
    return false;
  }
  char wanted[32];
  snprintf(wanted, sizeof wanted, " %u:%u ", major(status.st_rdev), minor(status.st_rdev));
  char line[4096];
  bool mounted = false;
  while (!mounted && fgets(line, sizeof line, mounts) != nullptr) {
    mounted = strstr(line, wanted) != nullptr;
  }
  fclose(mounts);
  return mounted;
}

// O_EXCL, without O_CREAT, means something only for a block device: the
// open fails while a file system has it mounted anywhere, or another
// program holds it so.
static bool OpenWith(const char* path, int access, HostFile* file, const char** why) {
  // The run's reads leave the file's access time alone where the owner may
  // ask so (O_NOATIME); a file of another owner is opened as it is.
  const int flags = access | O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_EXCL;
  int fd = open(path, flags | O_NOATIME);
  if (fd < 0 && errno == EPERM) {
    fd = open(path, flags);
  }
  if (fd < 0 && errno == EBUSY) {
    *why = DeviceMounted(path) ? "mounted: unmount it first"
                               : "in use: held by another program, or mounted elsewhere: end "
                                 "that program or unmount it first";
    return false;
  }
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  if (fcntl(fd, F_SETFL, 0) != 0) {
    *why = strerror(errno);
    close(fd);
    return false;
  }
  file->os = fd;
  return true;
}

bool HostOpen(const char* path, HostFile* file, const char** why) {
  return OpenWith(path, O_RDWR, file, why);
}

bool HostOpenForReading(const char* path, HostFile* file, const char** why) {
  return OpenWith(path, O_RDONLY, file, why);
}

void HostClose(HostFile file) { close(static_cast<int>(file.os)); }

bool HostReadAt(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* moved,
                const char** why) {
  ssize_t done;
  do {
    done = pread(static_cast<int>(file.os), bytes, count, static_cast<off_t>(offset));
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    *why = strerror(errno);
    return false;
  }
  *moved = static_cast<uint32_t>(done);
  return true;
}

bool HostWriteAt(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                 uint32_t* moved, const char** why) {
  ssize_t done;
  do {
    done = pwrite(static_cast<int>(file.os), bytes, count, static_cast<off_t>(offset));
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    *why = strerror(errno);
    return false;
  }
  *moved = static_cast<uint32_t>(done);
  return true;
}

// A block device has no holes to fill, nor has a file whose blocks hold
// all its length, and a file system that cannot reserve lets the write find
// out.
bool HostReserve(HostFile file, uint64_t offset, uint64_t count, const char** why) {
  int fd = static_cast<int>(file.os);
  struct stat status;
  if (count == 0 || (fstat(fd, &status) == 0 &&
                     (!S_ISREG(status.st_mode) || static_cast<uint64_t>(status.st_blocks) * 512 >=
                                                      static_cast<uint64_t>(status.st_size)))) {
    return true;
  }
  int reserved;
  do {
    reserved =
        fallocate(fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(count));
  } while (reserved != 0 && errno == EINTR);
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    *why = strerror(errno);
    return false;
  }
  return true;
}

// Both kinds, since a program that takes one kind never sees the other:
// flock, and an OFD lock over the whole file, which conflicts with every
// POSIX record lock and OFD lock of another program on any part of it. The
// exclusive kind is a write lock, the shared kind a read lock.
static bool LockWith(HostFile file, bool exclusive, const char** why) {
  int fd = static_cast<int>(file.os);
  int locked;
  do {
    locked = flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *why = strerror(errno);
    return false;
  }
  struct flock whole = {};
  whole.l_type = exclusive ? F_WRLCK : F_RDLCK;
  whole.l_whence = SEEK_SET;  // l_start and l_len 0: the whole file, however long
  do {
    locked = fcntl(fd, F_OFD_SETLK, &whole);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    *why = strerror(errno);
    flock(fd, LOCK_UN);
    return false;
  }
  return true;
}

// The clean pages of the device's own cache go; a loop device's come back
// from its backing file, a drive's from the diskette.
void HostForgetCached(HostFile file) {
  int fd = static_cast<int>(file.os);
  struct stat status;
  if (fstat(fd, &status) == 0 && S_ISBLK(status.st_mode)) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
}

bool HostCloseWritten(HostFile file, const char** why) {
  int fd = static_cast<int>(file.os);
  bool ok = HostFlush(file, why);
  // Linux releases the descriptor even when close fails, so it is never
  // retried; a failure may mean written bytes were lost.
  if (close(fd) != 0 && ok) {
    *why = strerror(errno);
    ok = false;
  }
  return ok;
}

bool HostModifiedTime(HostFile file, HostFileTime* time, const char** why) {
  struct stat status;
  if (fstat(static_cast<int>(file.os), &status) != 0) {
    *why = strerror(errno);
    return false;
  }
  *time = {static_cast<int64_t>(status.st_mtim.tv_sec),
           static_cast<uint32_t>(status.st_mtim.tv_nsec)};
  return true;
}

bool HostSetModifiedTime(HostFile file, const HostFileTime& time, const char** why) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = static_cast<long>(time.nanoseconds);
  if (futimens(static_cast<int>(file.os), times) != 0) {
    *why = strerror(errno);
    return false;
  }
  return true;
}

static bool FsyncRetried(int fd) {
  int flushed;
  do {
    flushed = fsync(fd);
  } while (flushed != 0 && errno == EINTR);
  return flushed == 0;
}

bool HostFlush(HostFile file, const char** why) {
  if (!FsyncRetried(static_cast<int>(file.os))) {
    *why = strerror(errno);
    return false;
  }
  return true;
}

// The folder that holds path, flushed so that the new name it now holds
// survives a crash.
static bool FlushFolderOf(const char* path, const char** why) {
  char folder[kHostPathMax];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (slash == nullptr) {
    strcpy(folder, ".");
  } else if (slash == folder) {
    folder[1] = 0;
  } else {
    *slash = 0;
  }
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  bool flushed = FsyncRetried(fd);
  if (!flushed) {
    *why = strerror(errno);
  }
  close(fd);
  return flushed;
}

bool HostCreateNew(const char* path, HostFile* file, const char** why) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  if (!FlushFolderOf(path, why)) {
    close(fd);
    unlink(path);  // made here, empty: no file is left to trip on
    return false;
  }
  file->os = fd;
  return true;
}

void HostRemoveFile(const char* path) { unlink(path); }

bool HostPathIsLink(const char* path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

bool HostCreateMemoryFile(HostFile* file, const char** why) {
  int fd = memfd_create("qvpatch-diskette", MFD_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return false;
  }
  file->os = fd;
  return true;
}

bool HostReplaceFile(HostFile original, const char* from, const char* to, const char** why) {
  struct stat status;
  if (fstat(static_cast<int>(original.os), &status) != 0 ||
      chmod(from, status.st_mode & 07777) != 0 || rename(from, to) != 0) {
    *why = strerror(errno);
    return false;
  }
  return FlushFolderOf(to, why);
}

// The program never sets its own limit, so it is asked once.
uint64_t HostFileSizeLimit() {
  static bool asked = false;
  static uint64_t limitBytes = UINT64_MAX;
  struct rlimit limit;
  if (!asked && getrlimit(RLIMIT_FSIZE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY) {
    limitBytes = static_cast<uint64_t>(limit.rlim_cur);
  }
  asked = true;
  return limitBytes;
}

bool HostStartProcess() {
  // open gives the lowest free descriptor, so each closed one of 0, 1 and 2
  // is taken in turn.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int null = open("/dev/null", O_RDWR);
      if (null != fd) {
        return false;
      }
    }
  }
  signal(SIGXFSZ, SIG_IGN);
  return true;
}

bool HostLock(HostFile file, const char** why) { return LockWith(file, true, why); }

bool HostLockShared(HostFile file, const char** why) { return LockWith(file, false, why); }

// A record lock or OFD lock of another program the kernel tells by asking;
// a flock only its table of locks tells, each line "N: FLOCK ADVISORY KIND
// PID MAJOR:MINOR:INODE START END", the device's numbers in hex.
bool HostLockHeldElsewhere(HostFile file, const char** why) {
  int fd = static_cast<int>(file.os);
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_GETLK, &whole) == 0 && whole.l_type != F_UNLCK) {
    *why = whole.l_type == F_RDLCK ? "a shared lock" : "an exclusive lock";
    return true;
  }
  struct stat facts;
  FILE* table = fopen("/proc/locks", "re");
  if (fstat(fd, &facts) != 0 || table == nullptr) {
    if (table != nullptr) {
      fclose(table);
    }
    return false;
  }
  char line[256];
  bool held = false;
  while (!held && fgets(line, sizeof line, table) != nullptr) {
    char kind[16];
    char mode[16];
    long pid;
    unsigned major;
    unsigned minor;
    unsigned long long inode;
    held = strstr(line, "->") == nullptr &&
           sscanf(line, "%*d: %15s %*s %15s %ld %x:%x:%llu", kind, mode, &pid, &major, &minor,
                  &inode) == 6 &&
           strcmp(kind, "FLOCK") == 0 && pid != static_cast<long>(getpid()) &&
           major == major(facts.st_dev) && minor == minor(facts.st_dev) && inode == facts.st_ino;
    if (held) {
      *why = strcmp(mode, "READ") == 0 ? "a shared lock" : "an exclusive lock";
    }
  }
  fclose(table);
  return held;
}

// What the loop device's sysfs entry, in the folder of block devices open
// as devices, names as its backing file, into backing; false when nothing is
// attached (there is no such entry).
static bool BackingFileName(int devices, const char* device, char* backing, size_t size) {
  char named[300];
  snprintf(named, sizeof named, "%s/loop/backing_file", device);
  int fd = openat(devices, named, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  ssize_t length = read(fd, backing, size - 1);
  close(fd);
  if (length <= 0) {
    return false;
  }
  backing[length] = 0;
  if (backing[length - 1] == '\n') {
    backing[length - 1] = 0;
  }
  return true;
}

// Of the count images, the first that the loop device, whose backing file
// sysfs names backing, has as its backing file; -1 for none. A name that
// still leads to the image settles it. Only when the name leads elsewhere or
// nowhere (the file attached was renamed or removed, while another link
// still leads to it) is the device itself asked, once, by the device and
// inode that the loop driver reports; where it may not be opened, the
// image's real path is compared with the name.
static int FirstImageBacking(const char* device, const char* backing, int count,
                             const char* const* paths, const HostPathFacts* facts) {
  struct stat status;
  bool named = stat(backing, &status) == 0;
  bool asked = false;
  bool known = false;
  struct loop_info64 info;
  for (int i = 0; i < count; ++i) {
    if (named && status.st_dev == facts[i].device && status.st_ino == facts[i].inode) {
      return i;
    }
    if (!asked) {
      asked = true;
      char node[300];
      snprintf(node, sizeof node, "/dev/%s", device);
      int loop = open(node, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
      if (loop >= 0) {
        known = ioctl(loop, LOOP_GET_STATUS64, &info) == 0;
        close(loop);
      }
    }
    char real[PATH_MAX];
    if (known ? info.lo_device == facts[i].device && info.lo_inode == facts[i].inode
              : realpath(paths[i], real) != nullptr && strcmp(backing, real) == 0) {
      return i;
    }
  }
  return -1;
}

// The name of a line "major minor #blocks name" of the kernel's list of
// block devices: its fourth field after three numbers, at most 31
// characters; null for any other line (the heading, the blank one).
static const char* PartitionName(char* line) {
  char* at = line;
  for (int field = 0; field < 3; ++field) {
    at += strspn(at, " \t");
    size_t digits = strspn(at, "0123456789");
    if (digits == 0 || (at[digits] != ' ' && at[digits] != '\t')) {
      return nullptr;
    }
    at += digits;
  }
  at += strspn(at, " \t");
  size_t length = strcspn(at, " \t");
  if (length == 0 || length > 31) {
    return nullptr;
  }
  at[length] = 0;
  return at;
}

// The loop devices that have a size, by name ("loop3"), into names (most
// of them): the kernel's list of block devices names a loop device only
// when something is attached to it with a size, and one of no size can
// write nothing of an image. One read, where a look at every loop device's
// entry asks once for each. Their count; -1 when the list cannot be read
// whole, or names more.
static int LoopDevicesWithASize(char (*names)[32], int most) {
  static char list[64 * 1024];
  int fd = open("/proc/partitions", O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    return -1;
  }
  size_t used = 0;
  ssize_t got;
  while ((got = read(fd, list + used, sizeof list - 1 - used)) > 0) {
    used += static_cast<size_t>(got);
  }
  close(fd);
  if (got < 0 || used == sizeof list - 1) {
    return -1;
  }
  list[used] = 0;
  int count = 0;
  // "major minor #blocks name", a line for each device.
  for (char* line = list; *line != 0;) {
    char* end = strchr(line, '\n');
    if (end != nullptr) {
      *end = 0;
    }
    const char* name = PartitionName(line);
    if (name != nullptr && strncmp(name, "loop", 4) == 0 && name[4] != 0 &&
        strspn(name + 4, "0123456789") == strlen(name + 4)) {
      if (count == most) {
        return -1;
      }
      snprintf(names[count++], sizeof names[0], "%s", name);
    }
    line = end != nullptr ? end + 1 : line + strlen(line);
  }
  return count;
}

// The loop devices that have a size, as last listed, while they are kept.
static bool gKeepLoops = false;
static bool gLoopsKept = false;
static char gListed[256][32];
static int gListedCount = 0;

void HostKeepLoopDevices(bool keep) {
  gKeepLoops = keep;
  gLoopsKept = false;
}

// Every loop device is a virtual block device: its entry there is looked up
// relative to the folder, not through the links of /sys/block, which is
// looked at only where the other is missing. Sysfs first, which opens no
// device: a loop device with nothing attached has no backing file there,
// and only an attached one is held against the images. Only the loop
// devices that have a size are looked at, or, where the kernel's list of
// them cannot be read, every one there is.
int HostFirstImageAttached(int count, const char* const* paths, const HostPathFacts* facts,
                           char* device, size_t size) {
  if (count <= 0) {
    return -1;
  }
  if (!gLoopsKept) {
    gListedCount = LoopDevicesWithASize(gListed, 256);
    gLoopsKept = gKeepLoops;
  }
  int loops = gListedCount;
  if (loops == 0) {
    return -1;
  }
  DIR* block = opendir("/sys/devices/virtual/block");
  if (block == nullptr && (block = opendir("/sys/block")) == nullptr) {
    return -1;
  }
  int first = -1;
  for (int next = 0;; ++next) {
    const char* name = nullptr;
    if (loops > 0) {
      name = next < loops ? gListed[next] : nullptr;
    } else if (struct dirent* entry = readdir(block)) {
      name = entry->d_name;
    }
    if (name == nullptr) {
      break;
    }
    char backing[kHostPathMax];
    if (strncmp(name, "loop", 4) != 0 ||
        !BackingFileName(dirfd(block), name, backing, sizeof backing)) {
      continue;
    }
    int backs = FirstImageBacking(name, backing, first < 0 ? count : first, paths, facts);
    if (backs >= 0) {
      snprintf(device, size, "/dev/%s", name);
      first = backs;
    }
  }
  closedir(block);
  return first;
}

bool HostRemovableDrive(const char*) { return false; }

bool HostDriveVolume(const char*, uint32_t*, char*, size_t) { return false; }

bool HostLocalCalendar(HostCalendar* now) {
  time_t seconds = time(nullptr);
  struct tm local;
  if (localtime_r(&seconds, &local) == nullptr) {
    return false;
  }
  // Years beyond what the field holds are as far out as it goes.
  int year = local.tm_year + 1900;
  year = year < 0 ? 0 : year > UINT16_MAX ? UINT16_MAX : year;
  *now = {static_cast<uint16_t>(year),         static_cast<uint8_t>(local.tm_mon + 1),
          static_cast<uint8_t>(local.tm_mday), static_cast<uint8_t>(local.tm_hour),
          static_cast<uint8_t>(local.tm_min),  static_cast<uint8_t>(local.tm_sec)};
  return true;
}
