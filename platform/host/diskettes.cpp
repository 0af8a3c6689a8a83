#include "platform/host/diskettes.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/diagnostics.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;
static bool gForReading = false;

void SetDiskettesForReading() { gForReading = true; }

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

static int DisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

static const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}

// The host's reason for the last failed transfer of an image, for the
// diagnostic of the service call that failed.
static const char* gImageWhy = "";

const char* LastImageTransferReason() { return gImageWhy; }

// The image as the FAT12 layer sees it: every call moves all its bytes.
static bool ImageReadAt(void* context, uint64_t offset, uint8_t* bytes, uint32_t count) {
  HostFile file = *static_cast<HostFile*>(context);
  while (count > 0) {
    uint32_t moved;
    if (!HostReadAt(file, offset, bytes, count, &moved, &gImageWhy)) {
      return false;
    }
    if (moved == 0) {
      gImageWhy = "the image ends before the volume";
      return false;
    }
    offset += moved;
    bytes += moved;
    count -= moved;
  }
  return true;
}

static bool ImageWriteAt(void* context, uint64_t offset, const uint8_t* bytes, uint32_t count) {
  HostFile file = *static_cast<HostFile*>(context);
  while (count > 0) {
    uint32_t moved;
    if (!HostWriteAt(file, offset, bytes, count, &moved, &gImageWhy)) {
      return false;
    }
    if (moved == 0) {
      gImageWhy = "no room to write";
      return false;
    }
    offset += moved;
    bytes += moved;
    count -= moved;
  }
  return true;
}

static bool ImageReserveAt(void* context, uint64_t offset, uint32_t count) {
  return HostReserve(*static_cast<HostFile*>(context), offset, count, &gImageWhy);
}

// Why a file of size bytes cannot be written in place to its end, or null:
// the process's file-size limit lies before its end.
static const char* FileSizeLimitRefusal(uint64_t size) {
  static char reason[96];
  uint64_t limit = HostFileSizeLimit();
  if (size <= limit) {
    return nullptr;
  }
  snprintf(reason, sizeof reason, "%llu bytes, past the file-size limit (ulimit -f) of %llu bytes",
           static_cast<unsigned long long>(size), static_cast<unsigned long long>(limit));
  return reason;
}

static const char kAttachedReason[] =
    "attached to a loop device: unmount it and detach it (losetup -d) first, "
    "or run qvpatch in its mount point instead";

// Why an image file, or a block device holding a diskette, may not be
// opened, by what its path tells; null when it may. A device's write
// protection and size are told only by the open device.
static const char* ImageRefusal(const char* path, const HostPathFacts& facts) {
  if (facts.kind == kHostBlockDevice) {
    return nullptr;
  }
  if (!facts.ownerWritable) {
    return "no write permission (a write-protected diskette)";
  }
  const char* why = FileSizeLimitRefusal(facts.size);
  if (why == nullptr && HostImageAttached(path, facts)) {
    why = kAttachedReason;
  }
  return why;
}

// Why the image or device opened is not the one checked before, or not
// writable; null when it is fit.
static const char* OpenedImageRefusal(HostFile file, const HostPathFacts& before,
                                      HostPathFacts* opened) {
  const char* why = "";
  if (!HostFileFacts(file, opened, &why)) {
    return why;
  }
  if (opened->kind != before.kind || opened->device != before.device ||
      opened->inode != before.inode) {
    return "changed while it was opened";
  }
  if (!gForReading && !opened->ownerWritable) {
    return "read-only (a write-protected diskette)";
  }
  return nullptr;
}

// The checks an image, or a block device holding a diskette, must pass
// before any file of it is opened, the same at start and at every open. On
// success *file is open and *volume mounted, at the image's or the
// device's own size.
// With inUse given, the image is locked before any byte of it is read, so
// that its layout is not taken from a state another program is changing;
// *inUse then tells a lock held elsewhere from a failed check.
static bool OpenImage(const char* path, const HostPathFacts& facts, HostFile* file,
                      Fat12Volume* volume, const char** why, bool* inUse = nullptr) {
  // Only a run that writes needs the diskette writable and free of ties.
  if (!gForReading && (*why = ImageRefusal(path, facts)) != nullptr) {
    return false;
  }
  if (!(gForReading ? HostOpenForReading(path, file, why) : HostOpen(path, file, why))) {
    return false;
  }
  HostPathFacts opened;
  if ((*why = OpenedImageRefusal(*file, facts, &opened)) != nullptr) {
    HostClose(*file);
    return false;
  }
  if (inUse != nullptr && !(gForReading ? HostLockShared(*file, why) : HostLock(*file, why))) {
    *inUse = true;
    HostClose(*file);
    return false;
  }
  ImageAccess access = {file, ImageReadAt, ImageWriteAt, ImageReserveAt, opened.size};
  if (!Fat12Mount(access, volume, why)) {
    HostClose(*file);
    return false;
  }
  return true;
}

bool CheckDiskettesAtStart() {
  for (int i = 0; i < gDisketteCount; ++i) {
    const char* path = gDiskettes[i];
    HostPathFacts facts;
    const char* why = "";
    if (!HostPathFactsOf(path, &facts, &why)) {
      Diagnose(path, why);
      return false;
    }
    if (facts.kind == kHostDirectory) {
      continue;
    }
    if (facts.kind != kHostRegular && facts.kind != kHostBlockDevice) {
      Diagnose(path, "neither a directory, a regular file nor a block device");
      return false;
    }
    HostFile file;
    Fat12Volume volume;
    if (!OpenImage(path, facts, &file, &volume, &why)) {
      Diagnose(path, why);
      return false;
    }
    HostClose(file);
  }
  return true;
}

