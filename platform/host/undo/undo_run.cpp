#include "platform/host/undo/undo_run.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskette_volume.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/sector_image_archive.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/undo/undo_format.h"
#include "platform/host/undo/undo_reader.h"
#include "platform/host/whole_transfers.h"

namespace {

constexpr uint32_t kMostPieces = 8192;
constexpr uint32_t kMostBytes = kMostPieces * kUndoMostSiteBytes;
constexpr uint32_t kMostPlaces = 64;

enum PieceState : uint8_t { kToUndo, kAlreadyUndone, kChangedSince };

struct Verdict {
  PieceState state;
  bool partial;        // some bytes new, some old: a write cut part way
  uint8_t* now;        // what the place holds, as the undo leaves it so far
  bool* write;         // the bytes the undo puts back
  uint64_t changedAt;  // kChangedSince: the first byte that is neither
};

Verdict gVerdicts[kMostPieces];
uint8_t gNow[kMostBytes];
bool gWrite[kMostBytes];

// What becomes of a folder's file's time: put back to the one before the
// run, or kept as it is now (another program changed the file since).
struct TimePlan {
  bool set;
  bool kept;
  HostFileTime to;
};

TimePlan gTimes[kMostPlaces];

bool gCheck = false;
const char* gOutputLost = nullptr;  // why standard output failed

// One line of the account: on standard output for --check, as a check
// tells; on standard error for the undo, as a run tells.
void Tell(const char* diskette, const char* target, const char* what) {
  char subject[kHostPathMax + 32];
  snprintf(subject, sizeof subject, "%s%s%s", diskette, target[0] != 0 ? ": " : "", target);
  if (!gCheck) {
    Diagnose(subject, what);
    return;
  }
  static char line[2 * kHostPathMax + 512];
  int length = snprintf(line, sizeof line, "%s: %s\n", subject, what);
  uint32_t count = length < 0 ? 0
                   : static_cast<uint32_t>(length) < sizeof line
                       ? static_cast<uint32_t>(length)
                       : static_cast<uint32_t>(sizeof line - 1);
  const char* why = "";
  if (gOutputLost == nullptr && !HostWriteOutput(line, count, &why)) {
    gOutputLost = why;
  }
}

bool SameTime(const HostFileTime& a, const HostFileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Whether byte, at offset of the place, is what an earlier piece than
// index found there: undone further back already.
bool EarlierOld(uint32_t index, uint32_t place, uint64_t offset, uint8_t byte) {
  for (uint32_t q = 0; q < index; ++q) {
    const UndoPiece& earlier = UndoPieceAt(q);
    if (earlier.place == place && offset >= earlier.offset &&
        offset < earlier.offset + earlier.count &&
        earlier.oldBytes[offset - earlier.offset] == byte) {
      return true;
    }
  }
  return false;
}

// What each piece's place holds now, read once.
bool ReadPieces() {
  uint32_t used = 0;
  for (uint32_t i = 0; i < UndoPieceCount(); ++i) {
    const UndoPiece& piece = UndoPieceAt(i);
    const UndoPlace* place = UndoPlaceAt(piece.place);
    Verdict* verdict = &gVerdicts[i];
    *verdict = {kAlreadyUndone, false, gNow + used, gWrite + used, 0};
    used += piece.count;
    memset(verdict->write, 0, piece.count);
    const char* why = "";
    if (place->resized) {
      verdict->state = kChangedSince;
    } else if (!ReadWhole(place->file, piece.offset, verdict->now, piece.count, &why)) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "read error: %s: nothing undone", why);
      Diagnose(place->path, reason);
      return false;
    }
  }
  return true;
}

