// The services through DOS's interrupt 21h. The carry flag is the only
// failure signal; the error code that comes with it is never read. A
// register that a service does not read is left as it happens to be.

#include "platform/dos_services.h"

#include "platform/dos/dos_call.h"
#include "platform/dos/segments.h"

#define kRead 0x3F
#define kWrite 0x40

uint8_t DosCurrentDrive(void) {
  DosRegisters r;
  r.ax = 0x1900;
  CallDos(&r, gDataSegment);
  return (uint8_t)r.ax;
}

void DosPrintString(const char* text) {
  DosRegisters r;
  r.ax = 0x0900;
  r.dx = (uint16_t)text;
  CallDos(&r, gDataSegment);
}

bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  DosRegisters r;
  r.ax = 0x3D02;
  r.dx = (uint16_t)path;
  if (!CallDos(&r, gDataSegment)) {
    return false;
  }
  *handle = r.ax;
  return true;
}

bool DosMoveFilePointer(uint16_t handle, ByteArg method, uint32_t offset, uint32_t* position) {
  DosRegisters r;
  r.ax = (uint16_t)(0x4200 | method);
  r.bx = handle;
  r.cx = (uint16_t)(offset >> 16);
  r.dx = (uint16_t)offset;
  if (!CallDos(&r, gDataSegment)) {
    return false;
  }
  *position = (uint32_t)r.dx << 16 | r.ax;
  return true;
}

static bool Transfer(ByteArg function, uint16_t handle, uint16_t segment, uint16_t offset,
                     uint16_t count, uint16_t* moved) {
  DosRegisters r;
  r.ax = (uint16_t)(function << 8);
  r.bx = handle;
  r.cx = count;
  r.dx = offset;
  if (!CallDos(&r, segment)) {
    return false;
  }
  *moved = r.ax;
  return true;
}

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  return Transfer(kRead, handle, gDataSegment, (uint16_t)buffer, count, moved);
}

bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return Transfer(kRead, handle, gWorkSegment, 0, count, moved);
}

bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return Transfer(kWrite, handle, gWorkSegment, 0, count, moved);
}

bool DosClose(uint16_t handle) {
  DosRegisters r;
  r.ax = 0x3E00;
  r.bx = handle;
  return CallDos(&r, gDataSegment);
}
