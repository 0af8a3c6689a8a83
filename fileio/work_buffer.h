// The WorkBuffer: one static block that holds one whole file or one overlay
// member, always from its first byte. It is never cleared; nothing may depend
// on its bytes past the last transfer's count.
//
// Its storage belongs to the platform (on DOS it is a segment of its own,
// reserved when the program is loaded), so the core reaches it only through
// these two accessors and the platform's work-buffer transfers.
#pragma once

#include <stdint.h>

constexpr uint16_t kWorkBufferSize = 60000;

// offset must be below kWorkBufferSize.
uint8_t WorkByte(uint16_t offset);
void StoreWorkByte(uint16_t offset, uint8_t value);
