// The program's entry from the start code (start.s), once the segments are
// set. The run ends the program itself.

#include "driver/patch_run.h"

void DosEntry(void) { RunPatchUtility(); }
