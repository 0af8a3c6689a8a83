#include "platform/host/undo/undo_writer.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_volume.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/undo/undo_format.h"
#include "platform/host/whole_transfers.h"

namespace {

constexpr uint16_t kMostKnown = 16;

// A folder's file written: its time before the run's first write of it.
struct KnownFile {
  char place[kHostPathMax];
  HostFileTime before;
};

struct Writer {
  bool open;
  HostFile file;
  uint64_t written;
  UndoDiskette diskettes[kMostKnown];
  uint16_t disketteCount;
  KnownFile files[kMostKnown];
  uint16_t fileCount;
  char line[4 * kHostPathMax + 512];
};

Writer gWriter;

bool WriteAll(const char* text, size_t count, const char** why) {
  if (!WriteWhole(gWriter.file, gWriter.written, reinterpret_cast<const uint8_t*>(text),
                  static_cast<uint32_t>(count), why)) {
    return false;
  }
  gWriter.written += count;
  return true;
}

// The DISKETTE a write goes to, as given: an image's path, or the folder
// a folder's file was found in, and for an image or a device the volume it
// holds now, as mounted since the last key, for a removable drive's letter
// the one the system tells now: a drive's diskette changed at a prompt is
// another volume, which its records name.
const UndoDiskette* DisketteOf(const DriveFile& drive, uint8_t target, const char** why) {
  static UndoDiskette diskette;
  diskette = {};
  snprintf(diskette.path, sizeof diskette.path, "%s", drive.place);
  size_t separator = strlen(kHostPathSeparator);
  for (size_t at = strlen(diskette.path); !drive.inImage && at >= separator; --at) {
    if (memcmp(diskette.path + at - separator, kHostPathSeparator, separator) == 0) {
      diskette.path[at - separator] = 0;
      break;
    }
  }
  const HeldDiskette* held = drive.inImage ? HeldDisketteAt(drive.disketteIndex) : nullptr;
  if (drive.inImage && held == nullptr) {
    *why = "an image the run does not hold";
    return nullptr;
  }
  diskette.kind = held == nullptr ? kUndoFolder : held->isDevice ? kUndoDevice : kUndoImage;
  if (held != nullptr) {
    diskette.size = held->size;
    diskette.volume = held->volume.name;
  } else if (HostRemovableDrive(diskette.path)) {
    diskette.drive = true;
    diskette.volume = RemovableDriveVolume(diskette.path);
  }
  for (uint16_t i = 0; i < gWriter.disketteCount; ++i) {
    const UndoDiskette& known = gWriter.diskettes[i];
    if (SameRecordedDiskette(known, diskette, target)) {
      return &known;
    }
  }
  if (gWriter.disketteCount == kMostKnown) {
    *why = "too many diskettes for the undo file";
    return nullptr;
  }
  diskette.firstTarget = target;
  gWriter.diskettes[gWriter.disketteCount] = diskette;
  return &gWriter.diskettes[gWriter.disketteCount++];
}

// The time a folder's file had before the run first wrote it: taken at its
// first record, now.
const KnownFile* FileOf(const DriveFile& drive, const char** why) {
  for (uint16_t i = 0; i < gWriter.fileCount; ++i) {
    if (strcmp(gWriter.files[i].place, drive.place) == 0) {
      return &gWriter.files[i];
    }
  }
  if (gWriter.fileCount == kMostKnown) {
    *why = "too many files for the undo file";
    return nullptr;
  }
  KnownFile* known = &gWriter.files[gWriter.fileCount];
  snprintf(known->place, sizeof known->place, "%s", drive.place);
  if (!HostModifiedTime(drive.file, &known->before, why)) {
    return nullptr;
  }
  ++gWriter.fileCount;
  return known;
}

bool Append(const UndoDiskette& diskette, const UndoRecord& record, const char** why) {
  if (!FormatUndoRecord(diskette, record, gWriter.line, sizeof gWriter.line)) {
    *why = "a record too long for the undo file";
    return false;
  }
  return WriteAll(gWriter.line, strlen(gWriter.line), why);
}

// The record of a write of drive's, as far as both kinds of file share it.
bool StartRecord(const DriveFile& drive, UndoPart part, const UndoDiskette** diskette,
                 UndoRecord* record, const char** why) {
  *record = {};
  record->part = part;
  record->target = UndoTargetNumber(drive.name);
  if (record->target == kUndoTargetCount) {
    *why = "a file that is none of the five a run patches";
    return false;
  }
  *diskette = DisketteOf(drive, record->target, why);
  if (*diskette == nullptr) {
    return false;
  }
  if (drive.inImage || part == kUndoEntry) {
    return true;
  }
  const KnownFile* known = FileOf(drive, why);
  HostPathFacts facts;
  if (known == nullptr || !HostFileFacts(drive.file, &facts, why)) {
    return false;
  }
  record->fileSize = facts.size;
  record->hasOldTime = true;
  record->oldTime = known->before;
  return true;
}

// The site that holds the changed byte at, as now holds it: from where the
// replacement starts to its end or the write's.
bool SiteOf(const uint8_t* now, uint32_t count, uint32_t at, uint32_t* start, uint32_t* length) {
  uint64_t first = 0;
  if (!UndoSiteStart(at, now[at], &first)) {
    return false;
  }
  uint32_t room = count - static_cast<uint32_t>(first);
  *start = static_cast<uint32_t>(first);
  *length = room < UndoReplacementLength() ? room : UndoReplacementLength();
  return IsReplacementPart(now + first, *length);
}

}  // namespace

