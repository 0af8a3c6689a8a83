// The containers that diskettes are handed out in and that are not a raw
// sector image: compressed files and archives, the image files of other
// disk tools and emulators, partitioned disks and CD images. Each is told by
// its documented signature, before the FAT12 parameter block is read.
#pragma once

#include "platform/host/fat12_image.h"

// kImageRefused when image starts as one of the known containers, its why
// naming it and saying what to do ("gzip-compressed: unpack it first");
// else kImageDone. An image shorter than a signature, or a read that fails,
// matches nothing: the mount that follows tells those.
ImageResult CheckImageKind(const ImageAccess& image);