// One piece judged by what it holds, as the pieces after it leave it.
void JudgePiece(uint32_t i) {
  const UndoPiece& piece = UndoPieceAt(i);
  Verdict* verdict = &gVerdicts[i];
  bool anyNew = false;
  bool anyOld = false;
  for (uint32_t b = 0; b < piece.count && verdict->state != kChangedSince; ++b) {
    uint8_t now = verdict->now[b];
    if (piece.oldBytes[b] == piece.newBytes[b]) {
      continue;
    }
    if (now == piece.newBytes[b]) {
      verdict->write[b] = true;
      anyNew = true;
    } else if (now == piece.oldBytes[b] || EarlierOld(i, piece.place, piece.offset + b, now)) {
      anyOld = true;
    } else {
      verdict->state = kChangedSince;
      verdict->changedAt = piece.offset + b;
    }
  }
  if (verdict->state == kChangedSince) {
    return;
  }
  verdict->state = anyNew ? kToUndo : kAlreadyUndone;
  verdict->partial = anyNew && anyOld;
  // The pieces before this one see its old bytes back.
  for (uint32_t q = 0; q < i; ++q) {
    const UndoPiece& earlier = UndoPieceAt(q);
    for (uint32_t b = 0; b < piece.count && earlier.place == piece.place; ++b) {
      uint64_t at = piece.offset + b;
      if (verdict->write[b] && at >= earlier.offset && at < earlier.offset + earlier.count) {
        gVerdicts[q].now[at - earlier.offset] = piece.oldBytes[b];
      }
    }
  }
}

bool DisketteChanged(uint16_t diskette) {
  for (uint32_t i = 0; i < UndoPieceCount(); ++i) {
    if (UndoRecordAt(UndoPieceAt(i).record).diskette == diskette &&
        gVerdicts[i].state == kChangedSince) {
      return true;
    }
  }
  return false;
}

// A folder's file's time: back to the one before the run when its bytes
// are put back and its time is the one the run left it with (or the run
// was cut before it told that), or when its bytes are back already, in
// whole or in part, but not its time (an undo cut before it was done);
// kept, when another program changed it since the run.
TimePlan PlanTime(uint32_t p) {
  const UndoPlace* place = UndoPlaceAt(p);
  TimePlan plan = {false, false, {0, 0}};
  if (!place->folder || !place->hasBefore || DisketteChanged(place->diskette)) {
    return plan;
  }
  bool bytesBack = false;
  bool someBack = false;  // already: an undo before this one was cut part way
  for (uint32_t i = 0; i < UndoPieceCount(); ++i) {
    bool here = UndoPieceAt(i).place == p;
    bytesBack = bytesBack || (here && gVerdicts[i].state == kToUndo);
    someBack = someBack || (here && gVerdicts[i].state == kAlreadyUndone);
  }
  if (bytesBack && !someBack && place->hasLeft && !SameTime(place->now, place->left)) {
    plan = {true, true, place->now};
  } else if (bytesBack || !SameTime(place->now, place->before)) {
    plan = {true, false, place->before};
  }
  return plan;
}

// The piece's bytes to put back, each run of them one write.
bool PutBack(uint32_t index, const char** why) {
  const UndoPiece& piece = UndoPieceAt(index);
  const Verdict& verdict = gVerdicts[index];
  const UndoPlace* place = UndoPlaceAt(piece.place);
  for (uint32_t b = 0; b < piece.count;) {
    uint32_t end = b;
    while (end < piece.count && verdict.write[end]) {
      ++end;
    }
    if (end > b && !WriteWhole(place->file, piece.offset + b, piece.oldBytes + b, end - b, why)) {
      return false;
    }
    b = end + 1;
  }
  return true;
}

bool WrittenAt(uint32_t p) {
  for (uint32_t i = 0; i < UndoPieceCount(); ++i) {
    if (UndoPieceAt(i).place == p && gVerdicts[i].state == kToUndo) {
      return true;
    }
  }
  return false;
}

// A place of the DISKETTE, its bytes written: a folder's file gets its
// time and is flushed and closed, an image is flushed.
bool FinishPlace(uint32_t p, bool done) {
  UndoPlace* place = UndoPlaceAt(p);
  const char* why = "";
  bool written = WrittenAt(p) || gTimes[p].set;
  if (done && gTimes[p].set && !HostSetModifiedTime(place->file, gTimes[p].to, &why)) {
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "its time not put back: %s", why);
    Diagnose(place->path, reason);
    done = false;
  }
  bool flushed = true;
  if (place->folder) {
    flushed = written ? HostCloseWritten(place->file, &why) : (HostClose(place->file), true);
    place->closed = true;
  } else if (written) {
    flushed = HostFlush(place->file, &why);
    // An archive's diskette is held in memory: the archive itself is
    // written anew only now.
    ImageResult kept = flushed ? KeepSectorImageArchive(place->held) : ImageResult{kImageDone, ""};
    if (kept.what != kImageDone) {
      why = kept.why;
      flushed = false;
    }
  }
  if (!flushed) {
    char reason[kHostPathMax];
    snprintf(reason, sizeof reason, "flush error: %s", why);
    Diagnose(place->path, reason);
  }
  return done && flushed;
}

