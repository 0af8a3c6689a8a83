// The WorkBuffer as an ordinary array, for the platforms with a flat address
// space (the host and the tests' scripted DOS).
#pragma once

#include <stdint.h>

uint8_t* WorkBufferBytes();
