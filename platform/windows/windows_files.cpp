// The operating-system calls behind drive A on Windows: files by path
// through the wide calls (paths arrive in UTF-8), transfers at a position, a
// folder's names, a lock on the whole file, the flush, the standard handles,
// and the local time.

#include <windows.h>

#include <stdio.h>
#include <string.h>

#include "platform/host/host_os.h"
#include "platform/windows/system_reason.h"

const char kHostPathSeparator[] = "\\";

// Long enough for any path the wide file calls take.
constexpr int kWidePathChars = 32768;

// path in UTF-8 as the wide calls take it; false, with *why set, when it
// does not convert or does not fit.
static bool Widen(const char* path, WCHAR* wide, int size, const char** why) {
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, path, -1, wide, size) == 0) {
    *why =
        GetLastError() == ERROR_INSUFFICIENT_BUFFER ? "File name too long" : "not a name in UTF-8";
    return false;
  }
  return true;
}

static bool Narrow(const WCHAR* wide, char* path, int size) {
  return WideCharToMultiByte(CP_UTF8, 0, wide, -1, path, size, nullptr, nullptr) != 0;
}

static char gStartDirectory[kHostPathMax] = ".";

void HostRememberStartDirectory() {
  static WCHAR here[kWidePathChars];
  DWORD length = GetCurrentDirectoryW(kWidePathChars, here);
  if (length == 0 || length >= kWidePathChars ||
      !Narrow(here, gStartDirectory, sizeof gStartDirectory)) {
    strcpy(gStartDirectory, ".");
  }
}

const char* HostStartDirectory() { return gStartDirectory; }

// Names as DOS compares them: ASCII letters without regard to case, every
// other byte as itself (as strcasecmp does in the C locale on Linux).
static int CompareWithoutCase(const char* a, const char* b) {
  auto upper = [](char c) { return static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c); };
  for (;; ++a, ++b) {
    int x = upper(*a);
    int y = upper(*b);
    if (x != y || x == 0) {
      return x - y;
    }
  }
}

// The first entry of folder, for FindNextFileW to go on from.
static HANDLE FindFirstInFolder(const char* folder, WIN32_FIND_DATAW* entry) {
  static WCHAR pattern[kWidePathChars];
  const char* why = "";
  size_t length = strlen(folder);
  if (length + 3 > kHostPathMax) {
    return INVALID_HANDLE_VALUE;
  }
  char all[kHostPathMax];
  memcpy(all, folder, length);
  strcpy(all + length,
         length > 0 && (folder[length - 1] == '\\' || folder[length - 1] == '/') ? "*" : "\\*");
  if (!Widen(all, pattern, kWidePathChars, &why)) {
    return INVALID_HANDLE_VALUE;
  }
  return FindFirstFileExW(pattern, FindExInfoBasic, entry, FindExSearchNameMatch, nullptr, 0);
}

bool HostFindInFolder(const char* folder, const char* name, char* found, size_t foundSize) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstInFolder(folder, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return false;
  }
  // Only the long names count; a Windows file system holds one entry per
  // name whatever its case, but other file systems seen through it may not.
  bool any = false;
  do {
    char entryName[MAX_PATH * 3];
    if (Narrow(entry.cFileName, entryName, sizeof entryName) &&
        CompareWithoutCase(entryName, name) == 0 && strlen(entryName) < foundSize &&
        (!any || strcmp(found, entryName) > 0)) {
      strcpy(found, entryName);
      any = true;
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return any;
}

void HostEachFileInFolder(const char* folder,
                          void (*each)(void* context, const char* name, uint64_t size),
                          void* context) {
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstInFolder(folder, &entry);
  if (search == INVALID_HANDLE_VALUE) {
    return;
  }
  const DWORD kNotAFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE;
  do {
    char entryName[MAX_PATH * 3];
    if ((entry.dwFileAttributes & kNotAFile) == 0 &&
        Narrow(entry.cFileName, entryName, sizeof entryName)) {
      each(context, entryName,
           static_cast<uint64_t>(entry.nFileSizeHigh) << 32 | entry.nFileSizeLow);
    }
  } while (FindNextFileW(search, &entry));
  FindClose(search);
}

bool HostFileFacts(HostFile file, HostPathFacts* facts, const char** why) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.os);
  DWORD type = GetFileType(handle);
  BY_HANDLE_FILE_INFORMATION information;
  if (type != FILE_TYPE_DISK) {
    // A device or a pipe: nothing a diskette can hold.
    *facts = {kHostOther, false, 0, 0, 0};
    return true;
  }
  if (!GetFileInformationByHandle(handle, &information)) {
    *why = SystemReason(GetLastError());
    return false;
  }
  DWORD attributes = information.dwFileAttributes;
  facts->kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? kHostDirectory
                : (attributes & FILE_ATTRIBUTE_DEVICE) != 0  ? kHostOther
                                                             : kHostRegular;
  facts->ownerWritable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  facts->size = static_cast<uint64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
  facts->device = information.dwVolumeSerialNumber;
  facts->inode =
      static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
  return true;
}