// The DISKETTE's pieces undone, the last first, then each of its places
// finished; false when a write, a time or a flush failed, diagnosed.
bool UndoOneDiskette(uint16_t diskette) {
  bool done = true;
  const char* why = "";
  for (uint32_t i = UndoPieceCount(); i-- > 0 && done;) {
    const UndoPiece& piece = UndoPieceAt(i);
    if (UndoRecordAt(piece.record).diskette == diskette && !PutBack(i, &why)) {
      char reason[kHostPathMax];
      snprintf(reason, sizeof reason, "write error: %s", why);
      Diagnose(UndoPlaceAt(piece.place)->path, reason);
      done = false;
    }
  }
  for (uint32_t p = 0; p < UndoPlaceCount(); ++p) {
    if (UndoPlaceAt(p)->diskette == diskette) {
      done = FinishPlace(p, done) && done;
    }
  }
  return done;
}

// What the undo does to one target, summed over its pieces.
struct TargetSum {
  uint32_t bytes;  // of the file's own, from offset from
  uint64_t from;
  bool entryBack;
  bool partial;
  const TimePlan* time;
  int32_t changed;  // the first piece changed since the run, or -1
  bool resized;
};

TargetSum SumTarget(uint16_t diskette, uint8_t target) {
  TargetSum sum = {0, UINT64_MAX, false, false, nullptr, -1, false};
  for (uint32_t j = 0; j < UndoPieceCount(); ++j) {
    const UndoPiece& piece = UndoPieceAt(j);
    const UndoRecord& record = UndoRecordAt(piece.record);
    const Verdict& verdict = gVerdicts[j];
    if (record.diskette != diskette || record.target != target) {
      continue;
    }
    for (uint32_t b = 0; b < piece.count; ++b) {
      sum.entryBack = sum.entryBack || (verdict.write[b] && piece.entry);
      sum.bytes += verdict.write[b] && !piece.entry ? 1 : 0;
      if (verdict.write[b] && !piece.entry && piece.offset + b < sum.from) {
        sum.from = piece.offset + b;
      }
    }
    sum.partial = sum.partial || verdict.partial;
    sum.time = gTimes[piece.place].set ? &gTimes[piece.place] : sum.time;
    sum.resized = sum.resized || UndoPlaceAt(piece.place)->resized;
    sum.changed =
        verdict.state == kChangedSince && sum.changed < 0 ? static_cast<int32_t>(j) : sum.changed;
  }
  for (uint32_t p = 0; p < UndoPlaceCount() && sum.time == nullptr; ++p) {
    const UndoPlace* place = UndoPlaceAt(p);
    bool ofTarget = place->folder && strcmp(place->drive.name, UndoTargetName(target)) == 0;
    sum.time = place->diskette == diskette && ofTarget && gTimes[p].set ? &gTimes[p] : nullptr;
  }
  return sum;
}

void DescribeUndone(const TargetSum& sum, bool failed, char* what, size_t size) {
  char put[128] = "";
  if (sum.bytes > 0) {
    snprintf(put, sizeof put, "%u bytes put back, from offset %llu%s", sum.bytes,
             static_cast<unsigned long long>(sum.from),
             sum.partial ? " (a write cut part way, put back whole)" : "");
  }
  const char* also = sum.time != nullptr && sum.time->kept
                         ? "its time kept, as another program changed the file since the run"
                     : sum.time != nullptr ? "its time put back"
                     : sum.entryBack       ? "its entry's stamp put back"
                                           : "";
  const char* join = sum.bytes == 0 || also[0] == 0          ? ""
                     : sum.time != nullptr && sum.time->kept ? "; "
                                                             : ", and ";
  snprintf(what, size, "%s%s%s%s%s", gCheck ? "would be undone: " : "undone: ", put, join, also,
           failed ? "; but the undo failed, as said above" : "");
}

