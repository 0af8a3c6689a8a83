// What the program is run for, chosen once from its command line: the
// patch run, its check, the undo of a run, or the check of that. Every part
// of the host asks here.
#pragma once

enum RunMode { kPatchRun, kCheckRun, kUndoRun, kCheckUndoRun };

void SetRunMode(RunMode mode);
RunMode TheRunMode();

// Whether the run writes nothing at all: a check, of the patch run or of an
// undo. Every DISKETTE image is then opened for reading only, under a shared
// lock, and neither a write-protected image nor a loop device's image is
// refused.
bool RunWritesNothing();
