// The WorkBuffer as an ordinary array, for the platforms with a flat address
// space (the host and the tests' scripted DOS).
#ifndef QV_PLATFORM_FLAT_WORK_BUFFER_H
#define QV_PLATFORM_FLAT_WORK_BUFFER_H

#include "platform/common_subset.h"

uint8_t* WorkBufferBytes();

#endif
