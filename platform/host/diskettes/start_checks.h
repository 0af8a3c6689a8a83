// The checks made at start on each DISKETTE named, before anything is
// printed or opened.
#pragma once

#include <stdint.h>

// A file the run cannot go without ("QVMEX.OVL"), and the stage whose
// diskette holds it: handed over by the program's entry before the checks.
void NeedFileOfStage(const char* name, uint8_t stage);

// Each DISKETTE must be a directory, or a regular file that is a writable
// FAT12 image attached to no loop device and within the file-size limit,
// which is then held for the run (held_diskettes.h), locked against every
// other program, or a block device that holds such a volume; and no file
// may be named twice, in any spelling. When the DISKETTEs are image files
// alone, no key can bring a file that none of them holds: each file needed
// must then lie in the root of one of them. Every one refused is diagnosed
// ("PATH: why"), all in one pass, and the answer is then false, with
// nothing held. When
// refusedForWriting is given, a refusal that concerns writing alone (write
// protection, the file-size limit, a loop device, another program's lock
// that the run's own would meet) goes to it instead, and the image is
// checked on as if writable.
bool CheckDiskettesAtStart(void (*refusedForWriting)(const char* path, const char* reason));
