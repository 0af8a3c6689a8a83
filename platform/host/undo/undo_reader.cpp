#include "platform/host/undo/undo_reader.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskette_volume.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/whole_transfers.h"

namespace {

// An undo file holds a few dozen records; one far longer is no undo file.
constexpr uint32_t kMostUndoFileBytes = 2u << 20;
char gText[kMostUndoFileBytes];

constexpr int kMostPaths = 64;
constexpr uint32_t kMostPlaces = 64;
constexpr uint32_t kMostPieces = 8192;

const char* gUndoFile = "";
const char* gPaths[kMostPaths];  // the DISKETTEs held, in order
int gPathCount = 0;
int gIndexOf[kMostPaths];  // each recorded DISKETTE's in gPaths, or -1
UndoFound gFound[kMostPaths];

UndoPlace gPlaces[kMostPlaces];
uint32_t gPlaceCount = 0;
UndoPiece gPieces[kMostPieces];
uint32_t gPieceCount = 0;

// A record that does not pass: "FILE: line N: why; nothing undone".
bool RefuseRecord(const UndoRecord& record, const char* why) {
  static char reason[4 * kHostPathMax];
  snprintf(reason, sizeof reason, "line %u: %s; nothing undone", record.line, why);
  Diagnose(gUndoFile, reason);
  return false;
}

// Reads the whole file at path into gText; false, diagnosed, when it cannot.
bool ReadWholeFile(const char* path, uint32_t* length) {
  HostPathFacts facts;
  HostFile file;
  const char* why = "";
  if (!HostPathFactsOf(path, &facts, &why)) {
    Diagnose(path, why);
    return false;
  }
  if (facts.kind != kHostRegular || facts.size > kMostUndoFileBytes) {
    Diagnose(path, facts.kind != kHostRegular ? "not an undo file: not a regular file"
                                              : "not an undo file: far longer than any run's");
    return false;
  }
  if (!HostOpenForReading(path, &file, &why)) {
    Diagnose(path, why);
    return false;
  }
  // The length of what opened, which may have changed since.
  bool read = HostFileFacts(file, &facts, &why) && facts.size <= kMostUndoFileBytes &&
              ReadWhole(file, 0, reinterpret_cast<uint8_t*>(gText),
                        static_cast<uint32_t>(facts.size), &why);
  HostClose(file);
  if (!read) {
    Diagnose(path,
             facts.size > kMostUndoFileBytes ? "not an undo file: far longer than any run's" : why);
  }
  *length = static_cast<uint32_t>(facts.size);
  return read;
}

// The DISKETTEs an undo holds: those given, or else the paths recorded,
// each once (a drive's path names each diskette it held).
bool HoldDiskettes(const char* const* given, int givenCount) {
  gPathCount = 0;
  for (int i = 0; i < (givenCount > 0 ? givenCount : UndoDisketteCount()) && i < kMostPaths; ++i) {
    const char* path = givenCount > 0 ? given[i] : UndoDisketteAt(static_cast<uint16_t>(i)).path;
    bool again = false;
    for (int j = 0; j < gPathCount && givenCount == 0; ++j) {
      again = again || strcmp(gPaths[j], path) == 0;
    }
    if (!again) {
      gPaths[gPathCount++] = path;
    }
  }
  ForgetHeldDiskettes();
  for (int i = 0; i < gPathCount; ++i) {
    HostPathFacts facts;
    const char* why = "";
    ImageResult held = {kImageDone, ""};
    if (!HostPathFactsOf(gPaths[i], &facts, &why)) {
      held = {kImageFailed, why};
    } else if (facts.kind == kHostRegular || facts.kind == kHostBlockDevice) {
      held = HoldDiskette(i, gPaths[i], facts, nullptr);
    } else if (facts.kind != kHostDirectory) {
      held = {kImageRefused, "neither a directory, a regular file nor a block device"};
    }
    if (held.what != kImageDone) {
      // No DISKETTE for an undo; one the undo file named is told by its line.
      char reason[kHostPathMax];
      char line[48] = "";
      for (uint16_t d = 0; d < UndoDisketteCount() && givenCount == 0 && line[0] == 0; ++d) {
        if (strcmp(UndoDisketteAt(d).path, gPaths[i]) == 0) {
          snprintf(line, sizeof line, " (the undo file's line %u)", UndoDisketteAt(d).firstLine);
        }
      }
      ImageReason("", held, reason, sizeof reason);
      AppendText(reason, sizeof reason, line);
      AppendText(reason, sizeof reason, ": nothing undone");
      Diagnose(gPaths[i], reason);
      return false;
    }
  }
  return true;
}

// Whether folder holds every target the records of the DISKETTE name.
bool FolderHoldsTargets(const char* folder, uint16_t diskette) {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    char found[kHostPathMax];
    if (record.diskette == diskette &&
        !HostFindInFolder(folder, UndoTargetName(record.target), found, sizeof found)) {
      return false;
    }
  }
  return true;
}

