// The six overlay members, in the order in which they are patched.
#ifndef QV_DRIVER_MEMBER_NAMES_H
#define QV_DRIVER_MEMBER_NAMES_H

#include "fileio/overlay_directory.h"
#include "platform/common_subset.h"

#define kMemberCount ((uint16_t)6)

// Each an 8-byte name field, filled with spaces on the right.
extern const char kOverlayMemberNames[kMemberCount][kMemberNameLength + 1];

#endif
