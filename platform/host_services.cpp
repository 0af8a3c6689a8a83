// The DOS services on a Linux host. Drive A is the directory the program
// started in; file names match without regard to case, as on a diskette.

#include "platform/host_services.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <string>

#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"

static std::string gStartDirectory = ".";

void HostRememberStartDirectory() {
  char* here = getcwd(nullptr, 0);
  if (here != nullptr) {
    gStartDirectory = here;
    free(here);
  }
}

uint8_t DosCurrentDrive() { return 0; }

static void WriteAll(const char* bytes, size_t count) {
  while (count > 0) {
    ssize_t written = write(STDOUT_FILENO, bytes, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;  // a console that cannot be written loses its text, as on DOS
    }
    bytes += written;
    count -= static_cast<size_t>(written);
  }
}

void DosPrintString(const char* text) {
  const char* end = strchr(text, '$');
  WriteAll(text, end != nullptr ? static_cast<size_t>(end - text) : strlen(text));
}

// The terminal's settings while no key is awaited, put back on every way out.
static struct termios gSavedTerminal;
static volatile sig_atomic_t gTerminalIsRaw = 0;

static void RestoreTerminal() {
  if (gTerminalIsRaw) {
    tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
    gTerminalIsRaw = 0;
  }
}

static void EnterKeyMode() {
  struct termios raw = gSavedTerminal;
  // One key, no Enter needed; the program writes the echo itself, and Enter
  // stays a carriage return as on DOS.
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  raw.c_iflag &= static_cast<tcflag_t>(~ICRNL);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (tcsetattr(STDIN_FILENO, TCSANOW, &raw) == 0) {
    gTerminalIsRaw = 1;
  }
}

static void LeaveOnSignal(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
}

static void StopOnSignal(int signalNumber) {
  RestoreTerminal();
  signal(signalNumber, SIG_DFL);
  raise(signalNumber);
  // Continued: wait for the key in key mode again.
  signal(signalNumber, StopOnSignal);
  EnterKeyMode();
}

static void CatchSignals() {
  static bool caught = false;
  if (caught) {
    return;
  }
  caught = true;
  const int leaving[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  for (int signalNumber : leaving) {
    signal(signalNumber, LeaveOnSignal);
  }
  signal(SIGTSTP, StopOnSignal);
}

// At the end of standard input no key can ever come: the run ends here
// rather than prompting without end.
[[noreturn]] static void EndOfKeys() {
  WriteAll("\r\n", 2);
  exit(1);
}

void DosReadKeyWithEcho() {
  bool terminal = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (terminal) {
    CatchSignals();
    EnterKeyMode();
  }
  char key;
  ssize_t got;
  do {
    got = read(STDIN_FILENO, &key, 1);
  } while (got < 0 && errno == EINTR);
  RestoreTerminal();
  if (got != 1) {
    EndOfKeys();
  }
  WriteAll(&key, 1);
}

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

void DosTerminate() {
  RestoreTerminal();
  exit(0);
}
