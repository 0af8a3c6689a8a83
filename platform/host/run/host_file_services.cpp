// The DOS file services on every host: drive A's files, in a folder or in a
// diskette image, behind one handle each, through the operating system's
// calls of platform/host/host_os.h.
//
// Why an open, a seek, a read or a write failed is told on standard error,
// one line, naming the file and where it was looked for; what the run
// made of it, and of each target, the account tells from the core's
// reports (run_account.h), to which these services say what they opened,
// where a read came back short and what a failed write left.
//
// For --check every write is withheld: its bytes are held in memory, and
// later reads of the file see them (withheld_writes.h).

#include <stdio.h>
#include <string.h>

#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/drive_a.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/local_time.h"
#include "platform/host/diskettes/look_again.h"
#include "platform/host/host_os.h"
#include "platform/host/run/changed_writes.h"
#include "platform/host/run/host_file_services.h"
#include "platform/host/run/run_account.h"
#include "platform/host/run/withheld_writes.h"
#include "platform/host/run_mode.h"
#include "platform/host/undo/undo_writer.h"
#include "platform/work_buffer.h"

namespace {

struct OpenFile {
  bool inUse;
  DriveFile drive;
  uint64_t position;
  bool written;      // a write request succeeded
  bool changed;      // one of them changed a byte: the close stamps it
  bool writeFailed;  // a write failed: the run ends, its diagnostic said why
};

// The run keeps one file open at a time; a few more slots let a run that
// leaked a handle go on, as DOS would, until they are gone.
constexpr uint16_t kOpenFileSlots = 4;
// Handles as DOS numbers them after its five standard ones.
constexpr uint16_t kFirstHandle = 5;

OpenFile gOpenFiles[kOpenFileSlots];

OpenFile* FileOf(uint16_t handle) {
  if (handle < kFirstHandle || handle - kFirstHandle >= kOpenFileSlots) {
    return nullptr;
  }
  OpenFile* file = &gOpenFiles[handle - kFirstHandle];
  return file->inUse ? file : nullptr;
}

// "PLACE: why" for a file of a folder, "IMAGE: NAME: why" for one of an image.
void DiagnoseFile(const OpenFile& file, const char* why) {
  if (!file.drive.inImage) {
    Diagnose(file.drive.place, why);
    return;
  }
  char reason[2 * kHostPathMax];
  snprintf(reason, sizeof reason, "%s: %s", file.drive.name, why);
  Diagnose(file.drive.place, reason);
}

void DiagnoseFailedTransfer(const OpenFile& file, const char* what, const char* why) {
  char reason[kHostPathMax];
  snprintf(reason, sizeof reason, "%s error: %s", what, why);
  DiagnoseFile(file, reason);
}

uint64_t FileSize(const OpenFile& file, bool* known) {
  *known = true;
  if (file.drive.inImage) {
    return file.drive.entry.size;
  }
  HostPathFacts facts;
  const char* why = "";
  if (!HostFileFacts(file.drive.file, &facts, &why)) {
    DiagnoseFailedTransfer(file, "seek", why);
    *known = false;
    return 0;
  }
  return facts.size;
}

// What tells the file's withheld writes from another's: where it was found
// and its name.
void WithheldName(const OpenFile& file, char* name, size_t size) {
  snprintf(name, size, "%s|%s", file.drive.place, file.drive.name);
}

// Whether a file of an image may be written: the image is locked, but a
// program that takes no lock may have replaced the file since it was read,
// and its clusters may now hold another file's bytes. Diagnosed when not.
bool StillAsLoaded(const OpenFile& file, const char* withheld) {
  ImageResult same = Fat12StillAsOpened(file.drive.volume, file.drive.entry);
  if (same.what == kImageDone) {
    return true;
  }
  if (same.what == kImageFailed) {
    DiagnoseFailedTransfer(file, "read", same.why);
    return false;
  }
  char reason[160];
  snprintf(reason, sizeof reason, "%s: %s (another program changed the image)", withheld, same.why);
  DiagnoseFile(file, reason);
  return false;
}

// One read request of the medium at position; *why on failure.
bool ReadBytes(const OpenFile& file, uint64_t position, uint8_t* bytes, uint16_t count,
               uint32_t* done, const char** why) {
  *done = 0;
  if (file.drive.inImage) {
    uint16_t imageMoved = 0;
    ImageResult result = {kImageDone, ""};
    // The layer takes 32-bit positions; one past them reads nothing.
    if (position <= UINT32_MAX) {
      result = Fat12Read(file.drive.volume, file.drive.entry, static_cast<uint32_t>(position),
                         bytes, count, &imageMoved);
    }
    *why = result.why;
    *done = imageMoved;
    return result.what == kImageDone;
  }
  return HostReadAt(file.drive.file, position, bytes, count, done, why);
}

WriteTarget WriteTargetOf(const OpenFile& file) {
  return {&file.drive, file.drive.file, file.drive.inImage ? &file.drive.volume : nullptr,
          &file.drive.entry};
}

// A write that changed bytes, or may have (one that failed part way): the
// image it went to is flushed when the stage ends.
void NoteImageWritten(const OpenFile& file) {
  HeldDiskette* held = file.drive.inImage ? HeldDisketteAt(file.drive.disketteIndex) : nullptr;
  if (held != nullptr) {
    held->written = true;
  }
}

// A run's write request of count bytes at the file's position: only the
// bytes that differ from what was loaded there reach the medium, and none
// past an image's file's end. *why on failure; *refused when nothing was
// written because another program changed the file.
bool WriteChanged(uint16_t handle, OpenFile* file, const uint8_t* bytes, uint16_t count,
                  uint32_t* done, const char** why, bool* refused) {
  uint64_t left = count;
  if (file->drive.inImage) {
    uint64_t size = file->drive.entry.size;
    left = file->position >= size          ? 0
           : size - file->position < count ? size - file->position
                                           : count;
  }
  bool changed = false;
  ImageResult result = {kImageDone, ""};
  if (left > 0) {
    result = WriteChangedBytes(WriteTargetOf(*file), handle, file->position, bytes,
                               static_cast<uint16_t>(left), &changed);
  }
  if (changed || result.what == kImageFailed) {
    NoteImageWritten(*file);
  }
  file->changed = file->changed || (changed && result.what == kImageDone);
  *refused = result.what == kImageRefused;
  *why = result.why;
  *done = result.what == kImageDone ? static_cast<uint32_t>(left) : 0;
  return result.what == kImageDone;
}

// A check's write: held, the medium left alone; it moves what a run's
// write would, up to the file's end.
bool WithholdTransfer(const OpenFile& file, const uint8_t* bytes, uint16_t count, uint32_t* done,
                      const char** why) {
  bool known;
  uint64_t size = FileSize(file, &known);
  if (!known) {
    *why = "its length could not be told";
    return false;
  }
  uint64_t room = file.position < size ? size - file.position : 0;
  *done = room < count ? static_cast<uint32_t>(room) : count;
  char name[kHostPathMax + 32];
  WithheldName(file, name, sizeof name);
  return WithholdWrite(name, file.position, bytes, *done, why);
}

// After a failed write: how many of the bytes at the changed site hold the
// new ones now, read back from the medium. False when they cannot be read.
bool NewBytesAtSite(const OpenFile& file, uint64_t at, uint16_t workOffset, uint16_t length,
                    uint16_t* newBytes) {
  uint8_t onMedium[16];
  uint32_t done = 0;
  const char* why = "";
  if (length > sizeof onMedium || !ReadBytes(file, at, onMedium, length, &done, &why) ||
      done != length) {
    return false;
  }
  *newBytes = 0;
  for (uint16_t i = 0; i < length; ++i) {
    *newBytes = static_cast<uint16_t>(*newBytes + (onMedium[i] == WorkByte(workOffset + i)));
  }
  return true;
}

// A read: told when it comes back short, for the account of the load.
bool Read(uint16_t handle, uint8_t* bytes, uint16_t count, uint16_t* moved) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  uint32_t done = 0;
  const char* why = "";
  if (!ReadBytes(*file, file->position, bytes, count, &done, &why)) {
    DiagnoseFailedTransfer(*file, "read", why);
    return false;
  }
  if (TheRunMode() == kCheckRun) {
    char name[kHostPathMax + 32];
    WithheldName(*file, name, sizeof name);
    OverlayWithheldWrites(name, file->position, bytes, done);
  }
  if (done < count) {
    AccountShortRead(done, count);
  }
  file->position += done;
  *moved = static_cast<uint16_t>(done);
  return true;
}

}  // namespace

