// What the host program sets up before the run.
#pragma once

// Remembers the current directory, by path, as the default drive A. Each
// open looks it up anew, so a diskette changed there is seen.
void HostRememberStartDirectory();
