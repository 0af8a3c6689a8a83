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

// A check over a drive shows the run's prompts and waits for a key at each,
// as the run does, since the diskette is changed at them: set by the
// program's entry once the DISKETTEs are known; a new mode forgets it.
void SetCheckAtPrompts();
// Whether every prompt is answered at once, unseen: a check over images and
// folders alone.
bool PromptsAnsweredAtOnce();