// The line of one target.
void TellTarget(uint16_t diskette, uint8_t target, bool changed, bool failed) {
  const char* path = UndoPathOf(diskette);
  TargetSum sum = SumTarget(diskette, target);
  char what[kHostPathMax + 256];
  const char* written = gCheck ? "would be written" : "written";
  if (sum.changed >= 0 && sum.resized) {
    snprintf(what, sizeof what,
             "its length changed since the run: nothing of %s %s, the undo file's line %u", path,
             written, UndoRecordAt(UndoPieceAt(static_cast<uint32_t>(sum.changed)).record).line);
  } else if (sum.changed >= 0) {
    const UndoPiece& piece = UndoPieceAt(static_cast<uint32_t>(sum.changed));
    const Verdict& verdict = gVerdicts[sum.changed];
    uint64_t b = verdict.changedAt - piece.offset;
    snprintf(what, sizeof what,
             "the bytes at offset %llu changed since the run (it holds 0x%02X there, the run "
             "wrote 0x%02X; the undo file's line %u): nothing of %s %s",
             static_cast<unsigned long long>(verdict.changedAt), verdict.now[b], piece.newBytes[b],
             UndoRecordAt(piece.record).line, path, written);
  } else if (changed) {
    snprintf(what, sizeof what, "%s: another file of %s changed since the run",
             gCheck ? "would not be undone" : "not undone", path);
  } else if (sum.bytes == 0 && sum.time == nullptr && !sum.entryBack) {
    snprintf(what, sizeof what, "already undone");
  } else {
    DescribeUndone(sum, failed, what, sizeof what);
  }
  Tell(path, UndoTargetName(target), what);
}

// One line for each target of the DISKETTE, in the order the undo takes
// them.
void TellDiskette(uint16_t diskette, bool changed, bool failed) {
  bool told[kUndoTargetCount] = {};
  for (uint32_t i = UndoRecordCount(); i-- > 0;) {
    const UndoRecord& record = UndoRecordAt(i);
    if (record.diskette == diskette && !told[record.target]) {
      told[record.target] = true;
      TellTarget(diskette, record.target, changed, failed);
    }
  }
}

// Every record checked over DISKETTEs held for reading, then, for an undo
// that writes, over the same held for writing.
bool Prepare(const char* undoFile, const char* const* diskettes, int disketteCount, int only) {
  SetDiskettesForReading();
  bool passed = PrepareUndo(undoFile, diskettes, disketteCount, only);
  if (passed && !gCheck &&
      (only < 0 || UndoDisketteFound(static_cast<uint16_t>(only)) == kUndoFound)) {
    ReleaseUndo();
    SetDiskettesForWriting();
    passed = PrepareUndo(undoFile, diskettes, disketteCount, only);
  }
  return passed;
}

// The status, and a lost standard output told, as a run tells it.
int Ended(int status) {
  if (gOutputLost != nullptr) {
    Diagnose("standard output", gOutputLost);
    return status == kExitPatched ? kExitStopped : status;
  }
  return status;
}

// What became of each recorded DISKETTE, for the line that says where an
// undo stopped.
enum Outcome : uint8_t { kNotYet, kUndone, kNotUndone };
Outcome gOutcomes[kMostPlaces];
volatile bool gUndoRunning = false;
int gPrompt = -1;  // the recorded DISKETTE asked for, -1 at no prompt
char gStoppedTail[1024];
char gInterruptedLine[1100];

// Bytes that arrive within this many milliseconds of the one before belong
// to one keystroke, as at the run's prompts.
constexpr uint32_t kKeystrokeGapMilliseconds = 100;

// "Installation Diskette": the diskette of the DISKETTE's first target, as
// the run's prompt named it.
const char* DisketteName(uint16_t diskette) {
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    if (UndoRecordAt(i).diskette == diskette) {
      return UndoTargetDiskette(UndoRecordAt(i).target);
    }
  }
  return "diskette";
}

// "the Installation Diskette (TESK.COM, VORGA.EXE)".
void AppendDiskette(char* text, size_t size, uint16_t diskette) {
  size_t used = strlen(text);
  snprintf(text + used, size - used, "the %s (", DisketteName(diskette));
  bool told[kUndoTargetCount] = {};
  const char* separator = "";
  for (uint32_t i = 0; i < UndoRecordCount(); ++i) {
    const UndoRecord& record = UndoRecordAt(i);
    if (record.diskette == diskette && !told[record.target]) {
      told[record.target] = true;
      used = strlen(text);
      snprintf(text + used, size - used, "%s%s", separator, UndoTargetName(record.target));
      separator = ", ";
    }
  }
  used = strlen(text);
  snprintf(text + used, size - used, ")");
}

