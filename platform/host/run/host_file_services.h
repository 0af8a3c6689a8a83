// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

#include <stdint.h>

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then. Then flushes the images written (FlushStageWrites) and
// lets every image held go, with its locks: the run ends.
void CloseEveryFile();

// Flushes every image written since the last flush, once each: called when
// a stage's writes are over, before the console goes on (a text, a key) and
// before the run ends, so that every account line that says a file was
// patched or written is on the medium. A flush that fails is diagnosed;
// false when one did. Safe in a signal handler.
bool FlushStageWrites();

// After each key: a drive's diskette may have been changed, so each
// device's volume is read again (its boot sector, then at each open its
// FAT and root), as a new diskette's.
void TakeChangedDiskettes();

// Where the file behind a handle the run holds open was found (an image's
// path, or a folder's file's path) and its length. False for a handle not open.
bool OpenFilePlace(uint16_t handle, const char** place, uint64_t* size);

// Stops the account of each target on standard error: --check tells its own.
void QuietAccount();
