#include "tests/memory_host_os.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

const char kHostPathSeparator[] = "/";

namespace {

// One open of the image, with its lock; flock's locks belong to an open,
// so two opens of one image in one process exclude each other.
struct MemoryOpen {
  bool open;
  bool locked;
  bool undo;  // the undo file's, not the image's
};

constexpr uint32_t kMostOpen = 8;

MemoryImage* gImage = nullptr;
MemoryImage* gUndo = nullptr;
bool gUndoExists = false;
MemoryOpen gOpens[kMostOpen];
std::vector<MemoryRequest> gRequests;
MemoryFault gFault = {0, 0};
bool gRequestFailed = false;
uint64_t gUnreadableAt = 0;
uint32_t gUnreadableBytes = 0;
void (*gWatch)(uint64_t, uint32_t) = nullptr;
bool gInterruptsHeld = false;
std::string gOutput;
uint32_t gKeysLeft = 0;
const char* gConsoleLostAt = nullptr;
bool gConsoleLost = false;
void (*gEnd)(int) = nullptr;

[[noreturn]] void Misuse(const char* what) {
  std::fprintf(stderr, "memory host: %s\n", what);
  std::abort();
}

MemoryOpen& OpenOf(HostFile file) {
  if (file.os < 0 || file.os >= static_cast<intptr_t>(kMostOpen) || !gOpens[file.os].open) {
    Misuse("a call on a file that is not open");
  }
  return gOpens[file.os];
}

bool IsImage(const char* path) { return gImage != nullptr && std::strcmp(path, gImage->path) == 0; }

bool IsUndo(const char* path) { return gUndo != nullptr && std::strcmp(path, gUndo->path) == 0; }

MemoryImage* FileOf(HostFile file) { return OpenOf(file).undo ? gUndo : gImage; }

void FactsOf(const MemoryImage* file, HostPathFacts* facts) {
  facts->kind = kHostRegular;
  facts->ownerWritable = true;
  facts->size = file->length;
  facts->device = 1;
  facts->inode = file == gUndo ? 2 : 1;
}

// Counts the request; false when it is the one to fail.
bool Request(MemoryRequestKind kind, uint64_t offset, uint32_t count, const char** why) {
  gRequests.push_back({kind, offset, count});
  bool transfer = kind == kMemoryRead || kind == kMemoryWrite;
  if (gRequests.size() == gFault.number && (!transfer || gFault.cut == 0)) {
    gRequestFailed = true;
    *why = "Input/output error";
    return false;
  }
  return true;
}

// How many of count bytes this transfer moves, which Request counted.
uint32_t Cut(uint32_t count) {
  bool cut = gRequests.size() == gFault.number && gFault.cut < count;
  return cut ? gFault.cut : count;
}

}  // namespace

void SetMemoryImage(MemoryImage* image) {
  gImage = image;
  gUndo = nullptr;
  gUndoExists = false;
  std::memset(gOpens, 0, sizeof gOpens);
  gRequests.clear();
  gFault = {0, 0};
  gRequestFailed = false;
  gUnreadableBytes = 0;
}

void SetMemoryUndoFile(MemoryImage* undo, bool exists) {
  gUndo = undo;
  gUndoExists = exists;
}

bool MemoryUndoFileExists() { return gUndoExists; }

const char* MemoryRequestName(MemoryRequestKind kind) {
  const char* const names[] = {"open", "lock", "read", "write", "close"};
  return names[kind];
}

void SetMemoryFault(MemoryFault fault) { gFault = fault; }
void SetMemoryUnreadable(uint64_t offset, uint32_t count) {
  gUnreadableAt = offset;
  gUnreadableBytes = count;
}
bool MemoryRequestFailed() { return gRequestFailed; }
const std::vector<MemoryRequest>& MemoryRequests() { return gRequests; }
void WatchMemoryWrites(void (*watch)(uint64_t, uint32_t)) { gWatch = watch; }

uint32_t OpenMemoryFiles() {
  uint32_t count = 0;
  for (const MemoryOpen& open : gOpens) {
    count += open.open && !open.undo ? 1 : 0;
  }
  return count;
}

bool HostFindInFolder(const char*, const char*, char*, size_t) { return false; }

