#include "patch/signature_search.h"

#include "patch/byte_patterns.h"
#include "platform/work_buffer.h"

// Whether the pattern's bytes after its first follow position.
static bool RestOfPatternAt(const uint8_t* pattern, uint16_t length, uint16_t position) {
  uint16_t i;
  for (i = 1; i < length; ++i) {
    if (WorkByte((uint16_t)(position + i)) != pattern[i]) {
      return false;
    }
  }
  return true;
}

// The platform scans for the first byte, which most positions fail at, so
// that a 16-bit machine spends a few instructions per byte, not a call.
// Positions from start up to, not including, before are looked at.
static bool FindPattern(const uint8_t* pattern, uint16_t length, uint16_t start, uint16_t before,
                        uint16_t count, uint16_t* position) {
  uint16_t end;  // one past the last position a whole pattern fits at
  uint16_t at = start;
  if (count < length) {
    return false;
  }
  end = (uint16_t)(count - length + 1);
  if (before < end) {
    end = before;
  }
  while (FindWorkByte(pattern[0], at, end, &at)) {
    if (RestOfPatternAt(pattern, length, at)) {
      *position = at;
      return true;
    }
    ++at;
  }
  return false;
}

bool FindAnchor(uint16_t startOffset, uint16_t count, uint16_t* position) {
  return FindPattern(kAnchorSignature, kSignatureLength, startOffset, count, count, position);
}

bool FindInPlace(uint16_t count, uint16_t* position) {
  return FindPattern(kInPlaceSignature, kSignatureLength, 0, count, count, position);
}

bool FindReplacementBefore(uint16_t before, uint16_t count, uint16_t* position) {
  return FindPattern(kReplacementBytes, kReplacementLength, 0, before, count, position);
}

bool ReplacementPartAt(uint16_t position, uint16_t length) {
  uint16_t found;
  return FindPattern(kReplacementBytes, length, position, (uint16_t)(position + 1),
                     (uint16_t)(position + length), &found);
}

bool FindCutReplacement(uint16_t count, uint16_t* position) {
  uint16_t fit;
  for (fit = (uint16_t)(kReplacementLength - 1); fit >= kSignatureLength; --fit) {
    if (count >= fit && ReplacementPartAt((uint16_t)(count - fit), fit)) {
      *position = (uint16_t)(count - fit);
      return true;
    }
  }
  return false;
}

void ApplyReplacement(uint16_t position) {
  uint16_t i;
  // Stops at the WorkBuffer's end: position + i < kWorkBufferSize, without
  // a sum that could wrap.
  for (i = 0; i < kReplacementLength && position < kWorkBufferSize - i; ++i) {
    StoreWorkByte((uint16_t)(position + i), kReplacementBytes[i]);
  }
}
