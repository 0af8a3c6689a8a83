// The DOS file services on every host: drive A's files, in a folder or in a
// diskette image, behind one handle each, through the operating system's
// calls of platform/host/host_os.h.
//
// Why a load failed is told on standard error, one line, naming the file and
// where it was looked for. The open, a seek or a read says so itself when it
// fails. The rest is inferred from the calls the run makes, since the host
// sees nothing else:
// - a file measured (moved to its end) at more than the WorkBuffer holds
//   and then closed with no transfer since was refused for its length;
// - a read into the program's own data (only the overlay directory's 400
//   bytes are read so) that comes back short found a file too short for
//   its directory; a short read into the WorkBuffer is told as such.
//
// The account of each target, one line as its outcome is known, is inferred
// the same way, from the bytes a whole read brought and the bytes written
// back over them, judged with the core's own searches.

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "fileio/overlay_directory.h"
#include "patch/signature_search.h"
#include "platform/dos_services.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/drive_a.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/local_time.h"
#include "platform/host/host_os.h"
#include "platform/host/run/changed_writes.h"
#include "platform/host/run/host_file_services.h"
#include "platform/host/run/overlay_members.h"
#include "platform/host/run/run_record.h"
#include "platform/work_buffer.h"

namespace {

struct OpenFile {
  bool inUse;
  DriveFile drive;
  uint64_t position;
  bool written;       // a write request succeeded
  bool changed;       // one of them changed a byte: the close stamps and flushes it
  bool measuredLong;  // measured past the WorkBuffer, nothing moved since
  uint64_t measured;
  // For the account:
  bool loadedWhole;      // the last WorkBuffer read brought all it asked for
  bool directoryRead;    // the overlay directory's 400 bytes were read
  bool writeFailed;      // a write failed: the run ends, its diagnostic said why
  uint16_t membersRead;  // WorkBuffer reads after the directory
};

// The bytes of the last whole WorkBuffer read, and where they came from, to
// tell what the write that follows changed.
uint8_t gLoaded[kWorkBufferSize];
uint64_t gLoadedAt = 0;
uint16_t gLoadedCount = 0;
bool gQuietAccount = false;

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

// The subjects of the account's lines, cut to their buffer.
constexpr size_t kSubjectMax = kHostPathMax + 32;

// Appends ": " and text to subject, when given.
void AppendPart(char* subject, const char* text) {
  size_t used = strlen(subject);
  for (const char* c = used > 0 ? ": " : ""; *c != 0 && used + 1 < kSubjectMax; ++c) {
    subject[used++] = *c;
  }
  for (; *text != 0 && used + 1 < kSubjectMax; ++text) {
    subject[used++] = *text;
  }
  subject[used] = 0;
}

// "PLACE" of a folder's file, "IMAGE: NAME" of an image's.
void SubjectOf(const OpenFile& file, char* subject) {
  subject[0] = 0;
  AppendPart(subject, file.drive.place);
  if (file.drive.inImage) {
    AppendPart(subject, file.drive.name);
  }
}

bool IsTarget(const char* name, TargetFile target) {
  return strcasecmp(name, TargetPath(target) + 2) == 0;
}

bool IsAnchored(const OpenFile& file) {
  return IsTarget(file.drive.name, kProgramFile) || IsTarget(file.drive.name, kFirstInstallFile);
}

uint16_t AnchorStartOf(const OpenFile& file) {
  return IsTarget(file.drive.name, kProgramFile) ? kProgramFileAnchorStart : 0;
}

// The member's name without its padding spaces, after the file's subject.
void MemberSubject(const OpenFile& file, uint16_t member, char* subject) {
  char name[kMemberNameLength + 1];
  MemberName(member, name);
  SubjectOf(file, subject);
  AppendPart(subject, name);
}

// What the write of count bytes from the WorkBuffer did to the bytes loaded.
void TellWritten(const OpenFile& file, uint16_t count) {
  char subject[kSubjectMax];
  if (file.directoryRead && file.membersRead > 0 && file.membersRead <= kMemberCount) {
    MemberSubject(file, static_cast<uint16_t>(file.membersRead - 1), subject);
  } else {
    SubjectOf(file, subject);
  }
  const uint8_t* written = WorkBufferBytes();
  uint16_t changed = 0;
  while (changed < count && written[changed] == gLoaded[changed]) {
    ++changed;
  }
  char reason[64];
  uint16_t site;
  if (changed < count) {
    if (!file.directoryRead && IsAnchored(file) &&
        FindAnchorPatchSite(AnchorStartOf(file), count, &site)) {
      changed = site;
    }
    snprintf(reason, sizeof reason, "patched at offset %llu",
             static_cast<unsigned long long>(gLoadedAt + changed));
  } else {
    snprintf(reason, sizeof reason, "%s",
             FindReplacementBefore(count, count, &site) ? "already patched"
                                                        : "no signature: written back unchanged");
  }
  Diagnose(subject, reason);
}

// A target closed without being written: why the run ends there, or why the
// optional file is skipped.
void TellClosedUnwritten(const OpenFile& file) {
  char subject[kSubjectMax];
  SubjectOf(file, subject);
  char reason[160];
  if (IsTarget(file.drive.name, kOptionalFile)) {
    if (file.loadedWhole) {
      Diagnose(subject, "no signature: written back unchanged");  // empty: no write request
      RecordTargetWritten(file.drive.name);
    } else {
      Diagnose(subject, "skipped: not loaded (the run goes on without it)");
    }
    return;
  }
  if (file.directoryRead && file.membersRead == 0) {
    for (uint16_t member = 0; member < kMemberCount; ++member) {
      DirectoryEntry entry;
      char fault[64];
      const char* why = MemberFault(member, &entry, fault, sizeof fault);
      if (why != nullptr) {
        MemberSubject(file, member, subject);
        snprintf(reason, sizeof reason, "%s: nothing written, the run ends here", why);
        Diagnose(subject, reason);
        return;
      }
    }
    return;
  }
  if (!file.loadedWhole || file.directoryRead) {
    return;  // a failed load, which its own diagnostic told
  }
  if (!IsAnchored(file)) {
    Diagnose(subject, "no signature: written back unchanged");  // empty: no write request
    RecordTargetWritten(file.drive.name);
    return;
  }
  uint16_t anchor;
  if (FindAnchor(AnchorStartOf(file), gLoadedCount, &anchor)) {
    snprintf(reason, sizeof reason,
             "the first anchor, at offset %u, lies closer than %u bytes to the start: not "
             "written, the run ends here",
             anchor, kAnchorToPatchSite);
  } else {
    snprintf(reason, sizeof reason,
             "no anchor at or after offset %u: not written, the run ends here",
             AnchorStartOf(file));
  }
  Diagnose(subject, reason);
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

WriteTarget WriteTargetOf(const OpenFile& file) {
  return {file.drive.place, file.drive.name, file.drive.file,
          file.drive.inImage ? &file.drive.volume : nullptr, &file.drive.entry};
}

// A write that changed bytes, or may have (one that failed part way): the
// image it went to is flushed before the console goes on.
void NoteImageWritten(const OpenFile& file) {
  HeldDiskette* held = file.drive.inImage ? HeldDisketteAt(file.drive.diskette) : nullptr;
  if (held != nullptr) {
    held->written = true;
  }
}

// A write request of count bytes at the file's position: only the bytes
// that differ from what was loaded there reach the medium.
bool WriteAtPosition(uint16_t handle, OpenFile* file, const uint8_t* bytes, uint16_t count,
                     uint32_t* done) {
  uint64_t left = count;
  if (file->drive.inImage) {
    // Never past the file's end: a write does not change its size.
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
  if (result.what == kImageRefused) {
    DiagnoseFile(*file, result.why);
    return false;
  }
  if (result.what != kImageDone) {
    DiagnoseFailedTransfer(*file, "write", result.why);
    return false;
  }
  *done = static_cast<uint32_t>(left);
  return true;
}

// One read or write request at the file's position, moving it on.
bool Transfer(uint16_t handle, uint8_t* bytes, uint16_t count, bool write, uint16_t* moved) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr || (write && file->drive.inImage && !StillAsLoaded(*file, "not written"))) {
    return false;
  }
  file->measuredLong = false;
  const char* why = "";
  uint32_t done = 0;
  bool ok = true;
  if (write) {
    if (!WriteAtPosition(handle, file, bytes, count, &done)) {
      return false;
    }
  } else if (file->drive.inImage) {
    uint16_t imageMoved = 0;
    ImageResult result = {kImageDone, ""};
    // The layer takes 32-bit positions; one past them reads nothing.
    if (file->position <= UINT32_MAX) {
      result = Fat12Read(file->drive.volume, file->drive.entry,
                         static_cast<uint32_t>(file->position), bytes, count, &imageMoved);
    }
    ok = result.what == kImageDone;
    why = result.why;
    done = imageMoved;
  } else {
    ok = HostReadAt(file->drive.file, file->position, bytes, count, &done, &why);
  }
  if (!ok) {
    DiagnoseFailedTransfer(*file, "read", why);
    return false;
  }
  file->written = file->written || write;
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
    return false;
  }
  OpenFile* file = &gOpenFiles[slot];
  if (!OpenOnDriveA(path + 2, &file->drive)) {
    if (IsTarget(path + 2, kOptionalFile) && !gQuietAccount) {
      Diagnose(file->drive.name, "skipped: not opened (the run goes on without it)");
    }
    return false;
  }
  file->inUse = true;
  file->position = 0;
  file->written = false;
  file->changed = false;
  file->measuredLong = false;
  file->loadedWhole = false;
  file->directoryRead = false;
  file->writeFailed = false;
  file->membersRead = 0;
  *handle = static_cast<uint16_t>(kFirstHandle + slot);
  RecordTargetOpened(path);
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
  file->measuredLong = method == kFromEnd && reached > kWorkBufferSize;
  file->measured = static_cast<uint64_t>(reached);
  // An empty file is loaded whole by its measure: no read request follows.
  if (method == kFromEnd && reached == 0 && !file->directoryRead) {
    file->loadedWhole = true;
    gLoadedAt = 0;
    gLoadedCount = 0;
  }
  *position = static_cast<uint32_t>(reached);
  return true;
}