// An empty file at path, as a run stopped before its undo file's first
// line leaves it, opened for writing: it holds nothing to lose. Not one
// reached through a link.
static bool TakeEmptyUndoFile(const char* path, HostFile* file) {
  HostPathFacts facts;
  HostPathFacts opened;
  const char* why = "";
  if (HostPathIsLink(path) || !HostPathFactsOf(path, &facts, &why) || facts.kind != kHostRegular ||
      facts.size != 0 || !HostOpen(path, file, &why)) {
    return false;
  }
  if (HostFileFacts(*file, &opened, &why) && opened.kind == kHostRegular && opened.size == 0 &&
      opened.device == facts.device && opened.inode == facts.inode) {
    return true;
  }
  HostClose(*file);
  return false;
}

bool StartUndoFile(const char* path, const char* version) {
  const char* why = "";
  gWriter = {};
  if (!HostCreateNew(path, &gWriter.file, &why) && !TakeEmptyUndoFile(path, &gWriter.file)) {
    char reason[160];
    snprintf(reason, sizeof reason,
             "the undo file cannot be made: %s (an undo file is never "
             "written over: name a new one)",
             why);
    Diagnose(path, reason);
    return false;
  }
  gWriter.open = true;
  HostCalendar now = {};
  char when[64] = "at a time the system could not tell";
  if (HostLocalCalendar(&now)) {
    snprintf(when, sizeof when, "on %04u-%02u-%02u at %02u:%02u:%02u local time", now.year,
             now.month, now.day, now.hour, now.minute, now.second);
  }
  FormatUndoFirstLine(version, when, gWriter.line, sizeof gWriter.line);
  if (!WriteAll(gWriter.line, strlen(gWriter.line), &why) || !HostFlush(gWriter.file, &why)) {
    // Nothing was written yet: the file goes, so that the same command
    // can be given again.
    char reason[160];
    snprintf(reason, sizeof reason, "the undo file cannot be written: %s", why);
    Diagnose(path, reason);
    HostClose(gWriter.file);
    HostRemoveFile(path);
    gWriter.open = false;
    return false;
  }
  return true;
}

bool RecordDataWrite(const DriveFile& drive, uint64_t position, const uint8_t* old,
                     const uint8_t* now, uint32_t count, const char** why) {
  if (!gWriter.open) {
    return true;
  }
  const UndoDiskette* diskette = nullptr;
  UndoRecord record;
  bool any = false;
  for (uint32_t at = 0; at < count;) {
    uint32_t start = 0;
    uint32_t length = 0;
    if (old[at] == now[at]) {
      ++at;
      continue;
    }
    if (!SiteOf(now, count, at, &start, &length)) {
      *why = "a change that is no patch site, which the undo file cannot take";
      return false;
    }
    if (!any && !StartRecord(drive, kUndoData, &diskette, &record, why)) {
      return false;
    }
    any = true;
    record.offset = position + start;
    record.count = length;
    memcpy(record.oldBytes, old + start, length);
    memcpy(record.newBytes, now + start, length);
    if (!Append(*diskette, record, why)) {
      return false;
    }
    at = start + length;
  }
  return !any || HostFlush(gWriter.file, why);
}

bool RecordEntryWrite(const DriveFile& drive, const uint8_t* oldEntry, const uint8_t* newEntry,
                      const char** why) {
  if (!gWriter.open) {
    return true;
  }
  bool changed = false;
  for (uint32_t i = 0; i < kFat12EntryBytes; ++i) {
    bool stamp =
        i == kFat12AttributeAt || (i >= kFat12StampAt && i < kFat12StampAt + kFat12StampBytes);
    if (oldEntry[i] != newEntry[i] && !stamp) {
      *why = "an entry's change that the undo file cannot take";
      return false;
    }
    changed = changed || oldEntry[i] != newEntry[i];
  }
  const UndoDiskette* diskette = nullptr;
  UndoRecord record;
  if (!changed) {
    return true;
  }
  if (!StartRecord(drive, kUndoEntry, &diskette, &record, why)) {
    return false;
  }
  record.offset = drive.entry.entryOffset;
  record.count = kFat12StampBytes;
  memcpy(record.oldBytes, oldEntry + kFat12StampAt, kFat12StampBytes);
  memcpy(record.newBytes, newEntry + kFat12StampAt, kFat12StampBytes);
  record.oldAttribute = oldEntry[kFat12AttributeAt];
  record.newAttribute = newEntry[kFat12AttributeAt];
  return Append(*diskette, record, why) && HostFlush(gWriter.file, why);
}

bool RecordTimeLeft(const DriveFile& drive, const char** why) {
  if (!gWriter.open || drive.inImage) {
    return true;
  }
  const UndoDiskette* diskette = nullptr;
  UndoRecord record;
  if (!StartRecord(drive, kUndoTime, &diskette, &record, why) ||
      !HostModifiedTime(drive.file, &record.newTime, why)) {
    return false;
  }
  return Append(*diskette, record, why) && HostFlush(gWriter.file, why);
}
