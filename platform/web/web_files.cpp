// The page's files: the diskette images the user picked, each held in
// memory under its own name, and nothing else. A run reads and writes them
// in place, as files on a disk that nobody else uses; their bytes are the
// medium, so a flush has nothing to do. The start directory is a folder
// with nothing in it: a run over no image finds no file.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "platform/host/host_os.h"
#include "platform/web/web_images.h"

const char kHostPathSeparator[] = "/";

namespace {

constexpr char kStartDirectory[] = ".";

// The page takes three; a few more cost nothing.
constexpr uint32_t kMostImages = 8;
// A run holds each image open for its length, with a few more opens at
// most beside them.
constexpr uint32_t kMostOpen = 16;

struct HeldImage {
  char name[kHostPathMax];
  uint8_t* bytes;
  uint32_t length;
};

// Locks belong to an open, as flock's do: two opens of one image exclude
// each other as two programs would.
enum OpenLock : uint8_t { kUnlocked, kLockedShared, kLockedExclusive };

struct OpenImage {
  HeldImage* image;  // null: the slot is free
  bool writable;
  OpenLock lock;
};

HeldImage gImages[kMostImages];
uint32_t gImageCount = 0;
OpenImage gOpens[kMostOpen];

const char kNoSuchFile[] = "No such file or directory";
const char kBadFile[] = "Bad file descriptor";

HeldImage* ImageAt(const char* path) {
  for (uint32_t i = 0; i < gImageCount; ++i) {
    if (strcmp(gImages[i].name, path) == 0) {
      return &gImages[i];
    }
  }
  return nullptr;
}

OpenImage* OpenOf(HostFile file) {
  bool valid = file.os >= 0 && file.os < static_cast<intptr_t>(kMostOpen) &&
               gOpens[file.os].image != nullptr;
  return valid ? &gOpens[file.os] : nullptr;
}

void FactsOf(const HeldImage& image, HostPathFacts* facts) {
  facts->kind = kHostRegular;
  facts->ownerWritable = true;
  facts->size = image.length;
  facts->device = 1;
  facts->inode = static_cast<uint64_t>(&image - gImages) + 1;
}

bool OpenImageAt(const char* path, bool writable, HostFile* file, const char** why) {
  HeldImage* image = ImageAt(path);
  if (image == nullptr) {
    *why = kNoSuchFile;
    return false;
  }
  for (uint32_t i = 0; i < kMostOpen; ++i) {
    if (gOpens[i].image == nullptr) {
      gOpens[i] = {image, writable, kUnlocked};
      file->os = static_cast<intptr_t>(i);
      return true;
    }
  }
  *why = "Too many open files";
  return false;
}

// Whether another open of the same image holds a lock that excludes want.
bool LockedElsewhere(const OpenImage& open, OpenLock want) {
  for (const OpenImage& other : gOpens) {
    if (&other == &open || other.image != open.image || other.lock == kUnlocked) {
      continue;
    }
    if (want == kLockedExclusive || other.lock == kLockedExclusive) {
      return true;
    }
  }
  return false;
}

bool TakeLock(HostFile file, OpenLock want, const char** why) {
  OpenImage* open = OpenOf(file);
  if (open == nullptr) {
    *why = kBadFile;
    return false;
  }
  if (LockedElsewhere(*open, want)) {
    *why = "Resource temporarily unavailable";
    return false;
  }
  open->lock = want;
  return true;
}

}  // namespace

uint8_t* WebHoldImage(const char* name, uint32_t length) {
  if (gImageCount == kMostImages || strlen(name) >= kHostPathMax) {
    return nullptr;
  }
  // One byte more than asked, so that an empty image has room too.
  uint8_t* bytes = static_cast<uint8_t*>(malloc(length + 1));
  if (bytes == nullptr) {
    return nullptr;
  }
  HeldImage& image = gImages[gImageCount++];
  strcpy(image.name, name);
  image.bytes = bytes;
  image.length = length;
  return bytes;
}

bool HostFindInFolder(const char*, const char*, char*, size_t) { return false; }

void HostEachFileInFolder(const char*, void (*)(void*, const char*, uint64_t), void*) {}

bool HostPathFactsOf(const char* path, HostPathFacts* facts, const char** why) {
  HeldImage* image = ImageAt(path);
  if (image != nullptr) {
    FactsOf(*image, facts);
    return true;
  }
  if (strcmp(path, kStartDirectory) == 0) {
    *facts = {kHostDirectory, true, 0, 1, 0};
    return true;
  }
  facts->kind = kHostMissing;
  *why = kNoSuchFile;
  return false;
}