// Whether DISKETTE index stands for the recorded one: the same size and
// volume, or a folder holding its targets; a removable drive's letter, for
// a diskette recorded in one, holding its volume too, as the system tells
// it now.
bool Answers(int index, uint16_t diskette) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  const HeldDiskette* held = HeldDisketteAt(index);
  if (recorded.kind == kUndoFolder) {
    HostPathFacts facts;
    const char* why = "";
    const char* path = gPaths[index];
    bool volumeAgrees = !recorded.drive || !recorded.volume.named || !HostRemovableDrive(path) ||
                        SameVolume(RemovableDriveVolume(path), recorded.volume);
    return held == nullptr && HostPathFactsOf(path, &facts, &why) && facts.kind == kHostDirectory &&
           volumeAgrees && FolderHoldsTargets(path, diskette);
  }
  return held != nullptr && held->size == recorded.size &&
         SameVolume(held->volume.name, recorded.volume);
}

void DiagnoseOtherVolume(int index, uint16_t diskette) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  const HeldDiskette* held = HeldDisketteAt(index);
  char reason[2 * kHostPathMax];
  if (held == nullptr || recorded.kind == kUndoFolder) {
    snprintf(reason, sizeof reason,
             "not a %s that holds the files the undo file's line %u names: nothing undone",
             recorded.kind == kUndoFolder ? "folder" : "FAT12 diskette image or device",
             recorded.firstLine);
  } else {
    char found[96];
    char wanted[96];
    DescribeVolume(held->volume.name, found, sizeof found);
    DescribeVolume(recorded.volume, wanted, sizeof wanted);
    snprintf(reason, sizeof reason,
             "holds another volume (%llu bytes, %s) than the undo file's %s (%llu bytes, %s): "
             "nothing undone; name the right one on the command line",
             static_cast<unsigned long long>(held->size), found, recorded.path,
             static_cast<unsigned long long>(recorded.size), wanted);
  }
  Diagnose(gPaths[index], reason);
}

// Whether the image or device index holds, at the place of one of the
// DISKETTE's sites, the bytes the run wrote there: of two of one volume (a
// copy made before the run beside the diskette), the one the run wrote.
bool HoldsRunBytes(int index, uint16_t diskette) {
  HeldDiskette* held = HeldDisketteAt(index);
  static Fat12File file;
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    if (record.diskette != diskette || record.part != kUndoData ||
        Fat12Open(held->volume, UndoTargetName(record.target), &file).what != kImageDone ||
        record.offset + record.count > file.size) {
      continue;
    }
    bool same = true;
    for (uint32_t done = 0; done < record.count && same;) {
      uint64_t offset = 0;
      uint32_t together = 0;
      uint8_t now[kUndoMostSiteBytes];
      const char* why = "";
      same = Fat12Locate(held->volume, file, static_cast<uint32_t>(record.offset + done),
                         record.count - done, &offset, &together) &&
             ReadWhole(held->file, offset, now, together, &why) &&
             memcmp(now, record.newBytes + done, together) == 0;
      done += together;
    }
    if (same) {
      return true;
    }
  }
  return false;
}

// Of two or more of the recorded DISKETTE's volume, the one that holds the
// run's bytes; -1, told, when both or neither do.
int OneOfTwins(const int* candidates, int count, uint16_t diskette) {
  int holding = -1;
  int holders = 0;
  char names[2 * kHostPathMax] = "";
  for (int c = 0; c < count; ++c) {
    AppendText(names, sizeof names, c == 0 ? "" : c + 1 == count ? " and " : ", ");
    AppendText(names, sizeof names, gPaths[candidates[c]]);
    if (HoldsRunBytes(candidates[c], diskette)) {
      holding = candidates[c];
      ++holders;
    }
  }
  if (holders == 1) {
    return holding;
  }
  char reason[3 * kHostPathMax];
  snprintf(reason, sizeof reason,
           "%s hold one volume (the undo file's line %u), and %s the bytes the run wrote: "
           "nothing of them undone",
           names, UndoDisketteAt(diskette).firstLine,
           holders == 0 ? "none holds" : "more than one holds");
  if (DiskettesForReading()) {
    Diagnose(UndoDisketteAt(diskette).path, reason);  // once: not again when held for writing
  }
  gFound[diskette] = kUndoTwins;
  return -1;
}

bool SameRecordedVolume(const UndoDiskette& other, uint16_t diskette) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  return other.kind != kUndoFolder && other.kind == recorded.kind && other.size == recorded.size &&
         !recorded.volume.named && SameVolume(other.volume, recorded.volume);
}

