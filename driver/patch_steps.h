// The two ways the loaded data is patched: at the anchor (the program file
// and the first installation file) and in place (the other files and the
// overlay members).
#ifndef QV_DRIVER_PATCH_STEPS_H
#define QV_DRIVER_PATCH_STEPS_H

#include "platform/common_subset.h"

// In "a:qv.com" the anchor is searched from here on; earlier ones are passed over.
#define kProgramFileAnchorStart ((uint16_t)0x9000)
// The replacement goes this many bytes before the anchor.
#define kAnchorToPatchSite ((uint16_t)10)

// Where the replacement goes: ten bytes before the first anchor signature at
// or after startOffset in the first bytesLoaded bytes. False without such an
// anchor or with one whose patch site would lie before the file.
bool FindAnchorPatchSite(uint16_t startOffset, uint16_t bytesLoaded, uint16_t* site);

// Stores the replacement at the anchor's patch site; false, changing
// nothing, where FindAnchorPatchSite finds none. What it found is reported.
bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded);

enum InPlaceFinding { kNoInPlaceSignature, kAlreadyPatchedInPlace, kInPlaceSignatureFound };

// What the first bytesLoaded bytes hold for the in-place patch. Replacement
// bytes before the first signature mean an earlier run patched there, and the
// signature is a later occurrence that must stay. position is the
// signature's for kInPlaceSignatureFound, the earlier replacement's for
// kAlreadyPatchedInPlace.
enum InPlaceFinding FindInPlacePatch(uint16_t bytesLoaded, uint16_t* position);

// Stores the replacement over the in-place signature when FindInPlacePatch
// finds one to patch; otherwise changes nothing. What it found is reported:
// a replacement already there, whole or the part of it that fits before the
// end, tells a file patched before from one without the signature.
void PatchInPlace(uint16_t bytesLoaded);

#endif
