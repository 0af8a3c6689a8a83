// The one program-wide record of the file in use, and the transfers that act
// on it.
#ifndef QV_FILEIO_FILE_SLOT_H
#define QV_FILEIO_FILE_SLOT_H

#include "platform/common_subset.h"

typedef struct FileSlot {
  uint16_t handle;  // of the file most recently opened with success
  uint16_t length;  // the byte count of a whole transfer
} FileSlot;

// Written only by LoadWholeFile and OpenOverlayDirectory.
extern FileSlot gFileSlot;

// Moves the slot's file pointer to position, counted from the start.
bool MoveToPosition(uint32_t position);

// Moves exactly count bytes between the slot's file and the start of the
// WorkBuffer in one request; any other count is a failure. A count of 0
// succeeds without a request, because on DOS a 0-byte write cuts the file.
bool ReadIntoWorkBuffer(uint16_t count);
bool WriteFromWorkBuffer(uint16_t count);

// Closes the slot's file. A failed close is a failure.
bool CloseFile();

#endif
