#include "platform/host/program/undo_run.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_image.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/run/undo_file.h"

namespace {

// An undo file holds a few dozen records; one far longer is no undo file.
constexpr uint32_t kMostUndoFileBytes = 2u << 20;
char gText[kMostUndoFileBytes];

constexpr uint16_t kMostDiskettes = 16;
constexpr uint32_t kMostPlaces = 64;
constexpr uint32_t kMostRecords = 4096;
constexpr uint32_t kMostBytes = 1u << 20;

// What the undo opens and writes: an image or device, or a folder's file.
struct Place {
  uint16_t diskette;
  char target[16];  // a folder's file; "" for an image
  char path[kHostPathMax];
  HostFile file;
  bool open;
  bool written;
  bool resized;  // a folder's file no longer its recorded length
  bool timeBack;
};

Place gPlaces[kMostPlaces];
uint32_t gPlaceCount = 0;

// The path each recorded DISKETTE is opened at.
const char* gPathOf[kMostDiskettes];

enum RecordState : uint8_t { kToUndo, kAlreadyUndone, kChangedSince };

struct Verdict {
  uint32_t place;
  RecordState state;
  bool partial;        // some bytes new, some old: a write cut part way
  uint8_t* now;        // what the place holds, as the undo leaves it so far
  bool* write;         // the bytes the undo puts back
  uint64_t changedAt;  // kChangedSince: the first byte that is neither
};

Verdict gVerdicts[kMostRecords];
uint8_t gNow[kMostBytes];
bool gWrite[kMostBytes];

bool gCheck = false;

// One line of the account: on standard output for --check, as a check
// tells; on standard error for the undo, as a run tells.
void Tell(const char* diskette, const char* target, const char* what) {
  char subject[kHostPathMax + 32];
  snprintf(subject, sizeof subject, "%s: %s", diskette, target);
  if (gCheck) {
    printf("%s: %s\n", subject, what);
  } else {
    Diagnose(subject, what);
  }
}

bool ReadWhole(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, const char** why) {
  uint32_t have = 0;
  while (have < count) {
    uint32_t moved = 0;
    if (!HostReadAt(file, offset + have, bytes + have, count - have, &moved, why)) {
      return false;
    }
    if (moved == 0) {
      *why = "it ends before the bytes recorded";
      return false;
    }
    have += moved;
  }
  return true;
}

bool WriteWhole(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                const char** why) {
  uint32_t done = 0;
  while (done < count) {
    uint32_t moved = 0;
    if (!HostWriteAt(file, offset + done, bytes + done, count - done, &moved, why)) {
      return false;
    }
    if (moved == 0) {
      *why = "no room to write";
      return false;
    }
    done += moved;
  }
  return true;
}

bool ReadUndoFile(const char* path) {
  HostPathFacts facts;
  const char* why = "";
  if (!HostPathFactsOf(path, &facts, &why)) {
    Diagnose(path, why);
    return false;
  }
  if (facts.kind != kHostRegular) {
    Diagnose(path, "not an undo file: not a regular file");
    return false;
  }
  if (facts.size > kMostUndoFileBytes) {
    Diagnose(path, "not an undo file: far longer than any run's");
    return false;
  }
  HostFile file;
  if (!HostOpenForReading(path, &file, &why)) {
    Diagnose(path, why);
    return false;
  }
  uint32_t length = 0;
  bool read = true;
  for (;;) {
    uint32_t moved = 0;
    read = HostReadAt(file, length, reinterpret_cast<uint8_t*>(gText) + length,
                      kMostUndoFileBytes - length, &moved, &why);
    if (!read || moved == 0 || length + moved == kMostUndoFileBytes) {
      length += read ? moved : 0;
      break;
    }
    length += moved;
  }
  HostClose(file);
  if (!read) {
    Diagnose(path, why);
    return false;
  }
  uint32_t line = 0;
  if (!ReadUndoText(gText, length, &line, &why)) {
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "line %u: %s; nothing undone", line, why);
    Diagnose(path, reason);
    return false;
  }
  return true;
}

