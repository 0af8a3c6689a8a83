#include "platform/host/diskettes/look_again.h"

#include <stdio.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/sector_image_archive.h"
#include "platform/host/host_os.h"

namespace {

// Whether the path of an image held names the file held still, whose facts
// it then gives in *named; a path that names another file now, or none, was
// renamed over or deleted.
bool StillNamesTheFile(const HeldDiskette& held, const HostPathFacts& file, HostPathFacts* named) {
  const char* why = "";
  return HostPathFactsOf(held.path, named, &why) && named->kind == file.kind &&
         named->device == file.device && named->inode == file.inode;
}

// Tells why an image held may no longer be used, and lets it go.
void Refuse(HeldDiskette* held, const char* reason) {
  char told[sizeof held->refusal + 64];
  snprintf(told, sizeof told, "%s: refused from here on, nothing more is written to it", reason);
  Diagnose(held->path, told);
  LetGoOfHeldDiskette(held, reason);
}

// Refuses each image file held whose path names another file now, or none,
// or that a loop device has as its backing file, where a mounted file
// system may write it under the run: the loop devices are looked at once
// for every image. The size of each raw image still held, its file's as
// its path gave it, goes to size[index] (an archive's file is not the
// diskette held: none is given for it).
void RefuseImagesNoLongerHeld(bool* sized, uint64_t* size) {
  int held[kMostHeldDiskettes];
  const char* paths[kMostHeldDiskettes];
  HostPathFacts files[kMostHeldDiskettes];
  int count = 0;
  for (int i = 0; i < GivenDisketteCount() && count < kMostHeldDiskettes; ++i) {
    HeldDiskette* image = HeldDisketteAt(i);
    if (image == nullptr || image->isDevice || image->refusal[0] != 0) {
      continue;
    }
    HostPathFacts file = image->facts;
    bool archive = SectorImageArchiveFacts(i, &file);
    HostPathFacts named;
    if (!StillNamesTheFile(*image, file, &named)) {
      Refuse(image, "renamed over or deleted since the run opened it");
      continue;
    }
    sized[i] = !archive;
    size[i] = named.size;
    held[count] = i;
    paths[count] = image->path;
    files[count++] = file;
  }
  char device[64];
  int from = 0;
  while (from < count) {
    int attached =
        HostFirstImageAttached(count - from, paths + from, files + from, device, sizeof device);
    if (attached < 0) {
      break;
    }
    char reason[sizeof HeldDiskette::refusal];
    snprintf(reason, sizeof reason, "attached to the loop device %s since the run opened it",
             device);
    Refuse(HeldDisketteAt(held[from + attached]), reason);
    from += attached + 1;
  }
}

// An archive rewritten where it is holds sectors its copy in memory does
// not: they are read anew, and what they hold is then looked at as an image
// file's. One that no longer reads as a plain diskette's is refused from
// here on. False when it is.
bool TakeArchiveAsItIsNow(HeldDiskette* held, int index) {
  ImageResult read = ReadSectorImageArchiveAgain(index, &held->file);
  if (read.what != kImageDone) {
    Refuse(held, read.why);
    return false;
  }
  return true;
}

// Whether an image file held still holds the volume it was mounted from:
// the same size (size, when known, else its file's asked now), boot sector
// and FAT. A read that fails tells it does not.
bool StillTheVolumeMounted(const HeldDiskette& held, bool sized, uint64_t size) {
  HostPathFacts opened;
  const char* why = "";
  if (!sized) {
    if (!HostFileFacts(held.file, &opened, &why)) {
      return false;
    }
    size = opened.size;
  }
  if (size != held.size) {
    return false;
  }
  DisketteVolume now;
  return ReadDisketteVolume(held.volume, &now).what == kImageDone &&
         SameDisketteVolume(now, held.identity);
}

}  // namespace

void LookAgainAtHeldDiskettes(void (*newDiskette)(const char* path)) {
  bool sized[kMostHeldDiskettes] = {};
  uint64_t size[kMostHeldDiskettes];
  RefuseImagesNoLongerHeld(sized, size);
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    HeldDiskette* held = HeldDisketteAt(i);
    if (held == nullptr) {
      // A removable drive's letter is a folder, looked up at every open:
      // nothing tells its volumes apart.
      if (newDiskette != nullptr && HostRemovableDrive(DiskettePath(i))) {
        newDiskette(DiskettePath(i));
      }
      continue;
    }
    if (held->refusal[0] != 0 || !TakeArchiveAsItIsNow(held, i)) {
      continue;
    }
    // Another program may have changed the tables the mount keeps: the
    // volume's FAT is read anew here, and kept.
    Fat12ForgetTables(held->volume);
    bool wasMounted = held->mount.what == kImageDone;
    DisketteVolume before = held->identity;
    if (held->isDevice || !wasMounted || !StillTheVolumeMounted(*held, sized[i], size[i])) {
      RemountHeldDiskette(held);
    }
    if (held->mount.what == kImageDone &&
        (!wasMounted || !SameDisketteVolume(before, held->identity)) && newDiskette != nullptr) {
      newDiskette(held->path);
    }
  }
}

bool DriveAmongDiskettes() {
  for (int i = 0; i < GivenDisketteCount(); ++i) {
    HeldDiskette* held = HeldDisketteAt(i);
    if (held != nullptr ? held->isDevice : HostRemovableDrive(DiskettePath(i))) {
      return true;
    }
  }
  return false;
}

void AppendRefusedAtAPrompt(char* line, size_t size) {
  if (HeldDiskettesLetGo()[0] != 0) {
    AppendText(line, size, "; refused at a prompt: ");
    AppendText(line, size, HeldDiskettesLetGo());
  }
}
