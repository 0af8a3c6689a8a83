// The file services on a Linux host. Drive A is the directory the program
// started in; file names match without regard to case, as on a diskette.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/run_record.h"
#include "platform/posix/start_directory.h"

static std::string gStartDirectory = ".";

void HostRememberStartDirectory() {
  char* here = getcwd(nullptr, 0);
  if (here != nullptr) {
    gStartDirectory = here;
    free(here);
  }
}

uint8_t DosCurrentDrive() { return 0; }

// The entry of the start directory whose name equals name without regard to
// case. When several do, the lowest in byte order wins, so that an
// all-upper-case name, as DOS writes it, comes first.
static bool FindEntry(const char* name, std::string* found) {
  DIR* directory = opendir(gStartDirectory.c_str());
  if (directory == nullptr) {
    return false;
  }
  bool any = false;
  while (struct dirent* entry = readdir(directory)) {
    if (strcasecmp(entry->d_name, name) == 0 && (!any || *found > entry->d_name)) {
      *found = entry->d_name;
      any = true;
    }
  }
  closedir(directory);
  return any;
}

// A regular file whose owner may write it; otherwise it counts as read-only,
// as the DOS attribute does, even for root.
static bool Openable(const struct stat& status) {
  return S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) != 0;
}

bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  if ((path[0] != 'A' && path[0] != 'a') || path[1] != ':' || path[2] == 0 ||
      strchr(path + 2, '/') != nullptr) {
    return false;
  }
  std::string name;
  if (!FindEntry(path + 2, &name)) {
    return false;
  }
  std::string full = gStartDirectory + "/" + name;
  struct stat before;
  if (stat(full.c_str(), &before) != 0 || !Openable(before)) {
    return false;
  }
  // Non-blocking, so that a FIFO swapped in under the name cannot hang the open.
  int fd = open(full.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return false;
  }
  struct stat opened;
  if (fstat(fd, &opened) != 0 || !Openable(opened) || opened.st_dev != before.st_dev ||
      opened.st_ino != before.st_ino || fcntl(fd, F_SETFL, 0) != 0 || fd > UINT16_MAX) {
    close(fd);
    return false;
  }
  *handle = static_cast<uint16_t>(fd);
  RecordTargetOpened(path);
  return true;
}

bool DosMoveFilePointer(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position) {
  off_t reached;
  if (method == kFromStart) {
    reached = lseek(handle, static_cast<off_t>(offset), SEEK_SET);
  } else if (method == kFromEnd) {
    reached = lseek(handle, static_cast<off_t>(static_cast<int32_t>(offset)), SEEK_END);
  } else {
    return false;
  }
  if (reached < 0) {
    return false;
  }
  *position = static_cast<uint32_t>(reached);
  return true;
}

template <typename Call>
static bool OneRequest(Call call, uint16_t* moved) {
  ssize_t done;
  do {
    done = call();
  } while (done < 0 && errno == EINTR);
  if (done < 0) {
    return false;
  }
  *moved = static_cast<uint16_t>(done);
  return true;
}

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  return OneRequest([&] { return read(handle, buffer, count); }, moved);
}

bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return DosRead(handle, WorkBufferBytes(), count, moved);
}

bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return OneRequest([&] { return write(handle, WorkBufferBytes(), count); }, moved);
}

bool DosClose(uint16_t handle) { return close(handle) == 0; }
