// The two ways the loaded data is patched: at the anchor (the program file
// and the first installation file) and in place (the other files and the
// overlay members).
#pragma once

#include <stdint.h>

// Stores the replacement ten bytes before the first anchor signature at or
// after startOffset. Without such an anchor, or with one whose patch site
// would lie before the file, the file is closed unwritten and false comes back.
bool PatchAtAnchor(uint16_t startOffset);

// Stores the replacement over the in-place signature when the first
// bytesLoaded bytes hold it; otherwise changes nothing.
void PatchInPlace(uint16_t bytesLoaded);
