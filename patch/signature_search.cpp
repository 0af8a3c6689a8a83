#include "patch/signature_search.h"

#include "patch/byte_patterns.h"
#include "platform/run_reports.h"
#include "platform/work_buffer.h"

// Whether the pattern's bytes from its place from up to length follow position.
static bool PatternAt(const uint8_t* pattern, uint16_t from, uint16_t length, uint16_t position) {
  uint16_t i;
  for (i = from; i < length; ++i) {
    if (WorkByte((uint16_t)(position + i)) != pattern[i]) {
      return false;
    }
  }
  return true;
}

// The platform scans for the first byte, which most positions fail at, so
// that a 16-bit machine spends a few instructions per byte, not a call.
bool FindAnchor(uint16_t startOffset, uint16_t count, uint16_t* position) {
  uint16_t at = startOffset;
  uint16_t end;  // one past the last position a whole signature fits at
  if (count < kSignatureLength) {
    return false;
  }
  end = (uint16_t)(count - kSignatureLength + 1);
  while (FindWorkByte(kAnchorSignature[0], at, end, &at)) {
    if (PatternAt(kAnchorSignature, 1, kSignatureLength, at)) {
      *position = at;
      return true;
    }
    ++at;
  }
  return false;
}

// One scan for the byte both patterns hold, each hit tried as the one of a
// replacement and of a signature. No placement lets the two patterns overlap
// (the signature's 82h is not a replacement byte; the replacement's 86h 84h
// is not in the signature), so a hit completes one of them at most, and the
// first completed is the lower: the answer of a search for the first
// signature and one for a replacement before it.
enum InPlaceFinding FindInPlacePatch(uint16_t count, uint16_t* position) {
  uint16_t at = kSignatureSharedByteAt;
  uint16_t end;  // one past the last place of a whole replacement's shared byte
  if (count < kSignatureLength) {
    return kNoInPlaceSignature;
  }
  end = (uint16_t)(count - (kReplacementLength - kReplacementSharedByteAt) + 1);
  // Each pattern's first byte is looked at before a call compares the rest:
  // most hits fail there.
  while (FindWorkByte(kInPlaceSignature[kSignatureSharedByteAt], at, end, &at)) {
    uint16_t start = (uint16_t)(at - kReplacementSharedByteAt);
    if (at >= kReplacementSharedByteAt && WorkByte(start) == kReplacementBytes[0] &&
        PatternAt(kReplacementBytes, 1, kReplacementLength, start)) {
      *position = start;
      return kAlreadyPatchedInPlace;
    }
    start = (uint16_t)(at - kSignatureSharedByteAt);
    if (at + (kSignatureLength - kSignatureSharedByteAt) <= count &&
        WorkByte(start) == kInPlaceSignature[0] &&
        PatternAt(kInPlaceSignature, 1, kSignatureLength, start)) {
      *position = start;
      return kInPlaceSignatureFound;
    }
    ++at;
  }
  return kNoInPlaceSignature;
}

bool ReplacementPartAt(uint16_t position, uint16_t length) {
  return PatternAt(kReplacementBytes, 0, length, position);
}

#if QV_REPORTS_HEARD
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
#endif

void ApplyReplacement(uint16_t position) {
  uint16_t i;
  // Stops at the WorkBuffer's end: position + i < kWorkBufferSize, without
  // a sum that could wrap.
  for (i = 0; i < kReplacementLength && position < kWorkBufferSize - i; ++i) {
    StoreWorkByte((uint16_t)(position + i), kReplacementBytes[i]);
  }
}
