// What each host's operating system provides to the shared host code: files
// by path, transfers at a position, a folder's names, a lock, the checks
// made on a path, the local time, and the console's bytes and keys. One
// implementation per operating system (platform/posix/, platform/windows/);
// nothing above this line calls the operating system, and this file includes
// nothing above it.
//
// On failure *why, where there is one, is the system's reason in a few words
// (as strerror gives it), and the outputs are not set.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The longest path the host handles, with its NUL.
constexpr uint32_t kHostPathMax = 4096;

// A block device is a diskette drive, a card reader or a loop device: a
// diskette's sectors, as an image holds them.
enum HostPathKind { kHostMissing, kHostDirectory, kHostRegular, kHostBlockDevice, kHostOther };

// What the shared code needs to know of a path or an open file.
struct HostPathFacts {
  HostPathKind kind;
  // The owner's write permission, or the lack of a read-only attribute. For
  // a block device, whose group decides who may open it, only an open one
  // tells: false when it is read-only (a write-protected diskette).
  bool ownerWritable;
  uint64_t size;    // for a block device, only an open one tells; 0 by path
  uint64_t device;  // with inode, tells one file from another
  uint64_t inode;
};

// What joins a folder's path and a name in it ("/", or "\\" on Windows).
extern const char kHostPathSeparator[];

// An open file. Valid only between HostOpen and its close.
struct HostFile {
  intptr_t os;
};

// The folder's entry whose name equals name without regard to case, into
// found (NUL-terminated). When several do, the lowest in byte order wins, so
// that an all-upper-case name, as DOS writes it, comes first.
bool HostFindInFolder(const char* folder, const char* name, char* found, size_t foundSize);

// Calls each with the name and length of every regular file of folder, in
// the order the folder holds them; nothing for a folder that cannot be read.
void HostEachFileInFolder(const char* folder,
                          void (*each)(void* context, const char* name, uint64_t size),
                          void* context);

// The facts of the file at path; a missing path is kHostMissing with *why set.
bool HostPathFactsOf(const char* path, HostPathFacts* facts, const char** why);
bool HostFileFacts(HostFile file, HostPathFacts* facts, const char** why);

// Opens path for reading and writing, without waiting (a FIFO swapped in
// under the name cannot hang the open) and without becoming a terminal's.
// A block device is opened exclusively: one that is mounted, or held so by
// another program, does not open, and *why says which and what to do.
bool HostOpen(const char* path, HostFile* file, const char** why);
// Opens path for reading only, in the same way: what --check looks at.
bool HostOpenForReading(const char* path, HostFile* file, const char** why);
// Closes a file that was not written.
void HostClose(HostFile file);

// One transfer request of up to count bytes at offset; *moved may be short
// (0 at or past the end for a read).
bool HostReadAt(HostFile file, uint64_t offset, uint8_t* bytes, uint32_t count, uint32_t* moved,
                const char** why);
bool HostWriteAt(HostFile file, uint64_t offset, const uint8_t* bytes, uint32_t count,
                 uint32_t* moved, const char** why);

// Makes sure the count bytes from offset have room on the medium, changing
// no byte and not the file's size, so that a write there cannot run out of
// room part way. True where nothing can be reserved (a device, a file
// system without the service): there the write itself finds out.
bool HostReserve(HostFile file, uint64_t offset, uint64_t count, const char** why);

// An exclusive lock on the whole file, not waiting: fails when another
// program holds a lock of any kind the system knows on any part of it.
// Released by the close.
bool HostLock(HostFile file, const char** why);
// A shared lock, not waiting: other readers may hold one too, a writer's
// exclusive lock makes it fail.
bool HostLockShared(HostFile file, const char** why);
// Whether another program holds a lock on the file that would make
// HostLock fail, told without taking one; *why names its kind. False where
// the system cannot tell.
bool HostLockHeldElsewhere(HostFile file, const char** why);

// A file's time of last modification, as the system keeps it: seconds
// since 1970 and the part of a second past them.
struct HostFileTime {
  int64_t seconds;
  uint32_t nanoseconds;
};

bool HostModifiedTime(HostFile file, HostFileTime* time, const char** why);
// Sets it, leaving the time of last access as it is.
bool HostSetModifiedTime(HostFile file, const HostFileTime& time, const char** why);

// Creates path as a new file, open for writing: fails when anything is
// there already, so that nothing is ever written over. Once the open
// succeeds, the new name is on the medium too.
bool HostCreateNew(const char* path, HostFile* file, const char** why);
// Puts every byte written to the file so far on the medium.
bool HostFlush(HostFile file, const char** why);
// Removes the file at path, which the program made itself and closed;
// nothing is told when it cannot.
void HostRemoveFile(const char* path);
// Whether path is a symbolic link (or, on Windows, any reparse point), told
// of the link itself and not of what it points to.
bool HostPathIsLink(const char* path);

// Where sector-image archives are taken (the Linux program): an archive's
// diskette is held in memory while a run uses it, and written back as a new
// file put in the archive's place.
//
// A new, empty file held in memory alone, open for reading and writing; it
// is gone once closed.
bool HostCreateMemoryFile(HostFile* file, const char** why);
// Puts the file at from in to's place in one step, with the permissions of
// original (the open file at to), and the folder's change on the medium: a
// cut leaves to as it was or as from was, whole.
bool HostReplaceFile(HostFile original, const char* from, const char* to, const char** why);

