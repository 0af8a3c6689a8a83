// What --check writes: held in memory in place of the medium, so that a
// later read of the same bytes sees them, as it would after a run's write
// (two overlay members over the same bytes need it). Nothing reaches the
// medium, nothing is reserved.
#pragma once

#include <stdint.h>

// Holds count bytes written at position of file (a name that tells one
// file of the run from another). A write of the same bytes of the file as
// one held takes its place: a stage asked for again writes them again.
// False, holding nothing, when the room for them is used up; *why says so.
bool WithholdWrite(const char* file, uint64_t position, const uint8_t* bytes, uint32_t count,
                   const char** why);

// Forgets every write held.
void ForgetWithheldWrites();
// Forgets the writes held for every file whose name starts with start: a
// new diskette in a drive holds none of the bytes written to the one before.
void ForgetWithheldWritesUnder(const char* start);

// Lays the bytes held for file over the count bytes just read at position,
// the later writes over the earlier.
void OverlayWithheldWrites(const char* file, uint64_t position, uint8_t* bytes, uint32_t count);
