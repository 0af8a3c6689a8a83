// The checks made at start on each DISKETTE named, before anything is
// printed or opened.
#pragma once

// Each DISKETTE must be a directory, or a regular file that is a writable
// FAT12 image attached to no loop device and within the file-size limit,
// which is then held for the run (held_diskettes.h), locked against every
// other program. The first one refused is diagnosed ("PATH: why") and the
// answer is false.
bool CheckDiskettesAtStart();
