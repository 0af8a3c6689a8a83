// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

#include <stdint.h>

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then. Then flushes the images written (FlushStageWrites) and
// lets every image held go, with its locks: the run ends.
void CloseEveryFile();

// Flushes every image written since the last flush, once each: false, with
// a diagnostic, when one failed. Safe in a signal handler. The end of a
// stage asks for it (run_course.h), and so does a run that is ending anyway.
bool FlushStageWrites();

// After each key: a drive's diskette may have been changed, and an image
// rewritten, replaced or attached to a loop device, so each DISKETTE held is
// looked at again (look_again.h); a check forgets what it withheld for one
// that holds a new volume.
void TakeChangedDiskettes();
