// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then, and its image's lock is released.
void CloseEveryFile();
