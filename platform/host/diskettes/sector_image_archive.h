// The sector-image archives that old diskettes are kept in (ImageDisk
// .IMD, TeleDisk .TD0, CopyQM), taken as DISKETTEs where the program can
// write them back in their own format: the archive's sectors are read whole
// into a diskette held in memory, which the run checks and patches as a raw
// image, and when the run changed it, the archive is written anew beside
// itself and put in its own place in one rename. One implementation per
// program, chosen by the build: where none can be written, none is taken,
// and the image's kind refuses them (image_kinds.h).
#pragma once

#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// After the open, locked image *file at path (DISKETTE index) failed to
// mount as a raw one (notRaw): when it is a sector-image archive, told by
// its signature, its sectors are read and checked to be a plain FAT12
// diskette's (every track's sectors 1 to n, of 512 bytes, each there once,
// none unreadable), held in memory and mounted into *volume; *file becomes
// the diskette in memory and *size its length, and the archive stays open
// and locked until ReleaseSectorImageArchive. Refused (kImageRefused),
// saying what it holds and why, when it is not so or is of a kind that
// cannot be written back as it was, and *file is then as it was, for the
// caller to close. notRaw itself when the image is no archive.
ImageResult MountSectorImageArchive(int index, const char* path, const ImageResult& notRaw,
                                    HostFile* file, uint64_t* size, Fat12Volume* volume);

// After the diskette of index was written: when its bytes differ from the
// archive's, the archive is written anew, beside it, through the same
// format's writer (its comment and its sectors' places, sizes and data
// rates kept), flushed, read back and, when it reads as the diskette, put
// in the archive's place in one rename. Nothing is written when the archive
// changed since it was read. Done at once for a DISKETTE that is no archive.
ImageResult KeepSectorImageArchive(int index);

// At a key: when the archive held for index changed where it is since it
// was read or written back (the same file, as `cp` leaves it, of another
// size or time of last change), its sectors are read anew, as at start,
// into a new diskette in memory, which *file then is; what the diskette
// holds now is for the caller to look at. Refused, saying why, when it no
// longer reads as a plain diskette's sectors, nothing held changed: the
// caller lets it go. Done at once for an archive unchanged and for a
// DISKETTE that is no archive.
ImageResult ReadSectorImageArchiveAgain(int index, HostFile* file);

// The facts of the archive file held for index (the new one, once written
// back): what its path must still name. False for a DISKETTE that is no
// archive.
bool SectorImageArchiveFacts(int index, HostPathFacts* facts);

// Closes the archive held for index, its locks with it, and forgets it.
void ReleaseSectorImageArchive(int index);
