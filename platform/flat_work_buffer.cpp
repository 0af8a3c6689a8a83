#include "platform/flat_work_buffer.h"

#include "fileio/work_buffer.h"

static uint8_t gWorkBuffer[kWorkBufferSize];

uint8_t* WorkBufferBytes() { return gWorkBuffer; }

uint8_t WorkByte(uint16_t offset) { return gWorkBuffer[offset]; }

void StoreWorkByte(uint16_t offset, uint8_t value) { gWorkBuffer[offset] = value; }
