// How the run's bytes reach drive A: only the bytes it changed. Each write
// of the WorkBuffer is compared with what the run loaded there, and only
// the ranges that differ are written (the patch sites, and at a close the
// entry's stamp); before any of them, the medium must still hold there what
// the run loaded, or nothing is written, and the undo file records each. A byte the run did not
// change is never written, whatever the medium holds by then. The compare
// comes last, after the undo file's records are flushed and the room is
// reserved, just before the write.
#pragma once

#include <stdint.h>

#include "platform/host/diskettes/drive_a.h"
#include "platform/host/fat12/fat12_image.h"
#include "platform/host/host_os.h"

// Where the bytes of one open file of drive A lie.
struct WriteTarget {
  const DriveFile* drive;     // the file, its DISKETTE and its name
  HostFile file;              // what is read and written: the folder's file or the image
  const Fat12Volume* volume;  // null for a folder's file
  const Fat12File* entry;     // in an image: the file's entry and chain
};

// The bytes a read of the file open as handle brought from position: what a
// later write there is compared with. One load is kept, the last one.
void RecordLoaded(uint16_t handle, uint64_t position, const uint8_t* bytes, uint16_t count);
// The handle is closed: its load is no longer the medium's.
void ForgetLoaded(uint16_t handle);

// Writes, of the count bytes that the file open as handle is to hold from
// position, those that differ from what the run loaded there (or, with no
// load of those bytes recorded, from what the medium holds). *changed tells
// whether any were. Fails with kImageRefused, nothing written, when the
// medium no longer holds what was loaded at one of them ("another program
// changed the file"), or with the host's reason (kImageFailed).
ImageResult WriteChangedBytes(const WriteTarget& target, uint16_t handle, uint64_t position,
                              const uint8_t* bytes, uint16_t count, bool* changed);

// The entry of a file of an image as its close leaves it (see
// Fat12StampedEntry), written where it differs from the entry opened, in
// the same way.
ImageResult WriteStampedEntry(const WriteTarget& target, DosTimestamp stamp);

// The one place where a byte of drive A is written: count bytes at offset
// of target.file (the image, or the folder's file), which are to hold now.
// Every write of the run comes through here; the undo file's record of each
// is made, and flushed, before any room is reserved or any byte written
// (undo/undo_writer.h).
ImageResult WriteChangedRange(const WriteTarget& target, uint64_t offset, const uint8_t* now,
                              uint32_t count);
