#include "platform/host/run/withheld_writes.h"

#include <string.h>

#include "platform/host/host_os.h"
#include "platform/work_buffer.h"

namespace {

// A run writes each whole file once and each member once before it ends or
// prompts again: ten writes, none longer than the WorkBuffer.
constexpr uint16_t kMostWrites = 16;

struct HeldWrite {
  char file[kHostPathMax + 32];
  uint64_t position;
  uint32_t count;
  uint32_t at;  // in gHeldBytes
};

HeldWrite gWrites[kMostWrites];
uint16_t gWriteCount = 0;
uint8_t gHeldBytes[kMostWrites * static_cast<uint32_t>(kWorkBufferSize)];
uint32_t gHeldUsed = 0;

}  // namespace

bool WithholdWrite(const char* file, uint64_t position, const uint8_t* bytes, uint32_t count,
                   const char** why) {
  for (uint16_t i = 0; i < gWriteCount; ++i) {
    HeldWrite* held = &gWrites[i];
    if (held->position == position && held->count == count && strcmp(held->file, file) == 0) {
      memcpy(gHeldBytes + held->at, bytes, count);
      return true;
    }
  }
  if (gWriteCount == kMostWrites || count > sizeof gHeldBytes - gHeldUsed ||
      strlen(file) >= sizeof gWrites[0].file) {
    *why = "more writes than the check holds";
    return false;
  }
  HeldWrite* held = &gWrites[gWriteCount++];
  strcpy(held->file, file);
  held->position = position;
  held->count = count;
  held->at = gHeldUsed;
  memcpy(gHeldBytes + gHeldUsed, bytes, count);
  gHeldUsed += count;
  return true;
}

void ForgetWithheldWrites() {
  gWriteCount = 0;
  gHeldUsed = 0;
}

void ForgetWithheldWritesUnder(const char* start) {
  size_t length = strlen(start);
  uint16_t kept = 0;
  uint32_t used = 0;
  for (uint16_t i = 0; i < gWriteCount; ++i) {
    HeldWrite held = gWrites[i];
    if (strncmp(held.file, start, length) == 0) {
      continue;
    }
    memmove(gHeldBytes + used, gHeldBytes + held.at, held.count);
    held.at = used;
    used += held.count;
    gWrites[kept++] = held;
  }
  gWriteCount = kept;
  gHeldUsed = used;
}

void OverlayWithheldWrites(const char* file, uint64_t position, uint8_t* bytes, uint32_t count) {
  uint64_t end = position + count;
  for (uint16_t i = 0; i < gWriteCount; ++i) {
    const HeldWrite& held = gWrites[i];
    uint64_t heldEnd = held.position + held.count;
    if (strcmp(held.file, file) != 0 || heldEnd <= position || held.position >= end) {
      continue;
    }
    // The overlap of the two ranges: for 10 bytes read at 100 and 8 held at 106, from is 106 and
    // to is 110, so 4 bytes land at bytes + 6.
    uint64_t from = held.position > position ? held.position : position;
    uint64_t to = heldEnd < end ? heldEnd : end;
    memcpy(bytes + (from - position), gHeldBytes + held.at + (from - held.position), to - from);
  }
}