// Where the undo stands, for a line that says it stopped: the prompt, the
// DISKETTEs undone and those not; made before each key awaited and after
// each DISKETTE undone (before an interruption held meanwhile takes
// effect), so that an interruption finds it ready. Interrupts held.
void BuildStoppedTail() {
  char tail[sizeof gStoppedTail] = "";
  if (gPrompt >= 0) {
    snprintf(tail, sizeof tail, " at the undo's prompt for the %s",
             DisketteName(static_cast<uint16_t>(gPrompt)));
  } else {
    snprintf(tail, sizeof tail, " during the undo");
  }
  for (int list = 0; list < 2; ++list) {
    Outcome wanted = list == 0 ? kUndone : kNotUndone;
    const char* separator = wanted == kUndone ? (gCheck ? "; checked: " : "; undone: ")
                                              : (gCheck ? "; not checked: " : "; not undone: ");
    for (uint16_t d = UndoDisketteCount(); d-- > 0;) {
      bool listed = wanted == kUndone ? gOutcomes[d] == kUndone : gOutcomes[d] != kUndone;
      if (listed) {
        size_t used = strlen(tail);
        snprintf(tail + used, sizeof tail - used, "%s", separator);
        AppendDiskette(tail, sizeof tail, d);
        separator = ", ";
      }
    }
  }
  memcpy(gStoppedTail, tail, sizeof tail);
  gInterruptedLine[0] = 0;
  AppendText(gInterruptedLine, sizeof gInterruptedLine, "interrupted");
  AppendText(gInterruptedLine, sizeof gInterruptedLine, gStoppedTail);
}

// The same while an interruption waits, so that it never finds half a line.
void BuildStoppedTailHeld() {
  HostHoldInterrupts();
  BuildStoppedTail();
  HostReleaseInterrupts();
}

void TellStopped(const char* subject, const char* how) {
  static char line[sizeof gInterruptedLine];
  line[0] = 0;
  AppendText(line, sizeof line, how);
  AppendText(line, sizeof line, gStoppedTail);
  Diagnose(subject, line);
}

// A recorded DISKETTE that none of those given stands for.
void TellMissing(uint16_t diskette, UndoFound found) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  char what[kHostPathMax + 512];
  char volume[96] = "";
  char name[80];
  DescribeVolume(recorded.volume, name, sizeof name);
  if (recorded.kind != kUndoFolder) {
    snprintf(volume, sizeof volume, "%llu bytes, %s; ",
             static_cast<unsigned long long>(recorded.size), name);
  } else if (recorded.drive) {
    snprintf(volume, sizeof volume, "%s; ", name);
  }
  snprintf(what, sizeof what, "%s: its volume (%sthe undo file's line %u) ",
           gCheck ? "would not be undone" : "not undone", volume, recorded.firstLine);
  size_t used = strlen(what);
  snprintf(what + used, sizeof what - used, "%s",
           found == kUndoTwins ? "is held by more than one DISKETTE given, as said above"
                               : "is on none of the DISKETTEs given");
  char subject[kHostPathMax + 128] = "";
  snprintf(subject, sizeof subject, "%s: ", recorded.path);
  AppendDiskette(subject, sizeof subject, diskette);
  Tell(subject, "", what);
}

// A removable drive's letter holds another diskette than the one asked
// for: another volume, or one without its files.
void TellWrongInDrive(const char* path, uint16_t diskette) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  Fat12VolumeName now = RemovableDriveVolume(path);
  char found[96];
  char wanted[kHostPathMax];
  DescribeVolume(now, found, sizeof found);
  char reason[kHostPathMax + 256];
  if (recorded.volume.named && !SameVolume(now, recorded.volume)) {
    DescribeVolume(recorded.volume, wanted, sizeof wanted);
    snprintf(reason, sizeof reason,
             "holds another diskette (%s) than the %s (%s): nothing of it undone; put in the %s",
             found, DisketteName(diskette), wanted, DisketteName(diskette));
  } else {
    wanted[0] = 0;
    AppendDiskette(wanted, sizeof wanted, diskette);
    snprintf(reason, sizeof reason,
             "holds another diskette (%s) than %s, whose files are not all on it: nothing of it "
             "undone; put in the %s",
             found, wanted, DisketteName(diskette));
  }
  Diagnose(path, reason);
}

