// The built-in byte patterns, in the order in which they are compared and
// stored.
#ifndef QV_PATCH_BYTE_PATTERNS_H
#define QV_PATCH_BYTE_PATTERNS_H

#include "platform/common_subset.h"

#define kSignatureLength ((uint16_t)6)
#define kReplacementLength ((uint16_t)9)

// Found in "a:qv.com" and "a:tesk.com"; the patch goes ten bytes before it.
extern const uint8_t kAnchorSignature[kSignatureLength];
// Found in "a:vorga.exe", "a:dumel.exe" and the overlay members; patched over.
extern const uint8_t kInPlaceSignature[kSignatureLength];
// The first six are the in-place signature's bytes each raised by 4.
extern const uint8_t kReplacementBytes[kReplacementLength];

// The one byte value, 87h, that the in-place signature and the replacement
// each hold once: at these places in each.
#define kSignatureSharedByteAt ((uint16_t)2)
#define kReplacementSharedByteAt ((uint16_t)7)

#endif
