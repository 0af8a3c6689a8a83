// Moving one whole file between the disk and the WorkBuffer.
#ifndef QV_FILEIO_WHOLE_FILE_H
#define QV_FILEIO_WHOLE_FILE_H

#include "platform/common_subset.h"

// Opens path for reading and writing, measures it and reads all of it into
// the WorkBuffer in one request. On success the file stays open, gFileSlot
// holds its handle and length, and bytesLoaded equals that length. On failure
// nothing is left open and the WorkBuffer may hold part of the file.
bool LoadWholeFile(const char* path, uint16_t* bytesLoaded);

// Writes the slot's length of bytes from the start of the WorkBuffer over the
// start of the slot's file and closes it. On failure the file may be left
// open and partly rewritten; nothing is retried.
bool WriteBackWholeFile();

#endif
