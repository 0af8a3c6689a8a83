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

// Stores the replacement ten bytes before the first anchor signature at or
// after startOffset in the first bytesLoaded bytes; false, changing nothing,
// without such an anchor or with one whose patch site would lie before the
// file. What it found is reported.
bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded);

// Stores the replacement over the in-place signature when FindInPlacePatch
// finds one to patch; otherwise changes nothing. What it found is reported:
// a replacement already there, whole or the part of it that fits before the
// end, tells a file patched before from one without the signature.
void PatchInPlace(uint16_t bytesLoaded);

#endif
