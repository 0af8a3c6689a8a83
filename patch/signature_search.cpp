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

// The platform scans for the first byte, which most positions fail at, so
// that a 16-bit machine spends a few instructions per byte, not a call.
static bool FindSignature(const uint8_t* signature, uint16_t start, uint16_t count,
                          uint16_t* position) {
  uint16_t end;  // one past the last position a whole signature fits at
  uint16_t at = start;
  if (count < kSignatureLength) {
    return false;
  }
  end = (uint16_t)(count - kSignatureLength + 1);
  while (FindWorkByte(signature[0], at, end, &at)) {
    if (RestOfSignatureAt(signature, at)) {
      *position = at;
      return true;
    }
    ++at;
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
