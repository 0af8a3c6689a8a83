// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

#include <stdint.h>

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then. Then flushes the images written (FlushStageWrites) and
// lets every image held go, with its locks: the run ends.
void CloseEveryFile();

// Called when a stage of the run ends (a later stage is reached, or the run
// reports its outcome), and before the console goes on (a text, a key):
// every image written since the last flush is flushed, once each, so that
// every account line that says a file was patched or written is on the
// medium. A flush that fails ends the run there, saying which image, before
// any further text or key.
void StageEnded();

// The flush of StageEnded alone, for a run that is ending anyway: false,
// with a diagnostic, when one failed. Safe in a signal handler.
bool FlushStageWrites();

// After each key: a drive's diskette may have been changed, and an image
// rewritten, replaced or attached to a loop device, so each DISKETTE held is
// looked at again (look_again.h); a check forgets what it withheld for one
// that holds a new volume.
void TakeChangedDiskettes();
