#include "fileio/whole_file.h"

#include "fileio/file_slot.h"
#include "platform/dos_services.h"
#include "platform/run_reports.h"
#include "platform/work_buffer.h"

// A stage repeats its prompt after a failed load, without limit, and DOS
// gives a program only 15 free handles: a load that fails must not keep one.
static bool CloseAndFail() {
  CloseFile();
  return false;
}

bool LoadWholeFile(const char* path, uint16_t* bytesLoaded) {
  uint16_t handle;
  uint32_t end;
  if (!DosOpenReadWrite(path, &handle)) {
    ReportLoadFault(kLoadNotOpened);
    return false;
  }
  gFileSlot.handle = handle;
  if (!DosMoveFilePointer(handle, kFromEnd, (uint32_t)0, &end)) {
    ReportLoadFault(kLoadNotMeasured);
    return CloseAndFail();
  }
  // Judged by the full size: taken as 16 bits, a 65,536-byte file would load
  // as 0 bytes and its write-back would cut it.
  if (end > kWorkBufferSize) {
    ReportLoadFault(kLoadTooLong);
    return CloseAndFail();
  }
  gFileSlot.length = (uint16_t)end;
  if (!MoveToPosition((uint32_t)0) || !ReadIntoWorkBuffer(gFileSlot.length)) {
    ReportLoadFault(kLoadNotRead);
    return CloseAndFail();
  }
  *bytesLoaded = gFileSlot.length;
  ReportLoaded(gFileSlot.length);
  return true;
}

bool WriteBackWholeFile() {
  return MoveToPosition((uint32_t)0) && WriteFromWorkBuffer(gFileSlot.length) && CloseFile();
}
