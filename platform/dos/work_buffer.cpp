// The WorkBuffer in a segment of its own, reached through FS, which the
// compiler never uses. Offsets are below 60,000, so every access stays
// inside the segment, as a real 386 demands.

#include "fileio/work_buffer.h"

uint8_t WorkByte(uint16_t offset) {
  uint8_t value;
  asm volatile("movb %%fs:(%1), %0" : "=q"(value) : "r"(static_cast<uint32_t>(offset)));
  return value;
}

void StoreWorkByte(uint16_t offset, uint8_t value) {
  asm volatile("movb %1, %%fs:(%0)" ::"r"(static_cast<uint32_t>(offset)), "q"(value));
}