// A regular file whose owner may write it; otherwise it counts as read-only,
// as the DOS attribute does, even for root.
static const char* FolderFileRefusal(const HostPathFacts& facts) {
  if (facts.kind != kHostRegular) {
    return "not a regular file";
  }
  if (gForReading) {
    return nullptr;
  }
  return facts.ownerWritable ? FileSizeLimitRefusal(facts.size)
                             : "read-only (no owner write permission)";
}

// Why the file opened is not the one checked before, or not openable.
static const char* OpenedFileRefusal(HostFile file, const HostPathFacts& before) {
  HostPathFacts after;
  const char* why = "";
  if (!HostFileFacts(file, &after, &why)) {
    return why;
  }
  if (after.device != before.device || after.inode != before.inode) {
    return "replaced while it was opened";
  }
  return FolderFileRefusal(after);
}

static bool OpenInFolder(const char* folder, const char* found, DriveFile* opened) {
  opened->inImage = false;
  if (snprintf(opened->place, sizeof opened->place, "%s%s%s", folder, kHostPathSeparator, found) >=
      static_cast<int>(sizeof opened->place)) {
    Diagnose(folder, "path too long");
    return false;
  }
  HostPathFacts before;
  const char* why = "";
  if (!HostPathFactsOf(opened->place, &before, &why)) {
    Diagnose(opened->place, why);
    return false;
  }
  if ((why = FolderFileRefusal(before)) != nullptr) {
    Diagnose(opened->place, why);
    return false;
  }
  if (!(gForReading ? HostOpenForReading(opened->place, &opened->file, &why)
                    : HostOpen(opened->place, &opened->file, &why))) {
    Diagnose(opened->place, why);
    return false;
  }
  why = OpenedFileRefusal(opened->file, before);
  if (why != nullptr) {
    Diagnose(opened->place, why);
    HostClose(opened->file);
    return false;
  }
  return true;
}

// An image that holds name: opened, locked and its entry checked.
enum ImageLookup { kNotOnImage, kOpenedOnImage, kRefusedOnImage };

static ImageLookup OpenInImage(const char* image, const HostPathFacts& facts, const char* name,
                               DriveFile* opened) {
  const char* why = "";
  // Locked before any of it is read, so that no other program writes the
  // image while a file of it is open.
  bool inUse = false;
  if (!OpenImage(image, facts, &opened->file, &opened->volume, &why, &inUse)) {
    char reason[kHostPathMax];
    if (inUse) {
      snprintf(reason, sizeof reason, "%s: in use by another program (%s)", opened->name, why);
      Diagnose(image, reason);
      return kRefusedOnImage;
    }
    snprintf(reason, sizeof reason, "passed over: %s", why);
    Diagnose(image, reason);
    return kNotOnImage;
  }
  snprintf(opened->place, sizeof opened->place, "%s", image);
  opened->inImage = true;
  if (Fat12Open(opened->volume, name, &opened->entry, &why)) {
    return kOpenedOnImage;
  }
  HostClose(opened->file);
  if (why == kFat12NoSuchFile) {
    return kNotOnImage;
  }
  char reason[kHostPathMax];
  snprintf(reason, sizeof reason, "%s: %s", opened->name, why);
  Diagnose(image, reason);
  return kRefusedOnImage;
}

// Appends text to the NUL-terminated text in buffer, cut to its size.
static void Append(char* buffer, size_t size, const char* text) {
  size_t used = strlen(buffer);
  snprintf(buffer + used, size - used, "%s", text);
}

bool OpenOnDriveA(const char* name, DriveFile* opened) {
  size_t length = 0;
  for (; name[length] != 0 && length + 1 < sizeof opened->name; ++length) {
    char c = name[length];
    opened->name[length] = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  }
  opened->name[length] = 0;
  char looked[kHostPathMax] = "not on ";
  for (int i = 0; i < DisketteCount(); ++i) {
    const char* diskette = DiskettePath(i);
    Append(looked, sizeof looked, i == 0 ? "" : ", ");
    Append(looked, sizeof looked, diskette);
    HostPathFacts facts;
    const char* why = "";
    if (!HostPathFactsOf(diskette, &facts, &why)) {
      char passed[kHostPathMax];
      snprintf(passed, sizeof passed, "passed over: %s", why);
      Diagnose(diskette, passed);
      continue;
    }
    if (facts.kind == kHostDirectory) {
      char found[kHostPathMax];
      if (HostFindInFolder(diskette, name, found, sizeof found)) {
        return OpenInFolder(diskette, found, opened);
      }
    } else if (facts.kind == kHostRegular || facts.kind == kHostBlockDevice) {
      ImageLookup lookup = OpenInImage(diskette, facts, name, opened);
      if (lookup != kNotOnImage) {
        return lookup == kOpenedOnImage;
      }
    } else {
      Diagnose(diskette, "passed over: neither a directory, a regular file nor a block device");
    }
  }
  Diagnose(opened->name, looked);
  return false;
}

bool CloseDriveFile(DriveFile* opened, bool written, const char** why) {
  if (!written) {
    HostClose(opened->file);
    return true;
  }
  return HostCloseWritten(opened->file, why);
}
