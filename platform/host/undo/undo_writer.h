// The undo file as a run writes it (undo_format.h): before each write of
// the run to a medium, the record of what the write replaces, on the medium
// before the write; a run cut anywhere leaves a file whose records cover
// every byte it changed.
#pragma once

#include <stdint.h>

#include "platform/host/diskettes/drive_a.h"
#include "platform/host/host_os.h"

// Creates the undo file at path (which must not exist) and writes its
// first line, naming version ("qvpatch 1.1"); diagnosed when it cannot,
// and then no undo file is left behind.
bool StartUndoFile(const char* path, const char* version);

// Before a write of count bytes at position of the open file drive, which
// held old and are to hold now: each patch site among the bytes that
// differ, recorded whole, and flushed. A changed byte that lies in no site
// of the replacement is no write of a run's: false, with *why set, and the
// write must then not happen. Nothing to do when no undo file was started.
bool RecordDataWrite(const DriveFile& drive, uint64_t position, const uint8_t* old,
                     const uint8_t* now, uint32_t count, const char** why);

// Before the close's write of an image file's entry (kFat12EntryBytes,
// old and as it will be): its time, date and attribute, recorded and
// flushed. Only those may change.
bool RecordEntryWrite(const DriveFile& drive, const uint8_t* oldEntry, const uint8_t* newEntry,
                      const char** why);

// After the last write of a folder's file, before its close: the time of
// last modification the run leaves it with, recorded and flushed.
bool RecordTimeLeft(const DriveFile& drive, const char** why);