// Whether the open image or device holds the recorded DISKETTE's volume;
// diagnosed when not.
bool HoldsVolume(const char* path, HostFile file, const UndoDiskette& diskette, bool tell) {
  HostPathFacts facts;
  const char* why = "";
  uint8_t boot[512];
  if (!HostFileFacts(file, &facts, &why) || !ReadWhole(file, 0, boot, sizeof boot, &why)) {
    if (tell) {
      Diagnose(path, why);
    }
    return false;
  }
  UndoVolumeName volume = VolumeNameOf(boot);
  if (facts.size == diskette.size && SameVolume(volume, diskette.volume)) {
    return true;
  }
  if (tell) {
    char reason[kHostPathMax + 512];
    char found[96];
    char wanted[96];
    DescribeVolume(volume, found, sizeof found);
    DescribeVolume(diskette.volume, wanted, sizeof wanted);
    snprintf(reason, sizeof reason,
             "holds another volume (%llu bytes, %s) than the undo file's %s (%llu bytes, %s): "
             "nothing undone; name the right one on the command line",
             static_cast<unsigned long long>(facts.size), found, diskette.path,
             static_cast<unsigned long long>(diskette.size), wanted);
    Diagnose(path, reason);
  }
  return false;
}

// Whether folder holds every target the records of the DISKETTE name.
bool FolderHoldsTargets(const char* folder, uint16_t diskette) {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    char found[kHostPathMax];
    if (record.diskette == diskette &&
        !HostFindInFolder(folder, record.target, found, sizeof found)) {
      return false;
    }
  }
  return true;
}

// Whether the given path stands for the recorded DISKETTE.
bool Answers(const char* path, uint16_t index) {
  const UndoDiskette& diskette = UndoDisketteAt(index);
  HostPathFacts facts;
  const char* why = "";
  if (!HostPathFactsOf(path, &facts, &why)) {
    return false;
  }
  if (diskette.kind == kUndoFolder) {
    return facts.kind == kHostDirectory && FolderHoldsTargets(path, index);
  }
  HostFile file;
  if ((facts.kind != kHostRegular && facts.kind != kHostBlockDevice) ||
      !HostOpenForReading(path, &file, &why)) {
    return false;
  }
  bool holds = HoldsVolume(path, file, diskette, false);
  HostClose(file);
  return holds;
}

// Each recorded DISKETTE's path: its own, or the first given one that
// stands for it and no other.
bool ChooseDiskettes(const char* const* given, int count) {
  bool taken[64] = {};
  for (uint16_t d = 0; d < UndoDisketteCount(); ++d) {
    gPathOf[d] = count == 0 ? UndoDisketteAt(d).path : nullptr;
    for (int i = 0; i < count && i < 64 && gPathOf[d] == nullptr; ++i) {
      if (!taken[i] && Answers(given[i], d)) {
        taken[i] = true;
        gPathOf[d] = given[i];
      }
    }
    if (gPathOf[d] == nullptr) {
      char reason[kHostPathMax + 64];
      snprintf(reason, sizeof reason,
               "none of the DISKETTEs given holds it (line %u of the undo file): nothing undone",
               UndoDisketteAt(d).firstLine);
      Diagnose(UndoDisketteAt(d).path, reason);
      return false;
    }
  }
  return true;
}

uint32_t PlaceOf(const UndoRecord& record) {
  const UndoDiskette& diskette = UndoDisketteAt(record.diskette);
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    if (gPlaces[p].diskette == record.diskette &&
        (diskette.kind != kUndoFolder || strcmp(gPlaces[p].target, record.target) == 0)) {
      return p;
    }
  }
  return kMostPlaces;
}

// An image or device opened, locked and checked, as a run opens one.
bool OpenImagePlace(Place* place, const UndoDiskette& diskette) {
  HostPathFacts facts;
  const char* why = "";
  if (!HostPathFactsOf(place->path, &facts, &why)) {
    Diagnose(place->path, why);
    return false;
  }
  if (facts.kind != kHostRegular && facts.kind != kHostBlockDevice) {
    Diagnose(place->path, "neither a regular file nor a block device: nothing undone");
    return false;
  }
  uint64_t size = 0;
  ImageResult result = OpenImageFile(place->path, facts, &place->file, &size);
  if (result.what == kImageDone) {
    place->open = true;
    result = LockImage(place->file);
    if (result.what != kImageDone) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "in use by another program (%s): nothing undone", result.why);
      Diagnose(place->path, reason);
      return false;
    }
  }
  if (result.what != kImageDone) {
    char reason[kHostPathMax];
    ImageReason("", result, reason, sizeof reason);
    AppendText(reason, sizeof reason, ": nothing undone");
    Diagnose(place->path, reason);
    return false;
  }
  return HoldsVolume(place->path, place->file, diskette, true);
}

