// The segments the start code records: the program segment prefix, the
// program's own code, data and stack (one group), and the WorkBuffer's
// segment, which lies after the group.
#ifndef QVPATCH_PLATFORM_DOS_SEGMENTS_H
#define QVPATCH_PLATFORM_DOS_SEGMENTS_H

#include <stdint.h>

extern uint16_t gPspSegment;
extern uint16_t gDataSegment;
extern uint16_t gWorkSegment;

#endif
