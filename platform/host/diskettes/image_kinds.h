// The containers that diskettes are handed out in and that are not a raw
// sector image: compressed files and archives, the image files of other
// disk tools and emulators, and CD images. Each is told by its documented
// signature, once the image is found to hold no FAT12 volume: a diskette
// may hold any of these bytes in its boot code or a file's data.
#pragma once

#include "platform/host/fat12/fat12_image.h"

// Fat12Mount's mount of image. When it fails with kImageNotFat12 or
// kImageRefused and image starts as one of the known containers, the
// refusal names the container and says what to do ("gzip-compressed:
// unpack it first") in place of the mount's why. An image shorter than a
// signature, or a read that fails, matches none.
ImageResult MountDisketteImage(const ImageAccess& image, Fat12Volume* volume);

// why, for an image refused as compressed whose name says that a tar
// archive is inside (startup.tar.gz, startup.tgz): "a tar archive,
// gzip-compressed: unpack it first". Any other why comes back as it is.
const char* NamedArchiveRefusal(const char* path, const char* why);
