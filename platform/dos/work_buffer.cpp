// The WorkBuffer in a segment of its own, reached through FS, which the
// compiler never uses. Offsets are below 60,000, so every access stays
// inside the segment, as a real 386 demands.

#include "platform/work_buffer.h"

uint8_t WorkByte(uint16_t offset) {
  uint8_t value;
  asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(static_cast<uint32_t>(offset)));
  return value;
}

void StoreWorkByte(uint16_t offset, ByteArg value) {
  asm volatile("movb %1, %%fs:(%0)" ::"r"(static_cast<uint32_t>(offset)), "q"(value));
}

bool FindWorkByte(ByteArg value, uint16_t from, uint16_t end, uint16_t* at) {
  for (uint16_t position = from; position < end; ++position) {
    if (WorkByte(position) == value) {
      *at = position;
      return true;
    }
  }
  return false;
}
