// Finding a signature in the loaded data (the first count bytes of the
// WorkBuffer) and storing the replacement bytes. A search finds the lowest
// position that holds the whole signature inside the loaded data: p with
// p + 6 <= count.
#ifndef QV_PATCH_SIGNATURE_SEARCH_H
#define QV_PATCH_SIGNATURE_SEARCH_H

#include "platform/common_subset.h"

// The lowest position at or after startOffset where the first count bytes
// hold the anchor signature. When false, position is not set.
bool FindAnchor(uint16_t startOffset, uint16_t count, uint16_t* position);

enum InPlaceFinding { kNoInPlaceSignature, kAlreadyPatchedInPlace, kInPlaceSignatureFound };

// What the first count bytes hold for the in-place patch: the first in-place
// signature (kInPlaceSignatureFound), unless the whole nine replacement
// bytes stand before it, or anywhere without one (kAlreadyPatchedInPlace):
// an earlier run patched there, and a signature after them is a later
// occurrence that must stay. position is the signature's or the first
// replacement's; it is not set for kNoInPlaceSignature.
enum InPlaceFinding FindInPlacePatch(uint16_t count, uint16_t* position);

// Whether the first length replacement bytes lie from position on.
bool ReplacementPartAt(uint16_t position, uint16_t length);

// Where the first count bytes end with the part of the replacement that a
// signature six to eight bytes before their end leaves when it is patched:
// the replacement's first six to eight bytes. When false, position is not
// set. Only a listener to the run's reports asks (not built on DOS).
bool FindCutReplacement(uint16_t count, uint16_t* position);

// Stores the nine replacement bytes from position on; a byte that would lie
// past the WorkBuffer is not stored.
void ApplyReplacement(uint16_t position);

#endif