uint8_t DosCurrentDrive() { return 0; }

bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  if ((path[0] != 'A' && path[0] != 'a') || path[1] != ':' || path[2] == 0) {
    return false;
  }
  for (const char* c = path + 2; *c != 0; ++c) {
    if (*c == '/' || *c == '\\') {
      return false;  // drive A's files lie in its root
    }
  }
  uint16_t slot = 0;
  while (slot < kOpenFileSlots && gOpenFiles[slot].inUse) {
    ++slot;
  }
  if (slot == kOpenFileSlots) {
    Diagnose(path + 2, "too many open files");
    AccountOpenFailed(true, "too many open files");
    return false;
  }
  OpenFile* file = &gOpenFiles[slot];
  if (!OpenOnDriveA(path + 2, &file->drive)) {
    AccountOpenFailed(file->drive.found, LastDiagnostic());
    return false;
  }
  file->inUse = true;
  file->position = 0;
  file->written = false;
  file->changed = false;
  file->writeFailed = false;
  *handle = static_cast<uint16_t>(kFirstHandle + slot);
  // The size the open found, as the file opened told it.
  uint64_t size = file->drive.inImage ? file->drive.entry.size : file->drive.openedSize;
  AccountFileOpened(file->drive.name, file->drive.place, file->drive.inImage, size);
  return true;
}

