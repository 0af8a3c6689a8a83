/*
 * Holds the WorkBuffer as one static array, shared by the byte functions and the callers of
 * WorkBufferBytes.
 */
#include "platform/flat_work_buffer.h"

#include "platform/work_buffer.h"

static uint8_t gWorkBuffer[kWorkBufferSize];

uint8_t* WorkBufferBytes() { return gWorkBuffer; }

uint8_t WorkByte(uint16_t offset) { return gWorkBuffer[offset]; }

void StoreWorkByte(uint16_t offset, ByteArg value) { gWorkBuffer[offset] = (uint8_t)value; }

// Searches up to but excluding end; *at stays untouched when nothing matches.
bool FindWorkByte(ByteArg value, uint16_t from, uint16_t end, uint16_t* at) {
  uint16_t position;
  for (position = from; position < end; ++position) {
    if (gWorkBuffer[position] == value) {
      *at = position;
      return true;
    }
  }
  return false;
}
