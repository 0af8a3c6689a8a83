#include "platform/host/diskettes/start_checks.h"

#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/image_kinds.h"
#include "platform/host/host_os.h"

// A DISKETTE that passes; one that does not is diagnosed. An image or a
// device passes when it opens as the file its facts describe, locks and
// mounts: it is then held for the run.
static bool CheckDiskette(int index, const char* path,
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
  ImageResult result = HoldDiskette(index, path, facts, refusedForWriting);
  if (result.what != kImageDone) {
    result.why = NamedArchiveRefusal(path, result.why);
    char reason[kHostPathMax];
    ImageReason("", result, reason, sizeof reason);
    Diagnose(path, reason);
    return false;
  }
  return true;
}

bool CheckDiskettesAtStart(void (*refusedForWriting)(const char* path, const char* reason)) {
  ForgetHeldDiskettes();
  bool passed = true;
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    passed = CheckDiskette(i, DiskettePath(i), refusedForWriting) && passed;
  }
  return passed;
}