// The drive holds another diskette than the one asked for.
void TellWrongDiskette(uint16_t diskette) {
  const UndoDiskette& recorded = UndoDisketteAt(diskette);
  for (int i = 0; i < UndoHeldCount(); ++i) {
    const HeldDiskette* held = HeldDisketteAt(i);
    if (held == nullptr && HostRemovableDrive(UndoHeldPath(i))) {
      TellWrongInDrive(UndoHeldPath(i), diskette);
    }
    if (held == nullptr || !held->isDevice) {
      continue;
    }
    char found[96];
    char wanted[96];
    DescribeVolume(held->volume.name, found, sizeof found);
    DescribeVolume(recorded.volume, wanted, sizeof wanted);
    char reason[512];
    snprintf(reason, sizeof reason,
             "holds another diskette (%llu bytes, %s) than the %s (%llu bytes, %s): nothing of "
             "it undone; put in the %s",
             static_cast<unsigned long long>(held->size), found, DisketteName(diskette),
             static_cast<unsigned long long>(recorded.size), wanted, DisketteName(diskette));
    Diagnose(held->path, reason);
  }
}

// One pass of the undo over the DISKETTEs held: every recorded one, or only
// the one numbered only. wrong, when given, is set when only is not in the
// drive, which is then told and not undone.
int Pass(const char* undoFile, const char* const* diskettes, int disketteCount, int only,
         bool* wrong) {
  if (!Prepare(undoFile, diskettes, disketteCount, only)) {
    ReleaseUndo();
    return kExitRefused;
  }
  if (only >= 0 && UndoDisketteFound(static_cast<uint16_t>(only)) != kUndoFound) {
    uint16_t d = static_cast<uint16_t>(only);
    if (wrong != nullptr) {
      *wrong = true;
      TellWrongDiskette(d);
    } else {
      TellMissing(d, UndoDisketteFound(d));
      gOutcomes[d] = kNotUndone;
    }
    ReleaseUndo();
    return kExitStopped;
  }
  if (!ReadPieces()) {
    ReleaseUndo();
    return kExitStopped;
  }
  for (uint32_t i = UndoPieceCount(); i-- > 0;) {
    if (gVerdicts[i].state != kChangedSince) {
      JudgePiece(i);
    }
  }
  for (uint32_t p = 0; p < UndoPlaceCount(); ++p) {
    gTimes[p] = PlanTime(p);
  }
  int status = kExitPatched;
  for (uint16_t d = UndoDisketteCount(); d-- > 0;) {
    UndoFound found = UndoDisketteFound(d);
    if (found == kUndoLeftOut) {
      continue;
    }
    if (found != kUndoFound) {
      TellMissing(d, found);
      gOutcomes[d] = kNotUndone;
      status = kExitStopped;
      continue;
    }
    bool changed = DisketteChanged(d);
    HostHoldInterrupts();
    bool failed = !changed && !gCheck && !UndoOneDiskette(d);
    gOutcomes[d] = changed || failed ? kNotUndone : kUndone;
    BuildStoppedTail();
    HostReleaseInterrupts();
    status = changed || failed ? kExitStopped : status;
    TellDiskette(d, changed, failed);
  }
  ReleaseUndo();
  return status;
}

// Whether path is a drive, whose diskette the user changes at a prompt: a
// block device, or a removable drive's letter.
bool IsDrive(const char* path) {
  HostPathFacts facts;
  const char* why = "";
  return HostRemovableDrive(path) ||
         (HostPathFactsOf(path, &facts, &why) && facts.kind == kHostBlockDevice);
}

// Whether a DISKETTE of the undo is a drive: one given, or else one the
// undo file names.
bool DriveAmong(const char* const* diskettes, int disketteCount) {
  int count = disketteCount > 0 ? disketteCount : UndoDisketteCount();
  for (int i = 0; i < count; ++i) {
    if (IsDrive(disketteCount > 0 ? diskettes[i] : UndoDisketteAt(static_cast<uint16_t>(i)).path)) {
      return true;
    }
  }
  return false;
}

// The drive the recorded DISKETTE is asked for in: the first drive given,
// or else its own path.
const char* DriveFor(uint16_t diskette, const char* const* diskettes, int disketteCount) {
  for (int i = 0; i < disketteCount; ++i) {
    if (IsDrive(diskettes[i])) {
      return diskettes[i];
    }
  }
  return UndoDisketteAt(diskette).path;
}