bool DosMoveFilePointer(uint16_t handle, ByteArg method, uint32_t offset, uint32_t* position) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  int64_t reached;
  if (method == kFromStart) {
    reached = offset;
  } else if (method == kFromEnd) {
    bool known;
    uint64_t size = FileSize(*file, &known);
    if (!known) {
      return false;
    }
    reached = static_cast<int64_t>(size) + static_cast<int32_t>(offset);
  } else {
    return false;
  }
  // The service hands back a 32-bit position: one it cannot give fails it,
  // rather than a file over 4 GiB being taken for its last bytes.
  if (reached < 0 || reached > static_cast<int64_t>(UINT32_MAX)) {
    DiagnoseFailedTransfer(*file, "seek",
                           reached < 0 ? "before the file's start" : "a position past 4 GiB");
    return false;
  }
  file->position = static_cast<uint64_t>(reached);
  *position = static_cast<uint32_t>(reached);
  return true;
}

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  return Read(handle, buffer, count, moved);
}

// What a whole read brought is kept: the write that follows writes only
// the bytes that differ from it. The account is told where it came from.
bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  OpenFile* file = FileOf(handle);
  uint64_t from = file != nullptr ? file->position : 0;
  if (!Read(handle, WorkBufferBytes(), count, moved)) {
    return false;
  }
  RecordLoaded(handle, from, WorkBufferBytes(), *moved);
  AccountLoadedFrom(from);
  return true;
}