bool HostFileFacts(HostFile file, HostPathFacts* facts, const char** why) {
  OpenImage* open = OpenOf(file);
  if (open == nullptr) {
    *why = kBadFile;
    return false;
  }
  FactsOf(*open->image, facts);
  return true;
}

bool HostOpen(const char* path, HostFile* file, const char** why) {
  return OpenImageAt(path, true, file, why);
}

bool HostOpenForReading(const char* path, HostFile* file, const char** why) {
  return OpenImageAt(path, false, file, why);
}

void HostClose(HostFile file) {
  OpenImage* open = OpenOf(file);
  if (open != nullptr) {
    *open = {nullptr, false, kUnlocked};
  }
}

bool HostReadAt(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* moved,
                const char** why) {
  OpenImage* open = OpenOf(file);
  if (open == nullptr) {
    *why = kBadFile;
    return false;
  }
  uint32_t length = open->image->length;
  uint64_t left = offset < length ? length - offset : 0;
  *moved = left < count ? static_cast<uint32_t>(left) : count;
  if (*moved > 0) {
    memcpy(bytes, open->image->bytes + offset, *moved);
  }
  return true;
}

// An image is held at the length it came with: a write past it fails, as
// on a full disk, and none of the run's ever goes there.
bool HostWriteAt(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                 uint32_t* moved, const char** why) {
  OpenImage* open = OpenOf(file);
  if (open == nullptr || !open->writable) {
    *why = kBadFile;
    return false;
  }
  uint32_t length = open->image->length;
  if (offset > length || count > length - offset) {
    *why = "No space left on device";
    return false;
  }
  memcpy(open->image->bytes + offset, bytes, count);
  *moved = count;
  return true;
}

bool HostReserve(HostFile file, uint64_t offset, uint64_t count, const char** why) {
  OpenImage* open = OpenOf(file);
  if (open == nullptr) {
    *why = kBadFile;
    return false;
  }
  uint32_t length = open->image->length;
  if (offset > length || count > length - offset) {
    *why = "No space left on device";
    return false;
  }
  return true;
}

bool HostLock(HostFile file, const char** why) { return TakeLock(file, kLockedExclusive, why); }

bool HostLockShared(HostFile file, const char** why) { return TakeLock(file, kLockedShared, why); }

// No other program runs in the page: only another open of the same image
// can hold a lock, and any lock there makes HostLock fail.
bool HostLockHeldElsewhere(HostFile file, const char** why) {
  const OpenImage* open = OpenOf(file);
  if (open == nullptr) {
    return false;
  }
  for (const OpenImage& other : gOpens) {
    if (&other == open || other.image != open->image || other.lock == kUnlocked) {
      continue;
    }
    *why = other.lock == kLockedShared ? "a shared lock" : "an exclusive lock";
    return true;
  }
  return false;
}

// Memory is the medium: the bytes are there once written.
// Memory is the medium: a flush has nothing to do but find the file open.
bool HostFlush(HostFile file, const char** why) {
  if (OpenOf(file) == nullptr) {
    *why = kBadFile;
    return false;
  }
  return true;
}

// Nothing is kept of an image apart from the image itself.
void HostForgetCached(HostFile file) { (void)file; }

bool HostCloseWritten(HostFile file, const char** why) {
  if (OpenOf(file) == nullptr) {
    *why = kBadFile;
    return false;
  }
  HostClose(file);
  return true;
}

// The page keeps no undo file and no folder's file: there is nothing to
// stamp, and no new file to make.
bool HostModifiedTime(HostFile, HostFileTime*, const char** why) {
  *why = "no time of its own in the page";
  return false;
}

bool HostSetModifiedTime(HostFile, const HostFileTime&, const char** why) {
  *why = "no time of its own in the page";
  return false;
}

bool HostCreateNew(const char*, HostFile*, const char** why) {
  *why = "Read-only file system";
  return false;
}

void HostRemoveFile(const char*) {}

bool HostPathIsLink(const char*) { return false; }

uint64_t HostFileSizeLimit() { return UINT64_MAX; }

void HostKeepLoopDevices(bool) {}

int HostFirstImageAttached(int, const char* const*, const HostPathFacts*, char*, size_t) {
  return -1;
}

bool HostRemovableDrive(const char*) { return false; }

bool HostDriveVolume(const char*, uint32_t*, char*, size_t) { return false; }

void HostRememberStartDirectory() {}

const char* HostStartDirectory() { return kStartDirectory; }
