// At every key, before the run goes on, each DISKETTE held is looked at
// again, cheaply, since the volume behind its path may have changed while
// the prompt waited: a drive's diskette changed, an image file rewritten in
// place, renamed over, deleted or attached to a loop device. Nothing is then
// written through a geometry not read from the medium since the last key.
#pragma once

#include <stddef.h>

// A drive (a block device) is mounted again, as today; an image file whose
// path no longer names the file held, or that is now attached to a loop
// device, is told, let go and refused for the rest of the run; an image
// whose size, boot sector or FAT changed is mounted again. newDiskette is
// called with the path of each DISKETTE whose volume is not the one read at
// the key before (or at the start), and of each removable drive's letter,
// whose volumes nothing tells apart. Their writes must have been flushed.
void LookAgainAtHeldDiskettes(void (*newDiskette)(const char* path));

// Whether any DISKETTE is a drive, whose diskette the user may change at a
// prompt: a block device, or a removable drive's letter.
bool DriveAmongDiskettes();

// "; refused at a prompt: A (why), B (why)" for the DISKETTEs refused so,
// appended to line (size bytes); nothing for none.
void AppendRefusedAtAPrompt(char* line, size_t size);