// A folder's file opened and locked, as it was when the run wrote it.
bool OpenFolderPlace(Place* place, const char* folder, uint64_t recordedSize) {
  char found[kHostPathMax];
  if (!HostFindInFolder(folder, place->target, found, sizeof found)) {
    char reason[64];
    snprintf(reason, sizeof reason, "%s: not in the folder: nothing undone", place->target);
    Diagnose(folder, reason);
    return false;
  }
  if (snprintf(place->path, sizeof place->path, "%s%s%s", folder, kHostPathSeparator, found) >=
      static_cast<int>(sizeof place->path)) {
    Diagnose(folder, "path too long");
    return false;
  }
  HostPathFacts before;
  HostPathFacts after;
  const char* why = "";
  if (!HostPathFactsOf(place->path, &before, &why)) {
    Diagnose(place->path, why);
    return false;
  }
  if (before.kind != kHostRegular) {
    Diagnose(place->path, "not a regular file: nothing undone");
    return false;
  }
  if (!gCheck && !before.ownerWritable) {
    Diagnose(place->path, "read-only (no owner write permission): nothing undone");
    return false;
  }
  if (!(gCheck ? HostOpenForReading(place->path, &place->file, &why)
               : HostOpen(place->path, &place->file, &why))) {
    Diagnose(place->path, why);
    return false;
  }
  place->open = true;
  if (!HostFileFacts(place->file, &after, &why) ||
      !(gCheck ? HostLockShared(place->file, &why) : HostLock(place->file, &why))) {
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "in use by another program (%s): nothing undone", why);
    Diagnose(place->path, reason);
    return false;
  }
  if (after.device != before.device || after.inode != before.inode) {
    Diagnose(place->path, "replaced while it was opened: nothing undone");
    return false;
  }
  place->resized = after.size != recordedSize;
  return true;
}

// Every place the records name, opened before any byte is written.
bool OpenPlaces() {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    if (PlaceOf(record) != kMostPlaces) {
      continue;
    }
    if (gPlaceCount == kMostPlaces) {
      Diagnose("undo file", "names too many files");
      return false;
    }
    const UndoDiskette& diskette = UndoDisketteAt(record.diskette);
    Place* place = &gPlaces[gPlaceCount++];
    *place = {};
    place->diskette = record.diskette;
    if (diskette.kind == kUndoFolder) {
      snprintf(place->target, sizeof place->target, "%s", record.target);
      if (!OpenFolderPlace(place, gPathOf[record.diskette], record.fileSize)) {
        return false;
      }
    } else {
      snprintf(place->path, sizeof place->path, "%s", gPathOf[record.diskette]);
      if (!OpenImagePlace(place, diskette)) {
        return false;
      }
    }
  }
  return true;
}

void ClosePlaces() {
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    if (gPlaces[p].open) {
      HostClose(gPlaces[p].file);
      gPlaces[p].open = false;
    }
  }
}

// Whether byte, at offset of the place, is what an earlier record than
// index found there: undone further back already.
bool EarlierOld(uint32_t index, uint32_t place, uint64_t offset, uint8_t byte) {
  for (uint32_t q = 0; q < index; ++q) {
    const UndoRecord& earlier = UndoRecordAt(q);
    if (gVerdicts[q].place == place && offset >= earlier.offset &&
        offset < earlier.offset + earlier.count &&
        earlier.oldBytes[offset - earlier.offset] == byte) {
      return true;
    }
  }
  return false;
}

// What each record's place holds, and what the undo does with it, the last
// record first: each sees the bytes as the records after it leave them.
bool Judge() {
  uint32_t used = 0;
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    Verdict* verdict = &gVerdicts[i];
    *verdict = {PlaceOf(record), kAlreadyUndone, false, gNow + used, gWrite + used, 0};
    used += record.count;
    memset(verdict->write, 0, record.count);
    const Place& place = gPlaces[verdict->place];
    const char* why = "";
    if (place.resized) {
      verdict->state = kChangedSince;
      continue;
    }
    if (!ReadWhole(place.file, record.offset, verdict->now, record.count, &why)) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "read error: %s: nothing undone", why);
      Diagnose(place.path, reason);
      return false;
    }
  }
  for (uint32_t i = UndoRecordCount(); i-- > 0;) {
    const UndoRecord& record = UndoRecordAt(i);
    Verdict* verdict = &gVerdicts[i];
    if (verdict->state == kChangedSince) {
      continue;
    }
    bool anyNew = false;
    bool anyOld = false;
    for (uint32_t b = 0; b < record.count; ++b) {
      uint8_t now = verdict->now[b];
      if (record.oldBytes[b] == record.newBytes[b]) {
        continue;
      }
      if (now == record.newBytes[b]) {
        verdict->write[b] = true;
        anyNew = true;
      } else if (now == record.oldBytes[b] ||
                 EarlierOld(i, verdict->place, record.offset + b, now)) {
        anyOld = true;
      } else if (verdict->state != kChangedSince) {
        verdict->state = kChangedSince;
        verdict->changedAt = record.offset + b;
      }
    }
    if (verdict->state == kChangedSince) {
      continue;
    }
    verdict->state = anyNew ? kToUndo : kAlreadyUndone;
    verdict->partial = anyNew && anyOld;
    // The records before this one see its old bytes back.
    for (uint32_t q = 0; q < i; ++q) {
      const UndoRecord& earlier = UndoRecordAt(q);
      if (gVerdicts[q].place != verdict->place) {
        continue;
      }
      for (uint32_t b = 0; b < record.count; ++b) {
        uint64_t at = record.offset + b;
        if (verdict->write[b] && at >= earlier.offset && at < earlier.offset + earlier.count) {
          gVerdicts[q].now[at - earlier.offset] = record.oldBytes[b];
        }
      }
    }
  }
  return true;
}

