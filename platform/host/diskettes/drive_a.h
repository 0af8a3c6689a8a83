// Drive A's files, looked up by name on the DISKETTEs in order: a folder
// by its path, at every open; an image or a device in its mount, held since
// the start (held_diskettes.h).
#pragma once

#include "platform/host/diskettes/diskettes.h"
#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// A file of drive A, opened on the first DISKETTE that holds it.
struct DriveFile {
  HostFile file;  // the folder's file, or the held image holding it
  bool inImage;
  int disketteIndex;    // its place in the DISKETTE list
  Fat12Volume volume;   // inImage only
  Fat12File entry;      // inImage only
  uint64_t openedSize;  // a folder's file: its size when opened
  // For diagnostics: the file's path in a folder, or the image's path with
  // name the file's name in it.
  char place[kHostPathMax];
  char name[16];  // in upper case, as DOS shows it, cut to 15 bytes
  bool found;     // set by a failed open: the name is on a DISKETTE
};

// Opens name (the part of "A:NAME" after the colon) for reading and
// writing, on the first DISKETTE that holds it. A DISKETTE that no longer
// passes the start checks is passed over, with a diagnostic; one that holds
// the name but cannot open it (read-only, not a regular file, damaged
// chain, past the file-size limit) fails the open, with a diagnostic.
bool OpenOnDriveA(const char* name, DriveFile* opened);
// Opens name in folder as a run opens a file of a folder DISKETTE: the
// entry that matches without regard to case, a regular file that its owner
// may write, for reading alone when the DISKETTEs are for reading. False,
// diagnosed, when it cannot; found then tells whether folder holds name.
bool OpenInFolderNamed(const char* folder, const char* name, DriveFile* opened);
// Closes a folder's file; one that was written is flushed to the medium
// first, and a flush or close that fails fails it, with *why set. An image
// stays held: its flush is its DISKETTE's (FlushHeldDiskettes).
bool CloseDriveFile(DriveFile* opened, bool written, const char** why);
