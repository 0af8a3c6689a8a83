// Finding a signature in the loaded data (the first n bytes of the
// WorkBuffer) and storing the replacement bytes. Searches scan forward one
// byte at a time and the lowest match wins; a position counts only when the
// whole signature lies inside the loaded data.
#pragma once

#include <stdint.h>

// Whether the WorkBuffer holds the first length bytes of pattern from
// position on. position + length must not pass the WorkBuffer.
bool CompareBytes(const uint8_t* pattern, uint8_t length, uint16_t position);

// The lowest position at or after startOffset where the loaded whole file
// (n = the slot's length) holds the anchor signature. False when none does.
bool FindAnchor(uint16_t startOffset, uint16_t* position);

// The lowest position where the first count bytes hold the in-place
// signature. When false, position is not set.
bool FindInPlace(uint16_t count, uint16_t* position);

// When found, stores the nine replacement bytes from position on; a byte
// that would lie past the WorkBuffer is not stored.
void ApplyReplacement(bool found, uint16_t position);
