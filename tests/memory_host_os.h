// The operating system of platform/host/host_os.h over memory, for running
// the host's own file services and FAT12 layer with no file at all: one
// diskette image, held by the caller, is the only file there is, under its
// path (and, when set, an undo file under its own); there are no folders. The image is read and
// written in place, as a file would be: a read past its end comes back short, a write past it
// lengthens it, and a fault chosen by request number fails a request or
// cuts a transfer short. Every call on a file that is not open stops the process.
// The console is a buffer with a number of keys, each echoed as 'k', and
// the end of the process is the caller's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

struct MemoryImage {
  const char* path;
  uint8_t* bytes;
  uint32_t length;    // the file's length now
  uint32_t capacity;  // a write past this fails, as on a full disk
};

// Makes image the only file, and forgets every open file, lock, request
// and fault.
void SetMemoryImage(MemoryImage* image);
// After SetMemoryImage: undo is a second file, under its own path, there
// when exists; HostCreateNew makes it (empty) when it is not, and
// HostRemoveFile removes it. Its requests are counted as the image's are.
void SetMemoryUndoFile(MemoryImage* undo, bool exists);
bool MemoryUndoFileExists();

// The requests of the image, counted from 1 in the order they come: each
// open, lock, read, write, and flush or written close.
enum MemoryRequestKind : uint8_t {
  kMemoryOpen,
  kMemoryLock,
  kMemoryRead,
  kMemoryWrite,
  kMemoryClose
};
struct MemoryRequest {
  MemoryRequestKind kind;
  uint64_t offset;  // a read's or write's
  uint32_t count;
};
const char* MemoryRequestName(MemoryRequestKind kind);

// One request to fault: the number-th fails, or, a read or write, moves at
// most cut bytes (cut 0: it fails). Number 0: none.
struct MemoryFault {
  uint32_t number;
  uint32_t cut;
};
void SetMemoryFault(MemoryFault fault);
// Every read that touches count bytes at offset fails from now on, as a
// bad sector there would fail it; count 0: none.
void SetMemoryUnreadable(uint64_t offset, uint32_t count);
// Whether a request failed by the fault.
bool MemoryRequestFailed();
// The requests since the image was set.
const std::vector<MemoryRequest>& MemoryRequests();

// Called before every write of the image with the range it writes.
void WatchMemoryWrites(void (*watch)(uint64_t offset, uint32_t count));

// How many opens of the image there are now (the undo file a run keeps
// open to its end, each record flushed, is not counted).
uint32_t OpenMemoryFiles();

// Empties the console's output and gives it keys keys to strike; after the
// last one, the keys end.
void SetMemoryConsole(uint32_t keys);
// What the run printed and echoed.
const std::string& MemoryConsoleOutput();
// From the first output that starts with text on, every output fails, as
// on a console whose reader went away; nullptr: none. Set after the keys.
void LoseMemoryConsoleAt(const char* text);

// Called at the end of the process with its status; it must not return.
void OnMemoryProcessEnd(void (*end)(int status));

// The local time the host is told, and how DOS stamps it.
constexpr HostCalendar kMemoryHostCalendar = {2026, 12, 22, 13, 37, 42};
constexpr DosTimestamp kMemoryHostTime = {13 << 11 | 37 << 5 | 21, 46 << 9 | 12 << 5 | 22};