void HostEachFileInFolder(const char*, void (*)(void*, const char*, uint64_t), void*) {}

bool HostPathFactsOf(const char* path, HostPathFacts* facts, const char** why) {
  bool undo = IsUndo(path) && gUndoExists;
  if (!IsImage(path) && !undo) {
    facts->kind = kHostMissing;
    *why = "No such file or directory";
    return false;
  }
  FactsOf(undo ? gUndo : gImage, facts);
  return true;
}

bool HostFileFacts(HostFile file, HostPathFacts* facts, const char**) {
  FactsOf(FileOf(file), facts);
  return true;
}

// An open of the image or of the undo file, counted as a request.
bool OpenFile(bool undo, HostFile* file, const char** why) {
  if (!Request(kMemoryOpen, 0, 0, why)) {
    return false;
  }
  for (uint32_t i = 0; i < kMostOpen; ++i) {
    if (!gOpens[i].open) {
      gOpens[i] = {true, false, undo};
      file->os = static_cast<intptr_t>(i);
      return true;
    }
  }
  *why = "Too many open files";
  return false;
}

bool HostOpen(const char* path, HostFile* file, const char** why) {
  bool undo = IsUndo(path) && gUndoExists;
  if (!IsImage(path) && !undo) {
    *why = "No such file or directory";
    return false;
  }
  return OpenFile(undo, file, why);
}

bool HostOpenForReading(const char* path, HostFile* file, const char** why) {
  return HostOpen(path, file, why);
}

void HostClose(HostFile file) { OpenOf(file) = {false, false, false}; }

// Memory is the medium: nothing to flush, but a fault fails it as a flush
// that fails; the file is closed either way.
bool HostCloseWritten(HostFile file, const char** why) {
  OpenOf(file);
  bool closed = Request(kMemoryClose, 0, 0, why);
  HostClose(file);
  return closed;
}

// Counted as a written close is: the request that makes bytes safe.
bool HostFlush(HostFile file, const char** why) {
  OpenOf(file);
  return Request(kMemoryClose, 0, 0, why);
}

void HostForgetCached(HostFile file) { OpenOf(file); }

// The run over memory writes no folder's file: no file has a time.
bool HostModifiedTime(HostFile, HostFileTime*, const char** why) {
  *why = "not in memory";
  return false;
}

bool HostSetModifiedTime(HostFile, const HostFileTime&, const char** why) {
  *why = "not in memory";
  return false;
}

// Only the undo file can be made, once, until it is removed.
bool HostCreateNew(const char* path, HostFile* file, const char** why) {
  if (!IsUndo(path) || gUndoExists) {
    *why = IsUndo(path) ? "File exists" : "Read-only file system";
    return false;
  }
  if (!OpenFile(true, file, why)) {
    return false;
  }
  gUndoExists = true;
  gUndo->length = 0;
  return true;
}

void HostRemoveFile(const char* path) {
  if (IsUndo(path)) {
    gUndoExists = false;
    gUndo->length = 0;
  }
}

bool HostPathIsLink(const char*) { return false; }
// Nor does it take sector-image archives.
bool HostCreateMemoryFile(HostFile*, const char** why) {
  *why = "not in memory";
  return false;
}

bool HostReplaceFile(HostFile, const char*, const char*, const char** why) {
  *why = "Read-only file system";
  return false;
}

uint64_t HostFileSizeLimit() { return UINT64_MAX; }

bool HostStartProcess() { return true; }

bool HostReadAt(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* moved,
                const char** why) {
  MemoryImage* read = FileOf(file);
  if (!Request(kMemoryRead, offset, count, why)) {
    return false;
  }
  if (read == gImage && gUnreadableBytes > 0 && offset < gUnreadableAt + gUnreadableBytes &&
      gUnreadableAt < offset + count) {
    *why = "Input/output error";
    return false;
  }
  uint64_t left = offset < read->length ? read->length - offset : 0;
  *moved = Cut(left < count ? static_cast<uint32_t>(left) : count);
  if (*moved > 0) {
    std::memcpy(bytes, read->bytes + offset, *moved);
  }
  return true;
}

