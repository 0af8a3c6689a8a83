// The diskette images a page run works on, held in memory: the page hands
// each one over before the run and reads it back after it.
#pragma once

#include <stdint.h>

extern "C" {
// Room for an image of length bytes under name (its path for the run), for
// the page to fill; null when no more images are taken or memory runs out.
uint8_t* WebHoldImage(const char* name, uint32_t length);
}
