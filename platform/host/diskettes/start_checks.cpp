#include "platform/host/diskettes/start_checks.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/image_kinds.h"
#include "platform/host/host_os.h"

namespace {

struct NeededFile {
  const char* name;
  uint8_t stage;
};

constexpr int kMostNeeded = 8;
NeededFile gNeeded[kMostNeeded];
int gNeededCount = 0;

// The files given so far, by their facts: one file has one device and
// inode whatever path names it. As many as a run holds.
constexpr int kMostFiles = 64;
HostPathFacts gFiles[kMostFiles];
const char* gFilePaths[kMostFiles];
int gFileCount = 0;

// The DISKETTEs that named a file again: its first naming is held.
bool gNamedAgain[kMostFiles];

// The path that named the file of facts before, or null: a second hold of
// it would meet the run's own lock.
const char* NamedBefore(const HostPathFacts& facts) {
  for (int i = 0; i < gFileCount; ++i) {
    if (gFiles[i].kind == facts.kind && gFiles[i].device == facts.device &&
        gFiles[i].inode == facts.inode) {
      return gFilePaths[i];
    }
  }
  return nullptr;
}

// "named twice", and how it was named first when that was spelt otherwise.
void DiagnoseNamedTwice(const char* path, const char* before) {
  char reason[kHostPathMax + 32] = "named twice";
  if (strcmp(path, before) != 0) {
    snprintf(reason, sizeof reason, "named twice (as %s)", before);
  }
  Diagnose(path, reason);
}

// A DISKETTE that passes; one that does not is diagnosed. An image or a
// device passes when it opens as the file its facts describe, locks and
// mounts: it is then held for the run.
bool CheckDiskette(int index, const char* path,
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
  const char* before = NamedBefore(facts);
  if (before != nullptr) {
    DiagnoseNamedTwice(path, before);
    if (index < kMostFiles) {
      gNamedAgain[index] = true;
    }
    return false;
  }
  if (gFileCount < kMostFiles) {
    gFiles[gFileCount] = facts;
    gFilePaths[gFileCount++] = path;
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

// Whether the file is in the root of an image held; one that cannot be
// read may hold it, and the run tells.
bool OnAnImage(const char* name) {
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    if (HeldDisketteAt(i) == nullptr) {
      continue;  // named again: the first naming is held
    }
    ImageOutcome found = Fat12FindInRoot(HeldDisketteAt(i)->volume, name).what;
    if (found != kImageNoSuchFile) {
      return true;
    }
  }
  return false;
}

// " (only the root directory is searched; IMAGE holds it as SUB\NAME)"
// when a folder of an image holds the file, where no run looks.
void AppendWhereNested(char* reason, size_t size, const char* name) {
  char where[kHostPathMax];
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    HeldDiskette* held = HeldDisketteAt(i);
    if (held != nullptr && Fat12FindInSubdirectory(held->volume, name, where, sizeof where)) {
      AppendText(reason, size, " (only the root directory is searched; ");
      AppendText(reason, size, held->path);
      AppendText(reason, size, " holds it as ");
      AppendText(reason, size, where);
      AppendText(reason, size, ")");
      return;
    }
  }
}

// Over image files alone, held every one (or named again), each file
// needed on one of them: a drive's diskette or a folder's files may change
// at a prompt, an image named on the command line is the diskette it holds.
// A DISKETTE refused otherwise may hold what the others lack.
bool EveryNeededFileOnAnImage() {
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    HeldDiskette* held = HeldDisketteAt(i);
    bool namedAgain = i < kMostFiles && gNamedAgain[i];
    if ((held == nullptr && !namedAgain) || (held != nullptr && held->isDevice)) {
      return true;
    }
  }
  bool all = true;
  for (int n = 0; n < gNeededCount; ++n) {
    if (GivenDisketteCount() == 0 || OnAnImage(gNeeded[n].name)) {
      continue;
    }
    char subject[48] = "";
    AppendUpperCase(subject, sizeof subject, gNeeded[n].name);
    AppendText(subject, sizeof subject, " is on none of the images given");
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "name the %s's image too", StageDisketteName(gNeeded[n].stage));
    AppendWhereNested(reason, sizeof reason, gNeeded[n].name);
    Diagnose(subject, reason);
    all = false;
  }
  return all;
}

}  // namespace

void NeedFileOfStage(const char* name, uint8_t stage) {
  for (int n = 0; n < gNeededCount; ++n) {
    if (gNeeded[n].name == name) {
      return;
    }
  }
  if (gNeededCount < kMostNeeded) {
    gNeeded[gNeededCount++] = {name, stage};
  }
}

bool CheckDiskettesAtStart(void (*refusedForWriting)(const char* path, const char* reason)) {
  ForgetHeldDiskettes();
  gFileCount = 0;
  bool passed = true;
  // One look at the system's loop devices for every image given.
  HostKeepLoopDevices(true);
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    if (i < kMostFiles) {
      gNamedAgain[i] = false;
    }
    passed = CheckDiskette(i, DiskettePath(i), refusedForWriting) && passed;
  }
  HostKeepLoopDevices(false);
  passed = EveryNeededFileOnAnImage() && passed;
  // A run refused at start holds nothing.
  if (!passed) {
    ReleaseHeldDiskettes();
  }
  return passed;
}