bool HostWriteAt(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                 uint32_t* moved, const char** why) {
  MemoryImage* written = FileOf(file);
  if (!Request(kMemoryWrite, offset, count, why)) {
    return false;
  }
  if (offset > written->capacity || count > written->capacity - offset) {
    *why = "No space left on device";
    return false;
  }
  count = Cut(count);
  if (gWatch != nullptr && written == gImage) {
    gWatch(offset, count);
  }
  std::memcpy(written->bytes + offset, bytes, count);
  if (offset + count > written->length) {
    written->length = static_cast<uint32_t>(offset + count);
  }
  *moved = count;
  return true;
}

// Room there is up to the capacity; asking for it is no request.
bool HostReserve(HostFile file, uint64_t offset, uint64_t count, const char** why) {
  MemoryImage* reserved = FileOf(file);
  if (offset > reserved->capacity || count > reserved->capacity - offset) {
    *why = "No space left on device";
    return false;
  }
  return true;
}

bool HostLock(HostFile file, const char** why) {
  MemoryOpen& open = OpenOf(file);
  if (!Request(kMemoryLock, 0, 0, why)) {
    return false;
  }
  for (const MemoryOpen& other : gOpens) {
    if (&other != &open && other.open && other.locked && other.undo == open.undo) {
      *why = "Resource temporarily unavailable";
      return false;
    }
  }
  open.locked = true;
  return true;
}

bool HostLockShared(HostFile file, const char** why) { return HostLock(file, why); }

bool HostLockHeldElsewhere(HostFile, const char**) { return false; }

void HostKeepLoopDevices(bool) {}

int HostFirstImageAttached(int, const char* const*, const HostPathFacts*, char*, size_t) {
  return -1;
}

bool HostRemovableDrive(const char*) { return false; }

bool HostDriveVolume(const char*, uint32_t*, char*, size_t) { return false; }

void HostRememberStartDirectory() {}

// No folder is there: a run without a DISKETTE finds nothing.
const char* HostStartDirectory() { return "/memory"; }

bool HostLocalCalendar(HostCalendar* now) {
  *now = kMemoryHostCalendar;
  return true;
}

bool HostErrorSharesOutput() { return false; }

// Nothing interrupts a run in memory; the pairs are checked, as a hold
// never released would keep Ctrl-C off for the rest of a real run.
void HostHoldInterrupts() {
  if (gInterruptsHeld) {
    Misuse("interruptions held twice");
  }
  gInterruptsHeld = true;
}

void HostReleaseInterrupts() {
  if (!gInterruptsHeld) {
    Misuse("interruptions released but not held");
  }
  gInterruptsHeld = false;
}

void SetMemoryConsole(uint32_t keys) {
  gOutput.clear();
  gKeysLeft = keys;
  gConsoleLostAt = nullptr;
  gConsoleLost = false;
}

void LoseMemoryConsoleAt(const char* text) { gConsoleLostAt = text; }

const std::string& MemoryConsoleOutput() { return gOutput; }

void OnMemoryProcessEnd(void (*end)(int)) { gEnd = end; }

bool HostWriteOutput(const char* bytes, uint32_t count, const char** why) {
  gConsoleLost = gConsoleLost || (gConsoleLostAt != nullptr &&
                                  std::string(bytes, count).rfind(gConsoleLostAt, 0) == 0);
  if (gConsoleLost) {
    *why = "Broken pipe";
    return false;
  }
  gOutput.append(bytes, count);
  return true;
}

void HostEnterKeyMode() {}
void HostLeaveKeyMode() {}

HostKeyOutcome HostReadKey(uint32_t, HostKey* key, const char**) {
  if (gKeysLeft == 0) {
    return kHostKeysEnded;
  }
  --gKeysLeft;
  key->echo[0] = 'k';
  key->length = 1;
  key->atConsole = false;
  return kHostKeyStruck;
}

// The words of the command line's programs.
const char kHostPromptAgainAdvice[] = "Ctrl-C ends the run, with nothing more written";
const char kHostKeysName[] = "standard input";
const char kHostEndOfKeys[] = "ended";

bool HostEchoKey(const HostKey& key, const char** why) {
  return HostWriteOutput(key.echo, key.length, why);
}

void HostEndProcess(int status) {
  if (gEnd == nullptr) {
    Misuse("the process ended with no one to end it");
  }
  gEnd(status);
  Misuse("the process's end returned");
}
