// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

#include <stdint.h>

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then, and its image's lock is released.
void CloseEveryFile();

// Called when a stage of the run ends (a later stage is reached, or the run
// reports its outcome): what the stage wrote may be made safe together here.
void StageEnded();
