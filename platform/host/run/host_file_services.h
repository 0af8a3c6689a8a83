// What the host's file services offer the rest of the host program, beside
// the DOS services they implement.
#pragma once

#include <stdint.h>

// Closes every file the run left open, as DOS does when a program ends: a
// file of an image that was written gets its entry's time, date and archive
// attribute then, and its image's lock is released.
void CloseEveryFile();

// Where the file behind a handle the run holds open was found (an image's
// path, or a folder's file's path) and its length. False for a handle not open.
bool OpenFilePlace(uint16_t handle, const char** place, uint64_t* size);

// Stops the account of each target on standard error: --check tells its own.
void QuietAccount();
