// The checks made at start on each DISKETTE named, before anything is
// printed or opened.
#pragma once

// Each DISKETTE must be a directory, or a regular file that is a writable
// FAT12 image attached to no loop device and within the file-size limit,
// which is then held for the run (held_diskettes.h), locked against every
// other program. Every one refused is diagnosed ("PATH: why"), all in one
// pass, and the answer is then false. When refusedForWriting is given, a
// refusal that concerns writing alone (write protection, the file-size
// limit, a loop device, another program's lock that the run's own would
// meet) goes to it instead, and the image is checked on as if writable.
bool CheckDiskettesAtStart(void (*refusedForWriting)(const char* path, const char* reason));