bool WriteText(const char* text, const char** why) {
  return HostWriteOutput(text, static_cast<uint32_t>(strlen(text)), why);
}

// The recorded DISKETTE asked for, as the run's prompts ask, and a key
// awaited: 0 once it is struck, else the status, the line told that says
// where the undo stopped.
int AskFor(uint16_t diskette, const char* drive) {
  gPrompt = diskette;
  BuildStoppedTailHeld();
  char volume[96];
  DescribeVolume(UndoDisketteAt(diskette).volume, volume, sizeof volume);
  char prompt[kHostPathMax + 256];
  snprintf(prompt, sizeof prompt,
           "\r\nInsert %s (%s) into %s\r\nand strike any key to continue...\r\n",
           DisketteName(diskette), volume, drive);
  const char* why = "";
  if (!WriteText(prompt, &why)) {
    char how[160];
    snprintf(how, sizeof how, "lost (%s)", why);
    TellStopped("standard output", how);
    return kExitStopped;
  }
  HostEnterKeyMode();
  HostKey key;
  HostKeyOutcome outcome = HostReadKey(kKeystrokeGapMilliseconds, &key, &why);
  HostLeaveKeyMode();
  if (outcome != kHostKeyStruck) {
    const char* ignored = "";
    WriteText("\r\n", &ignored);
    char how[160];
    snprintf(how, sizeof how, "%s", kHostEndOfKeys);
    if (outcome == kHostKeysUnreadable) {
      snprintf(how, sizeof how, "unreadable (%s)", why);
    } else if (outcome == kHostHungUp) {
      snprintf(how, sizeof how, "hung up");
    }
    TellStopped(kHostKeysName, how);
    return kExitStopped;
  }
  // Escape, which opens an arrow key's sequence, is not echoed at a
  // terminal, as at the run's prompts.
  if (key.atConsole && key.length > 0 && key.echo[0] == 0x1B) {
    key.length = 0;
  }
  if ((key.length > 0 && !HostEchoKey(key, &why)) || !WriteText("\r\n", &why)) {
    char how[160];
    snprintf(how, sizeof how, "lost (%s)", why);
    TellStopped("standard output", how);
    return kExitStopped;
  }
  gPrompt = -1;
  return 0;
}

// The undo over a drive: each diskette the drive held asked for in turn,
// the last written first, and undone once it is in; a wrong one is told
// and asked for again. A recorded image or folder is undone without a
// prompt.
int UndoOverDrive(const char* undoFile, const char* const* diskettes, int disketteCount) {
  int status = kExitPatched;
  for (uint16_t d = UndoDisketteCount(); d-- > 0;) {
    bool asked = UndoDisketteInDrive(UndoDisketteAt(d));
    for (;;) {
      int keys = asked ? AskFor(d, DriveFor(d, diskettes, disketteCount)) : 0;
      if (keys != 0) {
        return keys;
      }
      bool wrong = false;
      int passed = Pass(undoFile, diskettes, disketteCount, d, asked ? &wrong : nullptr);
      if (asked && (wrong || passed == kExitRefused)) {
        continue;
      }
      if (passed == kExitRefused) {
        return passed;
      }
      status = passed != kExitPatched ? passed : status;
      break;
    }
  }
  BuildStoppedTailHeld();
  return status;
}

}  // namespace

int RunUndo(const char* undoFile, bool check, const char* const* diskettes, int disketteCount) {
  gCheck = check;
  gOutputLost = nullptr;
  if (!ReadUndoFile(undoFile)) {
    return kExitRefused;
  }
  if (UndoRecordCount() == 0) {
    Tell(undoFile, "", "nothing to undo");
    return Ended(kExitPatched);
  }
  for (uint16_t d = 0; d < UndoDisketteCount(); ++d) {
    gOutcomes[d] = kNotYet;
  }
  gUndoRunning = true;
  gPrompt = -1;
  BuildStoppedTailHeld();
  int status = DriveAmong(diskettes, disketteCount)
                   ? UndoOverDrive(undoFile, diskettes, disketteCount)
                   : Pass(undoFile, diskettes, disketteCount, -1, nullptr);
  gUndoRunning = false;
  return Ended(status);
}

bool UndoInterrupted(const char* cause) {
  if (!gUndoRunning) {
    return false;
  }
  Diagnose(cause, gInterruptedLine);
  return true;
}
