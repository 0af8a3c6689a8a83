// The DISKETTEs that stand for drive A: folders and FAT12 images, in the
// order given, or else the start directory.
#pragma once

#include <stdint.h>

#include "platform/host/host_os.h"

// Takes the paths given (kept, not copied); none means the start directory.
void SetDiskettes(const char* const* paths, int count);

// Whether every DISKETTE image is opened for reading only, under a shared
// lock, with neither a write-protected image nor a loop device's image
// refused: for a run that writes nothing (run_mode.h).
bool DiskettesForReading();
// From here on they are opened for reading only, whatever the run: an
// undo's check of its records; then for writing again, as the run opens
// them, once every record has passed.
void SetDiskettesForReading();
void SetDiskettesForWriting();

// The DISKETTEs named on the command line: the ones checked at start.
int GivenDisketteCount();

// The places drive A's files are looked for in, in order: the DISKETTEs
// given, or the start directory alone.
int DriveADisketteCount();
const char* DiskettePath(int index);

// Where a name of drive A was not found, in the words of what was given:
// "in no folder given", "on no image given", "on no diskette given" (a
// drive, or folders and images together), or "not in the current
// directory" when nothing was named.
const char* NotOnAnyDiskette();

// The diskette whose prompt a stage shows ("Startup Diskette"), by the
// stage's number; "diskette" for a number past them.
const char* StageDisketteName(uint8_t stage);
