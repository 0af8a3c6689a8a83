// The containers that diskettes are handed out in and that are not a raw
// sector image: compressed files and archives, the image files of other
// disk tools and emulators, partitioned disks and CD images. Each is told by
// its documented signature, before the FAT12 parameter block is read.
#pragma once

#include "platform/host/fat12_image.h"

// Fails when image starts as one of the known containers; *why then names
// it and says what to do ("gzip-compressed: unpack it first"). Reading
// less than a signature needs, or failing to read, matches nothing.
bool CheckImageKind(const ImageAccess& image, const char** why);
