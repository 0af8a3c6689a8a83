// The DISKETTEs that stand for drive A: folders and FAT12 images, in the
// order given, or else the start directory.
#pragma once

#include <stdint.h>

#include "platform/host/host_os.h"

// Takes the paths given (kept, not copied); none means the start directory.
void SetDiskettes(const char* const* paths, int count);

// From here on every DISKETTE image is opened for reading only, under a
// shared lock, and neither a write-protected image nor a loop device's image
// is refused: what --check needs, which writes nothing.
void SetDiskettesForReading();
bool DiskettesForReading();

// The DISKETTEs named on the command line: the ones checked at start.
int GivenDisketteCount();

// The places drive A's files are looked for in, in order: the DISKETTEs
// given, or the start directory alone.
int DriveADisketteCount();
const char* DiskettePath(int index);

// The diskette whose prompt a stage shows ("Startup Diskette"), by the
// stage's number; "diskette" for a number past them.
const char* StageDisketteName(uint8_t stage);