// Each recorded DISKETTE's index (only one of them, when only is one):
// its own path, or the given one that stands for it and no other. One not
// found is left out, told by the undo; false, diagnosed, when an image the
// undo file names holds another volume.
bool MatchDiskettes(int givenCount, int only) {
  // The recorded DISKETTE each held one stands for: one of them alone, or
  // several of one volume without serial number or label (one diskette
  // holding the targets of all three).
  int takenBy[kMostPaths];
  memset(takenBy, 0xFF, sizeof takenBy);  // -1 each
  for (uint16_t d = 0; d < UndoDisketteCount(); ++d) {
    gIndexOf[d] = -1;
    gFound[d] = kUndoNotGiven;
    if (only >= 0 && d != only) {
      gFound[d] = kUndoLeftOut;
      continue;
    }
    int candidates[kMostPaths];
    int count = 0;
    int own = -1;
    for (int i = 0; i < gPathCount; ++i) {
      bool ownPath = strcmp(gPaths[i], UndoDisketteAt(d).path) == 0;
      own = ownPath ? i : own;
      bool free = takenBy[i] < 0 ||
                  SameRecordedVolume(UndoDisketteAt(static_cast<uint16_t>(takenBy[i])), d);
      if (free && (givenCount > 0 || ownPath) && Answers(i, d)) {
        candidates[count++] = i;
      }
    }
    if (count == 0 && givenCount == 0 && !UndoDisketteInDrive(UndoDisketteAt(d))) {
      DiagnoseOtherVolume(own, d);
      return false;
    }
    bool folder = UndoDisketteAt(d).kind == kUndoFolder;
    int index = count == 0             ? -1
                : count == 1 || folder ? candidates[0]
                                       : OneOfTwins(candidates, count, d);
    if (index >= 0) {
      takenBy[index] = d;
      gIndexOf[d] = index;
      gFound[d] = kUndoFound;
    }
  }
  return true;
}

bool AddPiece(uint32_t record, uint32_t place, uint64_t offset, uint32_t count,
              const uint8_t* oldBytes, const uint8_t* newBytes, bool entry) {
  if (gPieceCount == kMostPieces) {
    return RefuseRecord(UndoRecordAt(record), "too many records");
  }
  gPieces[gPieceCount++] = {record, place, offset, count, oldBytes, newBytes, entry};
  return true;
}

// The place of an image or device: one for all its targets; kMostPlaces
// when there is no room for another.
uint32_t ImagePlace(uint16_t diskette) {
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    if (gPlaces[p].diskette == diskette) {
      return p;
    }
  }
  if (gPlaceCount == kMostPlaces) {
    return kMostPlaces;
  }
  HeldDiskette* held = HeldDisketteAt(gIndexOf[diskette]);
  UndoPlace* place = &gPlaces[gPlaceCount];
  *place = {};
  place->diskette = diskette;
  place->held = gIndexOf[diskette];
  place->path = held->path;
  place->file = held->file;
  return gPlaceCount++;
}

// A record on an image: its target opened as a run opens it, the site
// inside the target's bytes, where its clusters now lie, or the entry the
// target's own.
bool CheckOnImage(uint32_t index) {
  const UndoRecord& record = UndoRecordAt(index);
  HeldDiskette* held = HeldDisketteAt(gIndexOf[record.diskette]);
  static Fat12File file;
  char why[3 * kHostPathMax];
  ImageResult opened = Fat12Open(held->volume, UndoTargetName(record.target), &file);
  if (opened.what != kImageDone) {
    char reason[kHostPathMax];
    ImageReason("", opened, reason, sizeof reason);
    snprintf(why, sizeof why, "%s is no file of %s that a run would patch (%s)",
             UndoTargetName(record.target), held->path, reason);
    return RefuseRecord(record, why);
  }
  uint32_t place = ImagePlace(record.diskette);
  if (place == kMostPlaces) {
    return RefuseRecord(record, "names too many files");
  }
  if (record.part == kUndoEntry) {
    if (record.offset != file.entryOffset) {
      snprintf(why, sizeof why, "offset %llu is not %s's own directory entry in %s",
               static_cast<unsigned long long>(record.offset), UndoTargetName(record.target),
               held->path);
      return RefuseRecord(record, why);
    }
    return AddPiece(index, place, record.offset + kFat12AttributeAt, 1, &record.oldAttribute,
                    &record.newAttribute, true) &&
           AddPiece(index, place, record.offset + kFat12StampAt, kFat12StampBytes, record.oldBytes,
                    record.newBytes, true);
  }
  if (record.offset + record.count > file.size) {
    snprintf(why, sizeof why, "its site lies past the end of %s in %s",
             UndoTargetName(record.target), held->path);
    return RefuseRecord(record, why);
  }
  for (uint32_t done = 0; done < record.count;) {
    uint64_t offset = 0;
    uint32_t together = 0;
    if (!Fat12Locate(held->volume, file, static_cast<uint32_t>(record.offset + done),
                     record.count - done, &offset, &together) ||
        !AddPiece(index, place, offset, together, record.oldBytes + done, record.newBytes + done,
                  false)) {
      return false;
    }
    done += together;
  }
  return true;
}

