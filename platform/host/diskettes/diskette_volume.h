// What a DISKETTE is known by: the volume it holds, not the path it was
// named by. A drive's diskette may be changed at any prompt, and an image
// file rewritten in place there (`cp other.img install.img`), so the run
// tells one volume from another by what the medium holds.
#pragma once

#include <stdint.h>

#include "platform/host/fat12/fat12_image.h"

// The volume as the medium held it when last read: the boot sector (its
// geometry, serial and label) and the first FAT, digested, and the size of
// the medium. Two diskettes that differ in any of them are two volumes.
struct DisketteVolume {
  uint64_t size;
  uint64_t digest;
};

// Reads the boot sector and the part of the first FAT that holds mount's
// clusters, through mount's image, into *volume. Fails with the image's
// kImageFailed.
ImageResult ReadDisketteVolume(const Fat12Volume& mount, DisketteVolume* volume);

bool SameDisketteVolume(const DisketteVolume& a, const DisketteVolume& b);

// A removable drive's letter (Windows: "A:") is a folder of the diskette in
// the drive: the volume there, as the system tells it now, is what tells one
// diskette from another. Its serial number and label, the label as a FAT
// volume holds it (11 bytes, padded with spaces, cut there); unnamed when
// the system cannot tell.
Fat12VolumeName RemovableDriveVolume(const char* path);