// What makes a written byte safe.
//
// Closes a file that was written: its bytes reach the medium first, and a
// flush or a close that fails fails it, with *why set; the file is closed
// either way.
bool HostCloseWritten(HostFile file, const char** why);
// Drops what the system holds in memory of an open block device's sectors,
// so that the next read reads the medium: the diskette in a drive may have
// been changed. Its written bytes must have been flushed first. Nothing for
// a regular file.
void HostForgetCached(HostFile file);
// The most bytes a file of the process may reach (UINT64_MAX for no limit):
// a write past it fails.
uint64_t HostFileSizeLimit();
// Sets up the process before anything else runs: each standard stream that
// is closed is opened on the null device, so that no file of the run takes
// its place, and a write cut short by the file-size limit fails as a write
// rather than ending the process.
// False when a closed one cannot be opened: the program must then not run.
bool HostStartProcess();

// Of the count images at paths (facts[i] those of paths[i]), the index of
// the first one attached to a loop device (or any such tie of the system's
// that lets a mounted file system write it under us), whose path is then
// stored in device (size bytes, NUL-terminated); -1 when none is. Every loop
// device there is is looked at once, for all of them together.
//
// Between HostKeepLoopDevices(true) and HostKeepLoopDevices(false) the
// system's list of loop devices is asked once, at the first look, and its
// answer serves the looks that follow: the checks at start look at each
// image given in turn, within one pass.
void HostKeepLoopDevices(bool keep);
int HostFirstImageAttached(int count, const char* const* paths, const HostPathFacts* facts,
                           char* device, size_t size);

// Whether path names a removable drive by its letter alone ("A:", "A:\\"),
// whose diskette the user may change at any prompt. Only Windows names a
// drive so; a Linux drive is its block device.
bool HostRemovableDrive(const char* path);
// The serial number and label (UTF-8, NUL-terminated, cut to size bytes)
// of the volume in the removable drive path names, as the system tells
// them now: another diskette put in is another volume. False when it
// cannot tell (no diskette in the drive), and for a path that names no
// such drive.
bool HostDriveVolume(const char* path, uint32_t* serial, char* label, size_t size);

// Remembers the current directory, by path, as the default drive A. Each
// open looks it up anew, so a diskette changed there is seen.
void HostRememberStartDirectory();
// The directory the program started in (an absolute path, or ".").
const char* HostStartDirectory();

// A moment of the local calendar, as the system gives it.
struct HostCalendar {
  uint16_t year;  // 2026
  uint8_t month;  // 1 to 12
  uint8_t day;    // 1 to 31
  uint8_t hour;   // 0 to 23
  uint8_t minute;
  uint8_t second;  // 0 to 59, or 60 for a leap second
};

// The local time now; false when the system cannot tell it.
bool HostLocalCalendar(HostCalendar* now);

// Between these two, an interruption that would end the run (Ctrl-C, a
// terminal's quit or hang-up, a request to terminate, Ctrl-Break) waits, and
// takes effect at the release: one write request of the run may take several
// transfers, and a file must never be left with part of one. Not nested.
void HostHoldInterrupts();
void HostReleaseInterrupts();

// Writes all count bytes to standard output.
bool HostWriteOutput(const char* bytes, uint32_t count, const char** why);

// Writes count bytes to standard error, as one request; safe in a signal
// handler. A failure is not reported: there is nowhere left to report it.
void HostWriteError(const char* bytes, uint32_t count);

// The shared code's part of an interruption that ends the run (cause names
// it: "SIGINT", "Ctrl-C"), called by the operating system's part outside
// any write request, once the console is put back and before the process
// ends by the interruption. Defined above this line; it may run in a signal
// handler and calls only what is safe there.
void HostRunInterrupted(const char* cause);

// When standard input is a terminal or console, puts it in key mode (one
// key, no Enter, no echo by the system, what was typed before dropped) until
// HostLeaveKeyMode, which may be called at any time and puts back the
// settings it found.
void HostEnterKeyMode();
void HostLeaveKeyMode();

// kHostHungUp: the terminal hung up, or was told it did, while a key was
// awaited.
enum HostKeyOutcome { kHostKeyStruck, kHostKeysEnded, kHostKeysUnreadable, kHostHungUp };

// One keystroke, as its echo: from a pipe or a file the byte as it came; at
// a terminal or console (atConsole) the key's first character in UTF-8, none
// for a key without one.
struct HostKey {
  char echo[8];
  uint32_t length;
  bool atConsole;
};

// Reads one keystroke: from a pipe or a file, one byte; at a terminal or
// console, one key and all that arrives within gapMilliseconds of what came
// before it. *why is set when the keys are unreadable.
HostKeyOutcome HostReadKey(uint32_t gapMilliseconds, HostKey* key, const char** why);

// Writes the echo of key to standard output, as the console shows it.
bool HostEchoKey(const HostKey& key, const char** why);

// The host's words for its keys in the run's lines. A prompt shown again
// ends its line with what the user can do ("Ctrl-C ends the run, with
// nothing more written"); when the keys end, the line that ends the run
// names them (kHostKeysName: "standard input") and says how
// (kHostEndOfKeys: "ended"), before " at" the prompt it stopped at.
extern const char kHostPromptAgainAdvice[];
extern const char kHostKeysName[];
extern const char kHostEndOfKeys[];

// Ends the process with status.
[[noreturn]] void HostEndProcess(int status);

// Whether standard error and standard output write to the same file (a
// terminal or console, a pipe, a log file), which then holds the console's
// bytes and the diagnostics on the same lines.
bool HostErrorSharesOutput();
