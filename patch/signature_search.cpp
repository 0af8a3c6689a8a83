#include "patch/signature_search.h"

#include "patch/byte_patterns.h"
#include "platform/work_buffer.h"

// Whether the signature's bytes after its first follow position.
static bool RestOfSignatureAt(const uint8_t* signature, uint16_t position) {
  uint16_t i;
  for (i = 1; i < kSignatureLength; ++i) {
    if (WorkByte((uint16_t)(position + i)) != signature[i]) {
      return false;
    }
  }
  return true;
}

// The first byte is tested before the call that compares the rest, since
// most positions fail at it.
static bool FindSignature(const uint8_t* signature, uint16_t start, uint16_t count,
                          uint16_t* position) {
  uint16_t end;  // one past the last position a whole signature fits at
  uint16_t at;
  if (count < kSignatureLength) {
    return false;
  }
  end = (uint16_t)(count - kSignatureLength + 1);
  for (at = start; at < end; ++at) {
    if (WorkByte(at) == signature[0] && RestOfSignatureAt(signature, at)) {
      *position = at;
      return true;
    }
  }
  return false;
}

bool FindAnchor(uint16_t startOffset, uint16_t count, uint16_t* position) {
  return FindSignature(kAnchorSignature, startOffset, count, position);
}

bool FindInPlace(uint16_t count, uint16_t* position) {
  return FindSignature(kInPlaceSignature, 0, count, position);
}

void ApplyReplacement(uint16_t position) {
  uint16_t i;
  // Stops at the WorkBuffer's end: position + i < kWorkBufferSize, without
  // a sum that could wrap.
  for (i = 0; i < kReplacementLength && position < kWorkBufferSize - i; ++i) {
    StoreWorkByte((uint16_t)(position + i), kReplacementBytes[i]);
  }
}
