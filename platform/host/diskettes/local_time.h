// The local time as DOS stamps a written file's entry.
#pragma once

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// The moment packed as DOS holds it. DOS holds the years 1980 to 2107 and
// every other second: a moment before 1980 is stamped as the earliest DOS
// can hold, one after 2107 as the latest.
DosTimestamp DosTimestampOf(const HostCalendar& moment);

// Now, as DOS holds it; the earliest DOS can hold when the system cannot
// tell the time.
DosTimestamp LocalDosTimestamp();
