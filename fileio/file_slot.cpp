/*
 * Seeks, transfers and closes through the one handle in gFileSlot, which an open must have set
 * first.
 */
#include "fileio/file_slot.h"

#include "platform/dos_services.h"

FileSlot gFileSlot = {0, 0};

bool MoveToPosition(uint32_t position) {
  uint32_t reached;
  return DosMoveFilePointer(gFileSlot.handle, kFromStart, position, &reached);
}

bool ReadIntoWorkBuffer(uint16_t count) {
  uint16_t moved;
  if (count == 0) {
    return true;
  }
  // DOS reports success even when the file ends before count bytes.
  return DosReadWorkBuffer(gFileSlot.handle, count, &moved) && moved == count;
}

bool WriteFromWorkBuffer(uint16_t count) {
  uint16_t moved;
  if (count == 0) {
    return true;
  }
  // A full disk shows only as a short count.
  return DosWriteWorkBuffer(gFileSlot.handle, count, &moved) && moved == count;
}

bool CloseFile() { return DosClose(gFileSlot.handle); }
