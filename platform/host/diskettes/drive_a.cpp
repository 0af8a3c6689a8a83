#include "platform/host/diskettes/drive_a.h"

#include <stdio.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/image_hint.h"

// A DISKETTE that is not looked at for this open: it no longer passes the
// start checks.
static void DiagnosePassedOver(const char* diskette, const ImageResult& result) {
  char reason[kHostPathMax];
  ImageReason("passed over: ", result, reason, sizeof reason);
  Diagnose(diskette, reason);
}

// A regular file whose owner may write it; otherwise it counts as read-only,
// as the DOS attribute does, even for root. A check refuses what a run
// refuses: the run would ask for the diskette again.
static const char* FolderFileRefusal(const HostPathFacts& facts) {
  if (facts.kind != kHostRegular) {
    return "not a regular file";
  }
  return facts.ownerWritable ? FileSizeLimitRefusal(facts.size)
                             : "read-only (no owner write permission)";
}

// Why the file opened is not the one checked before, or not openable;
// *size its size when it is.
static const char* OpenedFileRefusal(HostFile file, const HostPathFacts& before, uint64_t* size) {
  HostPathFacts after;
  const char* why = "";
  if (!HostFileFacts(file, &after, &why)) {
    return why;
  }
  *size = after.size;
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
  if (!(DiskettesForReading() ? HostOpenForReading(opened->place, &opened->file, &why)
                              : HostOpen(opened->place, &opened->file, &why))) {
    Diagnose(opened->place, why);
    return false;
  }
  why = OpenedFileRefusal(opened->file, before, &opened->openedSize);
  if (why != nullptr) {
    Diagnose(opened->place, why);
    HostClose(opened->file);
    return false;
  }
  return true;
}

enum ImageLookup { kNotOnImage, kOpenedOnImage, kRefusedOnImage };

// A target that is not in an image's root may be in one of its folders,
// where DOS would not find it either; the diagnostic then says so.
struct NestedTarget {
  const char* image;        // null until one is found
  char path[kHostPathMax];  // inside it, as "SUB\\QV.COM"
};

// Where a target that no DISKETTE held lies in the folders of an image, for
// the diagnostic: the first image that holds it so, in the order given.
// Looked for only once every DISKETTE has missed, as only then is it told.
static void FindNestedTarget(const char* name, NestedTarget* nested) {
  for (int i = 0; i < DriveADisketteCount() && nested->image == nullptr; ++i) {
    HeldDiskette* held = HeldDisketteAt(i);
    if (held != nullptr && held->mount.what == kImageDone &&
        Fat12FindInSubdirectory(held->volume, name, nested->path, sizeof nested->path)) {
      nested->image = held->path;
    }
  }
}

// A held image or device that holds name: its entry and chain checked.
static ImageLookup OpenInImage(int index, HeldDiskette* held, const char* name, DriveFile* opened) {
  if (held->mount.what != kImageDone) {
    DiagnosePassedOver(held->path, held->mount);
    return kNotOnImage;
  }
  opened->file = held->file;
  opened->volume = held->volume;
  opened->disketteIndex = index;
  snprintf(opened->place, sizeof opened->place, "%s", held->path);
  opened->inImage = true;
  ImageResult result = Fat12Open(opened->volume, name, &opened->entry);
  if (result.what == kImageDone) {
    return kOpenedOnImage;
  }
  if (result.what == kImageNoSuchFile) {
    return kNotOnImage;
  }
  char reason[kHostPathMax];
  char before[sizeof opened->name + 2];
  snprintf(before, sizeof before, "%s: ", opened->name);
  ImageReason(before, result, reason, sizeof reason);
  Diagnose(held->path, reason);
  return kRefusedOnImage;
}

bool OpenOnDriveA(const char* name, DriveFile* opened) {
  opened->name[0] = 0;
  opened->found = true;
  AppendUpperCase(opened->name, sizeof opened->name, name);
  char looked[kHostPathMax] = "not on ";
  NestedTarget nested = {nullptr, ""};
  for (int i = 0; i < DriveADisketteCount(); ++i) {
    const char* diskette = DiskettePath(i);
    AppendText(looked, sizeof looked, i == 0 ? "" : ", ");
    AppendText(looked, sizeof looked, diskette);
    HeldDiskette* held = HeldDisketteAt(i);
    if (held != nullptr) {
      ImageLookup lookup = OpenInImage(i, held, name, opened);
      if (lookup != kNotOnImage) {
        return lookup == kOpenedOnImage;
      }
      continue;
    }
    HostPathFacts facts;
    const char* why = "";
    if (!HostPathFactsOf(diskette, &facts, &why)) {
      DiagnosePassedOver(diskette, {kImageFailed, why});
      continue;
    }
    if (facts.kind == kHostDirectory) {
      char found[kHostPathMax];
      if (HostFindInFolder(diskette, name, found, sizeof found)) {
        return OpenInFolder(diskette, found, opened);
      }
    } else {
      // Every image and device is held from the start: this was a folder.
      DiagnosePassedOver(diskette, {kImageRefused, "no longer a directory"});
    }
  }
  FindNestedTarget(name, &nested);
  if (nested.image != nullptr) {
    AppendText(looked, sizeof looked, " (only the root directory is searched; ");
    AppendText(looked, sizeof looked, nested.image);
    AppendText(looked, sizeof looked, " holds it as ");
    AppendText(looked, sizeof looked, nested.path);
    AppendText(looked, sizeof looked, ")");
  }
  Diagnose(opened->name, looked);
  opened->found = false;
  HintAtDisketteImages();
  return false;
}

bool OpenInFolderNamed(const char* folder, const char* name, DriveFile* opened) {
  opened->name[0] = 0;
  AppendUpperCase(opened->name, sizeof opened->name, name);
  char found[kHostPathMax];
  opened->found = HostFindInFolder(folder, name, found, sizeof found);
  if (!opened->found) {
    char reason[64];
    snprintf(reason, sizeof reason, "%s: not in the folder", opened->name);
    Diagnose(folder, reason);
    return false;
  }
  return OpenInFolder(folder, found, opened);
}

bool CloseDriveFile(DriveFile* opened, bool written, const char** why) {
  if (opened->inImage) {
    return true;
  }
  if (!written) {
    HostClose(opened->file);
    return true;
  }
  return HostCloseWritten(opened->file, why);
}
