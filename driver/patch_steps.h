// The two ways the loaded data is patched: at the anchor (the program file
// and the first installation file) and in place (the other files and the
// overlay members).
#ifndef QV_DRIVER_PATCH_STEPS_H
#define QV_DRIVER_PATCH_STEPS_H

#include "platform/common_subset.h"

// Stores the replacement ten bytes before the first anchor signature at or
// after startOffset in the first bytesLoaded bytes. False, changing nothing,
// without such an anchor or with one whose patch site would lie before the file.
bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded);

// Stores the replacement over the in-place signature when the first
// bytesLoaded bytes hold it; otherwise changes nothing.
void PatchInPlace(uint16_t bytesLoaded);

#endif
