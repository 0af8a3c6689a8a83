// The services through DOS's interrupt 21h. The carry flag is the only
// failure signal; the error code that comes with it is never read.

#include "platform/dos_services.h"

#include "driver/patch_run.h"
#include "platform/dos/segments.h"

uint16_t gPspSegment;
uint16_t gDataSegment;
uint16_t gWorkSegment;

// One int 21h call with DS set to ds for it. Registers in, registers out;
// gives false when DOS sets the carry flag. FS is reloaded afterwards, since
// a resident program need not keep it.
static bool CallDos(uint16_t* ax, uint16_t* bx, uint16_t* cx, uint16_t* dx, uint16_t ds) {
  bool carry;
  asm volatile(
      "pushw %%ds\n\t"
      "movw %w[ds], %%ds\n\t"
      "int $0x21\n\t"
      "popw %%ds\n\t"
      "movw %w[work], %%fs"
      : "=@ccc"(carry), "+a"(*ax), "+b"(*bx), "+c"(*cx), "+d"(*dx)
      : [ds] "S"(ds), [work] "D"(gWorkSegment)
      : "memory");
  return !carry;
}

static uint16_t Near(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

uint8_t DosCurrentDrive() {
  uint16_t ax = 0x1900, bx = 0, cx = 0, dx = 0;
  CallDos(&ax, &bx, &cx, &dx, gDataSegment);
  return static_cast<uint8_t>(ax);
}

void DosPrintString(const char* text) {
  uint16_t ax = 0x0900, bx = 0, cx = 0, dx = Near(text);
  CallDos(&ax, &bx, &cx, &dx, gDataSegment);
}

void DosReadKeyWithEcho() {
  uint16_t ax = 0x0100, bx = 0, cx = 0, dx = 0;
  CallDos(&ax, &bx, &cx, &dx, gDataSegment);
}

bool DosOpenReadWrite(const char* path, uint16_t* handle) {
  uint16_t ax = 0x3D02, bx = 0, cx = 0, dx = Near(path);
  if (!CallDos(&ax, &bx, &cx, &dx, gDataSegment)) {
    return false;
  }
  *handle = ax;
  return true;
}

bool DosMoveFilePointer(uint16_t handle, uint8_t method, uint32_t offset, uint32_t* position) {
  uint16_t ax = static_cast<uint16_t>(0x4200 | method), bx = handle;
  uint16_t cx = static_cast<uint16_t>(offset >> 16), dx = static_cast<uint16_t>(offset);
  if (!CallDos(&ax, &bx, &cx, &dx, gDataSegment)) {
    return false;
  }
  *position = static_cast<uint32_t>(dx) << 16 | ax;
  return true;
}

static bool Transfer(uint8_t function, uint16_t handle, uint16_t segment, uint16_t offset,
                     uint16_t count, uint16_t* moved) {
  uint16_t ax = static_cast<uint16_t>(function << 8), bx = handle, cx = count, dx = offset;
  if (!CallDos(&ax, &bx, &cx, &dx, segment)) {
    return false;
  }
  *moved = ax;
  return true;
}

constexpr uint8_t kRead = 0x3F;
constexpr uint8_t kWrite = 0x40;

bool DosRead(uint16_t handle, uint8_t* buffer, uint16_t count, uint16_t* moved) {
  return Transfer(kRead, handle, gDataSegment, Near(buffer), count, moved);
}

bool DosReadWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return Transfer(kRead, handle, gWorkSegment, 0, count, moved);
}

bool DosWriteWorkBuffer(uint16_t handle, uint16_t count, uint16_t* moved) {
  return Transfer(kWrite, handle, gWorkSegment, 0, count, moved);
}

bool DosClose(uint16_t handle) {
  uint16_t ax = 0x3E00, bx = handle, cx = 0, dx = 0;
  return CallDos(&ax, &bx, &cx, &dx, gDataSegment);
}

// Offset 0 of the program segment prefix holds the terminate call (int 20h),
// which closes the program's files and ends it with exit status 0.
void DosTerminate() {
  asm volatile(
      "pushw %w0\n\t"
      "pushw $0\n\t"
      "lretw" ::"r"(gPspSegment));
  __builtin_unreachable();
}

// Called by the start code once the segments are set.
extern "C" [[noreturn]] void DosEntry() { RunPatchUtility(); }