bool DisketteChanged(uint16_t diskette) {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    if (UndoRecordAt(i).diskette == diskette && gVerdicts[i].state == kChangedSince) {
      return true;
    }
  }
  return false;
}

// A folder's file's time before the run: its first record's.
const HostFileTime* TimeBeforeRun(uint32_t place) {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    if (gVerdicts[i].place == place && UndoRecordAt(i).hasOldTime) {
      return &UndoRecordAt(i).oldTime;
    }
  }
  return nullptr;
}

// Whether a folder's file's time is to be put back: when its bytes are, or
// when the run only wrote it back unchanged and its time is not the old.
bool TimeToPutBack(uint32_t place) {
  const HostFileTime* before = TimeBeforeRun(place);
  if (before == nullptr || UndoDisketteAt(gPlaces[place].diskette).kind != kUndoFolder) {
    return false;
  }
  bool bytesRecorded = false;
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    if (gVerdicts[i].place == place) {
      if (gVerdicts[i].state == kToUndo) {
        return true;
      }
      bytesRecorded = bytesRecorded || UndoRecordAt(i).count > 0;
    }
  }
  HostFileTime now;
  const char* why = "";
  return !bytesRecorded && HostModifiedTime(gPlaces[place].file, &now, &why) &&
         (now.seconds != before->seconds || now.nanoseconds != before->nanoseconds);
}

// The record's bytes to put back, each run of them one write.
bool PutBack(uint32_t index, const char** why) {
  const UndoRecord& record = UndoRecordAt(index);
  const Verdict& verdict = gVerdicts[index];
  Place* place = &gPlaces[verdict.place];
  for (uint32_t b = 0; b < record.count;) {
    if (!verdict.write[b]) {
      ++b;
      continue;
    }
    uint32_t end = b;
    while (end < record.count && verdict.write[end]) {
      ++end;
    }
    if (!WriteWhole(place->file, record.offset + b, record.oldBytes + b, end - b, why)) {
      return false;
    }
    place->written = true;
    b = end;
  }
  return true;
}

// The DISKETTE's records undone, the last first, then each folder file's
// time put back and each place written flushed and closed; false when a
// write or a flush failed, diagnosed.
bool UndoOneDiskette(uint16_t diskette) {
  bool done = true;
  const char* why = "";
  HostHoldInterrupts();
  for (uint32_t i = UndoRecordCount(); i-- > 0 && done;) {
    if (UndoRecordAt(i).diskette == diskette && !PutBack(i, &why)) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "write error: %s", why);
      Diagnose(gPlaces[gVerdicts[i].place].path, reason);
      done = false;
    }
  }
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    Place* place = &gPlaces[p];
    if (place->diskette != diskette) {
      continue;
    }
    if (done && place->timeBack && !HostSetModifiedTime(place->file, *TimeBeforeRun(p), &why)) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "its time not put back: %s", why);
      Diagnose(place->path, reason);
      done = false;
    }
    place->written = place->written || place->timeBack;
    if (place->written) {
      if (!HostCloseWritten(place->file, &why)) {
        char reason[kHostPathMax];
        snprintf(reason, sizeof reason, "flush error: %s", why);
        Diagnose(place->path, reason);
        done = false;
      }
    } else {
      HostClose(place->file);
    }
    place->open = false;
  }
  HostReleaseInterrupts();
  return done;
}

