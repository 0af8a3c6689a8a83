#include "platform/host/diskettes/start_checks.h"

#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/host_os.h"

// An image passes when it opens as the file its facts describe and mounts.
// A write-protected device opened for a check, which only the open device
// tells, goes to refusedForWriting.
static ImageResult CheckImage(const char* path, const HostPathFacts& facts,
                              void (*refusedForWriting)(const char* path, const char* reason)) {
  HostFile file;
  uint64_t size = 0;
  ImageResult result = OpenImageFile(path, facts, &file, &size);
  if (result.what != kImageDone) {
    return result;
  }
  HostPathFacts opened;
  const char* why = "";
  if (refusedForWriting != nullptr && facts.kind == kHostBlockDevice &&
      HostFileFacts(file, &opened, &why) && !opened.ownerWritable) {
    refusedForWriting(path, "read-only (a write-protected diskette)");
  }
  Fat12Volume volume;
  result = MountImage(&file, size, &volume);
  HostClose(file);
  return result;
}

// A DISKETTE that passes; one that does not is diagnosed.
static bool CheckDiskette(const char* path,
                          void (*refusedForWriting)(const char* path, const char* reason)) {
  HostPathFacts facts;
  const char* why = "";
  if (!HostPathFactsOf(path, &facts, &why)) {
    Diagnose(path, why);
    return false;
  }
  if (facts.kind == kHostDirectory) {
    return true;
  }
  if (facts.kind != kHostRegular && facts.kind != kHostBlockDevice) {
    Diagnose(path, "neither a directory, a regular file nor a block device");
    return false;
  }
  const char* writing = refusedForWriting != nullptr && facts.kind == kHostRegular
                            ? ImageWriteRefusal(path, facts)
                            : nullptr;
  if (writing != nullptr) {
    refusedForWriting(path, writing);
  }
  ImageResult result = CheckImage(path, facts, refusedForWriting);
  if (result.what != kImageDone) {
    char reason[kHostPathMax];
    ImageReason("", result, reason, sizeof reason);
    Diagnose(path, reason);
    return false;
  }
  return true;
}

bool CheckDiskettesAtStart(void (*refusedForWriting)(const char* path, const char* reason)) {
  bool passed = true;
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    passed = CheckDiskette(DiskettePath(i), refusedForWriting) && passed;
  }
  return passed;
}
