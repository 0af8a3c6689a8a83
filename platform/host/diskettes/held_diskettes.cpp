#include "platform/host/diskettes/held_diskettes.h"

#include <stdio.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/sector_image_archive.h"

constexpr int kMostHeld = kMostHeldDiskettes;

// The held DISKETTEs by index; a folder's slot stays empty (path null).
static HeldDiskette gHeld[kMostHeld];
// What each one's volume keeps of its tables, apart, so that the slots
// above lie together.
static Fat12Tables gTables[kMostHeld];
// One past the highest slot ever held: the slots above it were never
// touched, and a run that holds none (a folder's) reads none of them.
static int gHeldSpan = 0;

// "A (why), B (why)" of those let go at a prompt, kept past the run's end
// for the line that says where it stopped.
static char gLetGo[1024];

ImageResult HoldDiskette(int index, const char* path, const HostPathFacts& facts,
                         void (*refusedForWriting)(const char* path, const char* reason)) {
  if (index < 0 || index >= kMostHeld) {
    return {kImageRefused, "more diskette images than one run holds"};
  }
  HeldDiskette* held = &gHeld[index];
  ImageResult result = OpenImageFile(path, facts, &held->file, &held->size);
  if (result.what != kImageDone) {
    return result;
  }
  // A write-protected device opened for a check, which only the open
  // device tells.
  HostPathFacts opened;
  const char* why = "";
  if (DiskettesForReading() && refusedForWriting != nullptr && facts.kind == kHostBlockDevice &&
      HostFileFacts(held->file, &opened, &why) && !opened.ownerWritable) {
    refusedForWriting(path, "read-only (a write-protected diskette)");
  }
  // Locked before any byte of it is read, so that no layout is taken from
  // a state another program is changing.
  static char inUse[160];
  result = LockImage(held->file);
  if (result.what != kImageDone) {
    snprintf(inUse, sizeof inUse, "in use by another program (%s)", result.why);
    HostClose(held->file);
    return {kImageRefused, inUse};
  }
  const char* lock = "";
  if (DiskettesForReading() && refusedForWriting != nullptr &&
      HostLockHeldElsewhere(held->file, &lock)) {
    snprintf(inUse, sizeof inUse, "in use by another program (%s)", lock);
    refusedForWriting(path, inUse);
  }
  result = MountImage(&held->file, held->size, &held->volume);
  if (result.what == kImageNotFat12 || result.what == kImageRefused) {
    // No raw image: an archive's sectors are held in memory, mounted there.
    result = MountSectorImageArchive(index, path, result, &held->file, &held->size, &held->volume);
  }
  if (result.what == kImageDone) {
    Fat12HoldTables(&held->volume, &gTables[index]);
    result = ReadDisketteVolume(held->volume, &held->identity);
    if (result.what != kImageDone) {
      ReleaseSectorImageArchive(index);
    }
  }
  if (result.what != kImageDone) {
    HostClose(held->file);
    return result;
  }
  held->path = path;
  gHeldSpan = index + 1 > gHeldSpan ? index + 1 : gHeldSpan;
  held->isDevice = facts.kind == kHostBlockDevice;
  held->facts = facts;
  held->mount = result;
  held->written = false;
  held->refusal[0] = 0;
  return result;
}

void ForgetHeldDiskettes() {
  for (int i = 0; i < gHeldSpan; ++i) {
    gHeld[i].path = nullptr;
  }
  gLetGo[0] = 0;
}

void ReleaseHeldDiskettes() {
  for (int i = 0; i < gHeldSpan; ++i) {
    HeldDiskette& held = gHeld[i];
    if (held.path != nullptr && held.refusal[0] == 0) {
      HostClose(held.file);
      ReleaseSectorImageArchive(i);
    }
    held.path = nullptr;
  }
}

HeldDiskette* HeldDisketteAt(int index) {
  return index >= 0 && index < gHeldSpan && gHeld[index].path != nullptr ? &gHeld[index] : nullptr;
}

void RemountHeldDiskette(HeldDiskette* held) {
  HostForgetCached(held->file);
  HostPathFacts opened;
  const char* why = "";
  if (!HostFileFacts(held->file, &opened, &why)) {
    held->mount = {kImageFailed, why};
    return;
  }
  held->size = opened.size;
  held->mount = MountImage(&held->file, held->size, &held->volume);
  if (held->mount.what == kImageDone) {
    Fat12HoldTables(&held->volume, &gTables[held - gHeld]);
    held->mount = ReadDisketteVolume(held->volume, &held->identity);
  }
}

void LetGoOfHeldDiskette(HeldDiskette* held, const char* refusal) {
  if (held->refusal[0] != 0) {
    return;
  }
  const char* why = "";
  if (held->written && !HostFlush(held->file, &why)) {
    char reason[160] = "flush error: ";
    AppendText(reason, sizeof reason, why);
    Diagnose(held->path, reason);
  }
  HostClose(held->file);
  ReleaseSectorImageArchive(static_cast<int>(held - gHeld));
  held->written = false;
  snprintf(held->refusal, sizeof held->refusal, "%s", refusal);
  held->mount = {kImageRefused, held->refusal};
  AppendText(gLetGo, sizeof gLetGo, gLetGo[0] == 0 ? "" : ", ");
  AppendText(gLetGo, sizeof gLetGo, held->path);
  AppendText(gLetGo, sizeof gLetGo, " (");
  AppendText(gLetGo, sizeof gLetGo, refusal);
  AppendText(gLetGo, sizeof gLetGo, ")");
}

const char* HeldDiskettesLetGo() { return gLetGo; }

bool FlushHeldDiskettes() {
  bool flushed = true;
  for (int i = 0; i < gHeldSpan; ++i) {
    HeldDiskette& held = gHeld[i];
    if (held.path == nullptr || held.refusal[0] != 0 || !held.written) {
      continue;
    }
    const char* why = "";
    if (!HostFlush(held.file, &why)) {
      char reason[160] = "flush error: ";
      AppendText(reason, sizeof reason, why);
      Diagnose(held.path, reason);
      flushed = false;
    }
    // An archive's diskette reaches the archive only here, written anew.
    ImageResult kept = KeepSectorImageArchive(i);
    if (kept.what != kImageDone) {
      Diagnose(held.path, kept.why);
      flushed = false;
    }
    held.written = false;
  }
  return flushed;
}