// A write takes a request for each piece of changed bytes that lie
// together: an interruption meanwhile waits for the last of them, and for
// the account of the write, so that the line it prints names the file as
// written. A check's write is held in memory instead.
bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  HostHoldInterrupts();
  uint32_t done = 0;
  const char* why = "";
  bool ok;
  if (TheRunMode() == kCheckRun) {
    ok = (!file->drive.inImage || StillAsLoaded(*file, "not written")) &&
         WithholdTransfer(*file, WorkBufferBytes(), count, &done, &why);
    if (!ok && *why != 0) {
      DiagnoseFailedTransfer(*file, "write", why);
    }
  } else {
    // A file of an image changed by another program is not written; the
    // check says so itself.
    bool mayWrite = !file->drive.inImage || StillAsLoaded(*file, "not written");
    bool refused = false;
    ok = mayWrite && WriteChanged(handle, file, WorkBufferBytes(), count, &done, &why, &refused);
    if (refused) {
      // Nothing written: the check found another program's bytes there.
      DiagnoseFile(*file, why);
      mayWrite = false;
    }
    if (mayWrite && !ok) {
      // What the failed write left at the site it changed, read back.
      uint64_t at;
      uint16_t workOffset;
      uint16_t length;
      uint16_t newBytes = 0;
      bool known = AccountChangedSite(&at, &workOffset, &length) &&
                   NewBytesAtSite(*file, at, workOffset, length, &newBytes);
      AccountWriteFailed(why, known, newBytes);
    }
    file->written = file->written || ok;
  }
  if (ok) {
    file->position += done;
    *moved = static_cast<uint16_t>(done);
    if (done == count) {
      AccountWriteDone();
    }
  } else {
    file->writeFailed = true;
  }
  HostReleaseInterrupts();
  return ok;
}

bool DosClose(uint16_t handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  ImageResult marked = {kImageDone, ""};
  bool closed = true;
  // As DOS does when a written file is closed: the attribute and the time
  // and date, together, on the entry the file still has. A file whose bytes
  // the run left as they were keeps its entry as it was.
  if (file->changed && file->drive.inImage) {
    HostHoldInterrupts();
    closed = StillAsLoaded(*file, "its written time and archive attribute not set");
    if (closed) {
      DosTimestamp stamp = LocalDosTimestamp();
      marked = WriteStampedEntry(WriteTargetOf(*file), stamp);
      // The root the volume keeps holds the entry as it was: now as
      // written, or, after a failed write, as the image tells.
      uint8_t stamped[kFat12EntryBytes];
      Fat12StampedEntry(file->drive.entry, stamp, stamped);
      if (marked.what == kImageDone) {
        Fat12Wrote(file->drive.volume, file->drive.entry.entryOffset, stamped, kFat12EntryBytes);
      } else {
        Fat12ForgetTables(file->drive.volume);
      }
    }
    HostReleaseInterrupts();
  }
  if (marked.what == kImageRefused) {
    DiagnoseFile(*file, marked.why);
    closed = false;
  } else if (marked.what != kImageDone) {
    NoteImageWritten(*file);
    DiagnoseFailedTransfer(*file, "write", marked.why);
    closed = false;
  }
  ForgetLoaded(handle);
  // The time a written folder file is left with, for an undo to tell
  // whether another program changed the file since.
  const char* undoWhy = "";
  if (file->changed && !file->drive.inImage && !RecordTimeLeft(file->drive, &undoWhy) && closed) {
    DiagnoseFailedTransfer(*file, "undo file's write", undoWhy);
    closed = false;
  }
  // A written folder file's bytes are on the medium before the close
  // succeeds; an image's are flushed when its stage ends.
  const char* why = "";
  if (!CloseDriveFile(&file->drive, file->changed, &why) && closed) {
    DiagnoseFailedTransfer(*file, "close", why);
    closed = false;
  }
  file->inUse = false;
  return closed;
}

bool FlushStageWrites() { return FlushHeldDiskettes(); }

namespace {

// The writes a check withheld for the diskette before are not on a new one:
// an image's files are named "IMAGE|NAME", a folder's "FOLDER/FILE|NAME".
void ForgetWithheldOn(const char* diskette) {
  char start[kHostPathMax + 2];
  snprintf(start, sizeof start, "%s|", diskette);
  ForgetWithheldWritesUnder(start);
  snprintf(start, sizeof start, "%s%s", diskette, kHostPathSeparator);
  ForgetWithheldWritesUnder(start);
}

}  // namespace

void TakeChangedDiskettes() { LookAgainAtHeldDiskettes(ForgetWithheldOn); }

void CloseEveryFile() {
  for (uint16_t slot = 0; slot < kOpenFileSlots; ++slot) {
    if (gOpenFiles[slot].inUse) {
      DosClose(static_cast<uint16_t>(kFirstHandle + slot));
    }
  }
  FlushStageWrites();
  ReleaseHeldDiskettes();
}
