// The WorkBuffer: one static block that holds one whole file or one overlay
// member, always from its first byte. It is never cleared; nothing may depend
// on its bytes past the last transfer's count.
//
// Its storage belongs to the platform (on DOS it is a segment of its own,
// reserved when the program is loaded), so the core reaches it only through
// these services and the platform's work-buffer transfers.
#ifndef QV_PLATFORM_WORK_BUFFER_H
#define QV_PLATFORM_WORK_BUFFER_H

#include "platform/common_subset.h"

// The one statement of the WorkBuffer's size; the DOS build derives its
// figures from it.
#define kWorkBufferSize ((uint16_t)60000)

// offset must be below kWorkBufferSize.
uint8_t WorkByte(uint16_t offset);
void StoreWorkByte(uint16_t offset, ByteArg value);

// The lowest position from from up to, not including, end where the
// WorkBuffer holds value. False when none does, as when from >= end; at is
// then not set. end must not pass kWorkBufferSize.
bool FindWorkByte(ByteArg value, uint16_t from, uint16_t end, uint16_t* at);

#endif
