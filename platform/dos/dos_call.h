// One call of DOS's interrupt 21h, in assembly (dos_call.s).
#ifndef QVPATCH_PLATFORM_DOS_DOS_CALL_H
#define QVPATCH_PLATFORM_DOS_DOS_CALL_H

#include "platform/common_subset.h"

typedef struct {
  uint16_t ax;
  uint16_t bx;
  uint16_t cx;
  uint16_t dx;
} DosRegisters;

// Loads the four registers, sets DS to dataSegment for the call, and stores
// the registers DOS hands back. False when DOS sets the carry flag.
bool CallDos(DosRegisters* registers, uint16_t dataSegment);

#endif