bool HostPathFactsOf(const char* path, HostPathFacts* facts, const char** why) {
  static WCHAR wide[kWidePathChars];
  facts->kind = kHostMissing;
  if (!Widen(path, wide, kWidePathChars, why)) {
    return false;
  }
  // Opened for its attributes only, which a directory allows too.
  HANDLE handle = CreateFileW(wide, FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = SystemReason(GetLastError());
    return false;
  }
  bool known = HostFileFacts({reinterpret_cast<intptr_t>(handle)}, facts, why);
  CloseHandle(handle);
  return known;
}

// Shared with other programs, as a Linux open is: what keeps them from
// writing an image meanwhile is HostLock, which fails, as flock does, only
// when another program holds a lock.
static bool OpenWith(const char* path, DWORD access, HostFile* file, const char** why) {
  static WCHAR wide[kWidePathChars];
  if (!Widen(path, wide, kWidePathChars, why)) {
    return false;
  }
  HANDLE handle = CreateFileW(wide, access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = SystemReason(GetLastError());
    return false;
  }
  file->os = reinterpret_cast<intptr_t>(handle);
  return true;
}

void HostRemoveFile(const char* path) {
  static WCHAR wide[kWidePathChars];
  const char* why = "";
  if (Widen(path, wide, kWidePathChars, &why)) {
    DeleteFileW(wide);
  }
}

bool HostPathIsLink(const char* path) {
  static WCHAR wide[kWidePathChars];
  const char* why = "";
  if (!Widen(path, wide, kWidePathChars, &why)) {
    return false;
  }
  DWORD attributes = GetFileAttributesW(wide);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool HostOpen(const char* path, HostFile* file, const char** why) {
  return OpenWith(path, GENERIC_READ | GENERIC_WRITE, file, why);
}

bool HostOpenForReading(const char* path, HostFile* file, const char** why) {
  return OpenWith(path, GENERIC_READ, file, why);
}

void HostClose(HostFile file) { CloseHandle(reinterpret_cast<HANDLE>(file.os)); }

static OVERLAPPED At(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

bool HostReadAt(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* moved,
                const char** why) {
  OVERLAPPED at = At(offset);
  DWORD done = 0;
  if (!ReadFile(reinterpret_cast<HANDLE>(file.os), bytes, count, &done, &at)) {
    DWORD error = GetLastError();
    if (error != ERROR_HANDLE_EOF) {  // a read at or past the end moves nothing
      *why = SystemReason(error);
      return false;
    }
    done = 0;
  }
  *moved = done;
  return true;
}

bool HostWriteAt(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                 uint32_t* moved, const char** why) {
  OVERLAPPED at = At(offset);
  DWORD done = 0;
  if (!WriteFile(reinterpret_cast<HANDLE>(file.os), bytes, count, &done, &at)) {
    *why = SystemReason(GetLastError());
    return false;
  }
  *moved = done;
  return true;
}

// An image on Windows is sparse only when made so on purpose; its clusters
// then find their room as they are written.
bool HostReserve(HostFile, uint64_t, uint64_t, const char**) { return true; }

// The whole file and beyond: Windows then refuses every other program's
// write to it, and no other program's lock on any part of it can be held at
// the same time.
static bool LockWith(HostFile file, DWORD kind, const char** why) {
  OVERLAPPED from = At(0);
  if (!LockFileEx(reinterpret_cast<HANDLE>(file.os), kind | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &from)) {
    *why = SystemReason(GetLastError());
    return false;
  }
  return true;
}

bool HostLock(HostFile file, const char** why) {
  return LockWith(file, LOCKFILE_EXCLUSIVE_LOCK, why);
}

bool HostLockShared(HostFile file, const char** why) { return LockWith(file, 0, why); }

// A drive's sectors are read through the handle with nothing kept between
// reads that would outlive a changed diskette.
void HostForgetCached(HostFile file) { (void)file; }

// Windows tells a lock only to the one that asks for it.
bool HostLockHeldElsewhere(HostFile, const char**) { return false; }

bool HostCloseWritten(HostFile file, const char** why) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.os);
  bool ok = FlushFileBuffers(handle) != 0;
  if (!ok) {
    *why = SystemReason(GetLastError());
  }
  if (!CloseHandle(handle) && ok) {
    *why = SystemReason(GetLastError());
    ok = false;
  }
  return ok;
}

// FILETIME counts 100 ns from 1601; a file's time is kept from 1970.
constexpr int64_t kTicksTo1970 = 116444736000000000LL;
constexpr int64_t kTicksPerSecond = 10000000;

