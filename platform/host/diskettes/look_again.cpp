#include "platform/host/diskettes/look_again.h"

#include <stdio.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/sector_image_archive.h"
#include "platform/host/host_os.h"

namespace {

// Why the image file held as DISKETTE index may no longer be used, into
// reason (size bytes), or false: its path names another file now, or none,
// or a loop device has it as its backing file, where a mounted file system
// may write it under the run. An archive's path must name the archive last
// written back, not the diskette held in memory.
bool ImageRefused(int index, const HeldDiskette& held, char* reason, size_t size) {
  HostPathFacts file = held.facts;
  SectorImageArchiveFacts(index, &file);
  HostPathFacts named;
  const char* why = "";
  if (!HostPathFactsOf(held.path, &named, &why) || named.kind != file.kind ||
      named.device != file.device || named.inode != file.inode) {
    snprintf(reason, size, "renamed over or deleted since the run opened it");
    return true;
  }
  char device[64];
  if (HostImageAttached(held.path, file, device, sizeof device)) {
    snprintf(reason, size, "attached to the loop device %s since the run opened it", device);
    return true;
  }
  return false;
}

// Whether an image file held still holds the volume it was mounted from:
// the same size, boot sector and FAT. A read that fails tells it does not.
bool StillTheVolumeMounted(const HeldDiskette& held) {
  HostPathFacts opened;
  const char* why = "";
  if (!HostFileFacts(held.file, &opened, &why) || opened.size != held.size) {
    return false;
  }
  DisketteVolume now;
  return ReadDisketteVolume(held.volume, &now).what == kImageDone &&
         SameDisketteVolume(now, held.identity);
}

}  // namespace

void LookAgainAtHeldDiskettes(void (*newDiskette)(const char* path)) {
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
    if (held->refusal[0] != 0) {
      continue;
    }
    char reason[sizeof held->refusal];
    if (!held->isDevice && ImageRefused(i, *held, reason, sizeof reason)) {
      char told[sizeof reason + 64];
      snprintf(told, sizeof told, "%s: refused from here on, nothing more is written to it",
               reason);
      Diagnose(held->path, told);
      LetGoOfHeldDiskette(held, reason);
      continue;
    }
    // Another program may have changed the tables the mount keeps.
    Fat12ForgetTables(held->volume);
    bool wasMounted = held->mount.what == kImageDone;
    DisketteVolume before = held->identity;
    if (held->isDevice || !wasMounted || !StillTheVolumeMounted(*held)) {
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