// A short read is no failure of the service; the run judges it, and the
// host says what it found.
static bool ReadTellingShort(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved,
                             const char* shortReason) {
  if (!Transfer(handle, buffer, count, false, moved)) {
    return false;
  }
  if (*moved < count) {
    char why[64];
    snprintf(why, sizeof why, "%s (%u of %u bytes)", shortReason, *moved, count);
    DiagnoseFile(*FileOf(handle), why);
  }
  return true;
}

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  if (!ReadTellingShort(handle, buffer, count, moved, "too short for its directory")) {
    return false;
  }
  FileOf(handle)->directoryRead = *moved == count;
  return true;
}

bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  OpenFile* file = FileOf(handle);
  uint64_t from = file != nullptr ? file->position : 0;
  if (!ReadTellingShort(handle, WorkBufferBytes(), count, moved, "read came back short")) {
    return false;
  }
  file->loadedWhole = *moved == count;
  if (file->directoryRead) {
    ++file->membersRead;
  }
  RecordLoaded(handle, from, WorkBufferBytes(), *moved);
  memcpy(gLoaded, WorkBufferBytes(), *moved);
  gLoadedAt = from;
  gLoadedCount = *moved;
  return true;
}

// A write takes a request for each piece of changed bytes that lie
// together: an interruption meanwhile waits for the last of them, and for
// the account of the write, so that the line it prints names the file as
// written.
bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  HostHoldInterrupts();
  bool written = Transfer(handle, WorkBufferBytes(), count, true, moved);
  OpenFile* file = FileOf(handle);
  if (file != nullptr && !written) {
    file->writeFailed = true;
  } else if (file != nullptr && !gQuietAccount && *moved == count && file->loadedWhole &&
             count == gLoadedCount) {
    TellWritten(*file, count);
    RecordTargetWritten(file->drive.name);
  }
  HostReleaseInterrupts();
  return written;
}