bool HostModifiedTime(HostFile file, HostFileTime* time, const char** why) {
  FILETIME written;
  if (!GetFileTime(reinterpret_cast<HANDLE>(file.os), nullptr, nullptr, &written)) {
    *why = SystemReason(GetLastError());
    return false;
  }
  int64_t ticks = static_cast<int64_t>(static_cast<uint64_t>(written.dwHighDateTime) << 32 |
                                       written.dwLowDateTime) -
                  kTicksTo1970;
  int64_t seconds = ticks / kTicksPerSecond;
  int64_t rest = ticks % kTicksPerSecond;
  if (rest < 0) {
    rest += kTicksPerSecond;
    --seconds;
  }
  *time = {seconds, static_cast<uint32_t>(rest * 100)};
  return true;
}

bool HostSetModifiedTime(HostFile file, const HostFileTime& time, const char** why) {
  uint64_t ticks =
      static_cast<uint64_t>(time.seconds * kTicksPerSecond + kTicksTo1970 + time.nanoseconds / 100);
  FILETIME written = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  if (!SetFileTime(reinterpret_cast<HANDLE>(file.os), nullptr, nullptr, &written)) {
    *why = SystemReason(GetLastError());
    return false;
  }
  return true;
}

bool HostCreateNew(const char* path, HostFile* file, const char** why) {
  static WCHAR wide[kWidePathChars];
  if (!Widen(path, wide, kWidePathChars, why)) {
    return false;
  }
  HANDLE handle = CreateFileW(wide, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    *why = SystemReason(GetLastError());
    return false;
  }
  file->os = reinterpret_cast<intptr_t>(handle);
  return true;
}

bool HostFlush(HostFile file, const char** why) {
  if (!FlushFileBuffers(reinterpret_cast<HANDLE>(file.os))) {
    *why = SystemReason(GetLastError());
    return false;
  }
  return true;
}

// Windows sets no limit on a file's size for a process.
uint64_t HostFileSizeLimit() { return UINT64_MAX; }

// A standard handle that is missing is opened on the null device, for the
// system's handle and the C library's stream alike, so that a diagnostic
// always has somewhere harmless to go.
static bool EnsureStandardHandle(DWORD which, FILE* stream, const char* mode) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    handle = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE || !SetStdHandle(which, handle)) {
      return false;
    }
  }
  if (_fileno(stream) >= 0) {
    return true;
  }
  // freopen hands back the stream it was given, which lives as long as the
  // program; nothing is allocated.
  // cppcheck-suppress leakReturnValNotUsed
  return freopen("NUL", mode, stream) == stream;
}

bool HostStartProcess() {
  return EnsureStandardHandle(STD_INPUT_HANDLE, stdin, "rb") &&
         EnsureStandardHandle(STD_OUTPUT_HANDLE, stdout, "wb") &&
         EnsureStandardHandle(STD_ERROR_HANDLE, stderr, "wb");
}

// Windows attaches no raw sector image as a drive of its own (only its
// virtual disk formats, which are no diskette images), so no mounted file
// system can write an image under the program.
void HostKeepLoopDevices(bool) {}

int HostFirstImageAttached(int count, const char* const* paths, const HostPathFacts* facts,
                           char* device, size_t size) {
  (void)count;
  (void)paths;
  (void)facts;
  (void)device;
  (void)size;
  return -1;
}

// A letter, its colon, and a closing slash or backslash at most: the
// drive's root, as the Command Prompt types it, into root.
static bool DriveRoot(const char* path, WCHAR* root) {
  char letter = path[0];
  bool named = ((letter >= 'A' && letter <= 'Z') || (letter >= 'a' && letter <= 'z')) &&
               path[1] == ':' &&
               (path[2] == 0 || ((path[2] == '\\' || path[2] == '/') && path[3] == 0));
  root[0] = static_cast<WCHAR>(letter);
  root[1] = L':';
  root[2] = L'\\';
  root[3] = 0;
  return named;
}

bool HostRemovableDrive(const char* path) {
  WCHAR root[4];
  return DriveRoot(path, root) && GetDriveTypeW(root) == DRIVE_REMOVABLE;
}

bool HostDriveVolume(const char* path, uint32_t* serial, char* label, size_t size) {
  WCHAR root[4];
  WCHAR name[MAX_PATH + 1];
  DWORD number = 0;
  if (!DriveRoot(path, root) || GetDriveTypeW(root) != DRIVE_REMOVABLE ||
      !GetVolumeInformationW(root, name, MAX_PATH + 1, &number, nullptr, nullptr, nullptr, 0)) {
    return false;
  }
  char whole[3 * (MAX_PATH + 1)];
  if (size == 0 || !Narrow(name, whole, sizeof whole)) {
    return false;
  }
  snprintf(label, size, "%s", whole);
  *serial = number;
  return true;
}

bool HostLocalCalendar(HostCalendar* now) {
  SYSTEMTIME local;
  GetLocalTime(&local);
  *now = {local.wYear,
          static_cast<uint8_t>(local.wMonth),
          static_cast<uint8_t>(local.wDay),
          static_cast<uint8_t>(local.wHour),
          static_cast<uint8_t>(local.wMinute),
          static_cast<uint8_t>(local.wSecond)};
  return true;
}