// The place of a folder's file: opened, locked, and its times taken.
bool OpenFolderPlace(UndoPlace* place, const UndoRecord& record) {
  const char* folder = gPaths[gIndexOf[record.diskette]];
  place->held = -1;
  place->folder = true;
  if (!OpenInFolderNamed(folder, UndoTargetName(record.target), &place->drive)) {
    return RefuseRecord(record, "its target is not a file of the folder that a run would patch");
  }
  place->path = place->drive.place;
  place->file = place->drive.file;
  const char* why = "";
  if (HostPathIsLink(place->path)) {
    HostClose(place->file);
    return RefuseRecord(record, "its target is a symbolic link: an undo writes through none");
  }
  if (!(DiskettesForReading() ? HostLockShared(place->file, &why) : HostLock(place->file, &why)) ||
      !HostModifiedTime(place->file, &place->now, &why)) {
    HostClose(place->file);
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "in use by another program (%s): nothing undone", why);
    Diagnose(place->path, reason);
    return false;
  }
  return true;
}

// A record on a folder: the folder's file of its target, once for all its
// records; its times as recorded.
bool CheckInFolder(uint32_t index) {
  const UndoRecord& record = UndoRecordAt(index);
  uint32_t p = 0;
  while (p < gPlaceCount && (gPlaces[p].diskette != record.diskette ||
                             strcmp(gPlaces[p].drive.name, UndoTargetName(record.target)) != 0)) {
    ++p;
  }
  if (p == gPlaceCount) {
    if (gPlaceCount == kMostPlaces) {
      return RefuseRecord(record, "names too many files");
    }
    gPlaces[p] = {};
    gPlaces[p].diskette = record.diskette;
    if (!OpenFolderPlace(&gPlaces[p], record)) {
      return false;
    }
    ++gPlaceCount;
  }
  UndoPlace* place = &gPlaces[p];
  if (!place->hasBefore) {
    place->hasBefore = true;
    place->before = record.oldTime;
  }
  if (record.part == kUndoTime) {
    place->hasLeft = true;
    place->left = record.newTime;
    return true;
  }
  HostPathFacts facts;
  const char* why = "";
  if (!HostFileFacts(place->file, &facts, &why)) {
    return RefuseRecord(record, why);
  }
  place->resized = place->resized || facts.size != record.fileSize;
  return AddPiece(index, p, record.offset, record.count, record.oldBytes, record.newBytes, false);
}

}  // namespace

bool ReadUndoFile(const char* path) {
  uint32_t length = 0;
  if (!ReadWholeFile(path, &length)) {
    return false;
  }
  uint32_t line = 0;
  const char* why = "";
  if (!ReadUndoText(gText, length, &line, &why)) {
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "line %u: %s; nothing undone", line, why);
    Diagnose(path, reason);
    return false;
  }
  return true;
}

bool PrepareUndo(const char* undoFile, const char* const* given, int givenCount, int only) {
  gUndoFile = undoFile;
  gPlaceCount = 0;
  gPieceCount = 0;
  if (!HoldDiskettes(given, givenCount) || !MatchDiskettes(givenCount, only)) {
    return false;
  }
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    uint16_t diskette = UndoRecordAt(i).diskette;
    bool folder = UndoDisketteAt(diskette).kind == kUndoFolder;
    if (gIndexOf[diskette] >= 0 && !(folder ? CheckInFolder(i) : CheckOnImage(i))) {
      return false;
    }
  }
  return true;
}

void ReleaseUndo() {
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    if (gPlaces[p].folder && !gPlaces[p].closed) {
      HostClose(gPlaces[p].file);
    }
  }
  gPlaceCount = 0;
  ReleaseHeldDiskettes();
}

const char* UndoPathOf(uint16_t diskette) {
  return gIndexOf[diskette] >= 0 ? gPaths[gIndexOf[diskette]] : UndoDisketteAt(diskette).path;
}

UndoFound UndoDisketteFound(uint16_t diskette) { return gFound[diskette]; }

int UndoHeldCount() { return gPathCount; }

const char* UndoHeldPath(int index) { return gPaths[index]; }

uint32_t UndoPlaceCount() { return gPlaceCount; }

UndoPlace* UndoPlaceAt(uint32_t index) { return &gPlaces[index]; }

uint32_t UndoPieceCount() { return gPieceCount; }

const UndoPiece& UndoPieceAt(uint32_t index) { return gPieces[index]; }