bool DosClose(uint16_t handle) {
  OpenFile* file = FileOf(handle);
  if (file == nullptr) {
    return false;
  }
  if (file->measuredLong) {
    char why[64];
    snprintf(why, sizeof why, "longer than %u,%03u bytes (%llu bytes)", kWorkBufferSize / 1000U,
             kWorkBufferSize % 1000U, static_cast<unsigned long long>(file->measured));
    DiagnoseFile(*file, why);
  }
  if (!file->written && !file->writeFailed && !gQuietAccount) {
    TellClosedUnwritten(*file);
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
      marked = WriteStampedEntry(WriteTargetOf(*file), LocalDosTimestamp());
    }
    HostReleaseInterrupts();
  }
  if (marked.what == kImageRefused) {
    DiagnoseFile(*file, marked.why);
    closed = false;
  } else if (marked.what != kImageDone) {
    DiagnoseFailedTransfer(*file, "write", marked.why);
    closed = false;
  }
  ForgetLoaded(handle);
  // A written folder file's bytes are on the medium before the close
  // succeeds; an image's are flushed before the console goes on.
  const char* why = "";
  if (!CloseDriveFile(&file->drive, file->changed, &why) && closed) {
    DiagnoseFailedTransfer(*file, "close", why);
    closed = false;
  }
  file->inUse = false;
  return closed;
}

bool OpenFilePlace(uint16_t handle, const char** place, uint64_t* size) {
  OpenFile* file = FileOf(handle);
  bool known = false;
  if (file == nullptr) {
    return false;
  }
  *place = file->drive.place;
  *size = FileSize(*file, &known);
  return known;
}

void QuietAccount() { gQuietAccount = true; }

void CloseEveryFile() {
  for (uint16_t slot = 0; slot < kOpenFileSlots; ++slot) {
    if (gOpenFiles[slot].inUse) {
      DosClose(static_cast<uint16_t>(kFirstHandle + slot));
    }
  }
  FlushStageWrites();
  ReleaseHeldDiskettes();
}

bool FlushStageWrites() { return FlushHeldDiskettes(); }

void TakeChangedDiskettes() { RemountHeldDevices(); }
