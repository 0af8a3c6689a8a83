// The file services on Windows. Drive A is the directory the program
// started in; the file system matches names without regard to case.

#include <windows.h>

#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/run_record.h"
#include "platform/windows/start_directory.h"

// Long enough for any path the wide file calls take.
constexpr uint32_t kPathChars = 32768;
static WCHAR gStartDirectory[kPathChars] = L".";

void HostRememberStartDirectory() {
  DWORD length = GetCurrentDirectoryW(kPathChars, gStartDirectory);
  if (length == 0 || length >= kPathChars) {
    lstrcpyW(gStartDirectory, L".");
  }
}

uint8_t DosCurrentDrive() { return 0; }

// The open files, by DOS-like handle: 5 on, as the first five are taken on DOS.
constexpr uint16_t kFirstHandle = 5;
constexpr uint16_t kOpenFiles = 15;
static HANDLE gOpen[kOpenFiles];

static HANDLE FileOf(uint16_t handle) {
  if (handle < kFirstHandle || handle >= kFirstHandle + kOpenFiles) {
    return nullptr;
  }
  return gOpen[handle - kFirstHandle];
}

// Joins the start directory and name; false when it does not fit or name
// holds anything other than one plain file name.
static bool TargetPath(const char* name, WCHAR* path) {
  lstrcpyW(path, gStartDirectory);
  uint32_t at = static_cast<uint32_t>(lstrlenW(path));
  if (at > 0 && path[at - 1] != L'\\' && path[at - 1] != L'/') {
    path[at++] = L'\\';
  }
  for (const char* c = name; *c != 0; ++c) {
    if (*c == '\\' || *c == '/' || *c == ':' || at + 1 >= kPathChars) {
      return false;
    }
    path[at++] = static_cast<WCHAR>(static_cast<unsigned char>(*c));
  }
  path[at] = 0;
  return true;
}

// A disk file without the read-only attribute; a directory, a device or a
// read-only file counts as absent, as on DOS.
static bool Openable(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE | FILE_ATTRIBUTE_READONLY)) == 0;
}

bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  if ((path[0] != 'A' && path[0] != 'a') || path[1] != ':' || path[2] == 0) {
    return false;
  }
  static WCHAR full[kPathChars];
  if (!TargetPath(path + 2, full) || !Openable(GetFileAttributesW(full))) {
    return false;
  }
  uint16_t slot = 0;
  while (slot < kOpenFiles && gOpen[slot] != nullptr) {
    ++slot;
  }
  if (slot == kOpenFiles) {
    return false;
  }
  HANDLE file = CreateFileW(full, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return false;
  }
  BY_HANDLE_FILE_INFORMATION opened;
  if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &opened) ||
      !Openable(opened.dwFileAttributes)) {
    CloseHandle(file);
    return false;
  }
  gOpen[slot] = file;
  *handle = static_cast<uint16_t>(kFirstHandle + slot);
  RecordTargetOpened(path);
  return true;
}

bool DosMoveFilePointer(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position) {
  HANDLE file = FileOf(handle);
  LARGE_INTEGER distance;
  DWORD from;
  if (method == kFromStart) {
    distance.QuadPart = offset;
    from = FILE_BEGIN;
  } else if (method == kFromEnd) {
    distance.QuadPart = static_cast<int32_t>(offset);
    from = FILE_END;
  } else {
    return false;
  }
  LARGE_INTEGER reached;
  if (file == nullptr || !SetFilePointerEx(file, distance, &reached, from)) {
    return false;
  }
  *position = static_cast<uint32_t>(reached.QuadPart);
  return true;
}

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  HANDLE file = FileOf(handle);
  DWORD done = 0;
  if (file == nullptr || !ReadFile(file, buffer, count, &done, nullptr)) {
    return false;
  }
  *moved = static_cast<uint16_t>(done);
  return true;
}

bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return DosRead(handle, WorkBufferBytes(), count, moved);
}

bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  HANDLE file = FileOf(handle);
  DWORD done = 0;
  if (file == nullptr || !WriteFile(file, WorkBufferBytes(), count, &done, nullptr)) {
    return false;
  }
  *moved = static_cast<uint16_t>(done);
  return true;
}

bool DosClose(uint16_t handle) {
  HANDLE file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  gOpen[handle - kFirstHandle] = nullptr;
  return CloseHandle(file) != 0;
}
