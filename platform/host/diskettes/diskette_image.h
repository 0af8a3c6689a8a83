// A DISKETTE that is an image file, or a block device holding a diskette:
// opened and checked through the host's file calls, then mounted as a FAT12
// volume over them. The same steps at start and at every open; a lookup on
// drive A also locks the image first.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// Why a file of size bytes cannot be written in place to its end, or null:
// the process's file-size limit lies before its end.
const char* FileSizeLimitRefusal(uint64_t size);

// Why a regular image file may not be opened for a run that writes, by what
// its path tells (write protection, the file-size limit, a loop device);
// null when it may.
const char* ImageWriteRefusal(const char* path, const HostPathFacts& facts);

// Opens the regular file or block device at path, whose facts were just
// taken, for reading and writing (for reading alone, and with none of the
// refusals that guard a write, when the DISKETTEs are for reading): refused
// (kImageRefused) when its owner may not write it, it lies past the
// file-size limit or it is attached to a loop device (a file), when it is
// read-only (a device), and when what opened is not what the facts
// describe; kImageFailed with the host's reason when it does not open (a
// device mounted or held by another program among them). On success *file
// is open and *size its length, a device's own.
ImageResult OpenImageFile(const char* path, const HostPathFacts& facts, HostFile* file,
                          uint64_t* size);

// Locks the open image against every other program (a shared lock, against
// their writes, when the DISKETTEs are for reading), not waiting, so that
// no layout is taken from a state another program is changing: before any
// byte of it is read. Fails with the host's reason when another program
// holds a lock on it. HostClose releases it.
ImageResult LockImage(HostFile file);

// Mounts the open image of size bytes; *file is read and written through,
// so it stays where it is while volume is used.
ImageResult MountImage(HostFile* file, uint64_t size, Fat12Volume* volume);

// before, then the reason result gives, into text (cut to its size).
void ImageReason(const char* before, const ImageResult& result, char* text, size_t size);