// One line for each target of the DISKETTE, in the order the undo takes
// them.
void TellDiskette(uint16_t diskette, bool changed, bool failed) {
  const char* path = gPathOf[diskette];
  char told[kMostPlaces][16];
  uint32_t toldCount = 0;
  for (uint32_t i = UndoRecordCount(); i-- > 0;) {
    const UndoRecord& record = UndoRecordAt(i);
    bool seen = record.diskette != diskette;
    for (uint32_t t = 0; t < toldCount && !seen; ++t) {
      seen = strcmp(told[t], record.target) == 0;
    }
    if (seen || toldCount == kMostPlaces) {
      continue;
    }
    snprintf(told[toldCount++], sizeof told[0], "%s", record.target);
    uint32_t bytes = 0;  // of the file's own, from offset from
    uint64_t from = UINT64_MAX;
    bool entryBack = false;
    bool partial = false;
    bool timeBack = false;
    const UndoRecord* changedRecord = nullptr;
    const Verdict* changedVerdict = nullptr;
    for (uint32_t j = 0; j < UndoRecordCount(); ++j) {
      const UndoRecord& same = UndoRecordAt(j);
      const Verdict& verdict = gVerdicts[j];
      if (same.diskette != diskette || strcmp(same.target, record.target) != 0) {
        continue;
      }
      for (uint32_t b = 0; b < same.count; ++b) {
        if (verdict.write[b] && same.part == kUndoEntry) {
          entryBack = true;
        } else if (verdict.write[b]) {
          ++bytes;
          from = same.offset + b < from ? same.offset + b : from;
        }
      }
      partial = partial || verdict.partial;
      timeBack = timeBack || gPlaces[verdict.place].timeBack;
      if (verdict.state == kChangedSince && changedRecord == nullptr) {
        changedRecord = &same;
        changedVerdict = &verdict;
      }
    }
    char what[kHostPathMax + 256];
    if (changedRecord != nullptr && gPlaces[changedVerdict->place].resized) {
      snprintf(what, sizeof what,
               "its length changed since the run: nothing of %s %s, the undo file's line %u", path,
               gCheck ? "would be written" : "written", changedRecord->line);
    } else if (changedRecord != nullptr) {
      uint64_t b = changedVerdict->changedAt - changedRecord->offset;
      snprintf(what, sizeof what,
               "the bytes at offset %llu changed since the run (it holds 0x%02X there, the run "
               "wrote 0x%02X; the undo file's line %u): nothing of %s %s",
               static_cast<unsigned long long>(changedVerdict->changedAt), changedVerdict->now[b],
               changedRecord->newBytes[b], changedRecord->line, path,
               gCheck ? "would be written" : "written");
    } else if (changed) {
      snprintf(what, sizeof what, "%s: another file of %s changed since the run",
               gCheck ? "would not be undone" : "not undone", path);
    } else if (bytes == 0 && !timeBack && !entryBack) {
      snprintf(what, sizeof what, "already undone");
    } else {
      char put[128] = "";
      if (bytes > 0) {
        snprintf(put, sizeof put, "%u bytes put back, from offset %llu%s", bytes,
                 static_cast<unsigned long long>(from),
                 partial ? " (a write cut part way, put back whole)" : "");
      }
      const char* also = timeBack    ? "its time put back"
                         : entryBack ? "its entry's stamp put back"
                                     : "";
      snprintf(what, sizeof what, "%s%s%s%s%s", gCheck ? "would be undone: " : "undone: ", put,
               bytes > 0 && also[0] != 0 ? ", and " : "", also,
               failed ? "; but the undo failed, as said above" : "");
    }
    Tell(path, record.target, what);
  }
}

}  // namespace

int RunUndo(const char* undoFile, bool check, const char* const* diskettes, int disketteCount) {
  gCheck = check;
  if (!ReadUndoFile(undoFile) || !ChooseDiskettes(diskettes, disketteCount)) {
    return kExitRefused;
  }
  if (!OpenPlaces()) {
    ClosePlaces();
    return kExitRefused;
  }
  if (!Judge()) {
    ClosePlaces();
    return kExitStopped;
  }
  for (uint32_t p = 0; p < gPlaceCount; ++p) {
    gPlaces[p].timeBack = !DisketteChanged(gPlaces[p].diskette) && TimeToPutBack(p);
  }
  int status = kExitPatched;
  for (uint16_t d = UndoDisketteCount(); d-- > 0;) {
    bool changed = DisketteChanged(d);
    bool failed = false;
    if (changed) {
      status = kExitStopped;
    } else if (!check && !UndoOneDiskette(d)) {
      failed = true;
      status = kExitStopped;
    }
    TellDiskette(d, changed, failed);
  }
  ClosePlaces();
  if (check) {
    fflush(stdout);
  }
  return status;
}
