#include "platform/host/diskettes/image_hint.h"

#include <stdint.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/host_os.h"

// The lengths of the diskette formats taken: 160K, 180K, 320K, 360K, 720K,
// 1.2M, 1.44M, 1.68M and 2.88M.
static const uint64_t kDisketteBytes[] = {163840,  184320,  327680,  368640, 737280,
                                          1228800, 1474560, 1720320, 2949120};

static bool gHinted = false;

// The names of a folder's diskette images, as many as fit.
struct ImageNames {
  char pool[kHostPathMax];
  size_t used;
  const char* names[64];
  uint32_t count;
  bool cut;  // some did not fit
};

static void KeepDisketteImage(void* context, const char* name, uint64_t size) {
  ImageNames* found = static_cast<ImageNames*>(context);
  bool diskette = false;
  for (uint64_t bytes : kDisketteBytes) {
    diskette = diskette || size == bytes;
  }
  if (!diskette) {
    return;
  }
  size_t length = strlen(name);
  if (found->count == sizeof found->names / sizeof found->names[0] ||
      found->used + length + 1 > sizeof found->pool) {
    found->cut = true;
    return;
  }
  char* kept = found->pool + found->used;
  memcpy(kept, name, length + 1);
  found->used += length + 1;
  // In byte order, as the folder lookup ranks names.
  uint32_t at = found->count++;
  for (; at > 0 && strcmp(found->names[at - 1], kept) > 0; --at) {
    found->names[at] = found->names[at - 1];
  }
  found->names[at] = kept;
}

// Whether every DISKETTE given is a folder: one who names an image knows
// how to name the others.
static bool OnlyFoldersGiven() {
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    HostPathFacts facts;
    const char* why = "";
    if (HostPathFactsOf(DiskettePath(i), &facts, &why) && facts.kind != kHostDirectory) {
      return false;
    }
  }
  return true;
}

void HintAtDisketteImages() {
  if (gHinted || !OnlyFoldersGiven()) {
    return;
  }
  for (int i = 0; i < DriveADisketteCount(); ++i) {
    static ImageNames found;
    found.used = 0;
    found.count = 0;
    found.cut = false;
    HostEachFileInFolder(DiskettePath(i), KeepDisketteImage, &found);
    if (found.count == 0) {
      continue;
    }
    char subject[2 * kHostPathMax];
    subject[0] = 0;
    AppendText(subject, sizeof subject,
               GivenDisketteCount() > 0 ? DiskettePath(i) : "the current directory");
    AppendText(subject, sizeof subject, " holds diskette images (");
    for (uint32_t name = 0; name < found.count; ++name) {
      AppendText(subject, sizeof subject, name == 0 ? "" : ", ");
      AppendText(subject, sizeof subject, found.names[name]);
    }
    AppendText(subject, sizeof subject, found.cut ? ", ...)" : ")");
    Diagnose(subject, "name them on the command line");
    gHinted = true;
  }
}
