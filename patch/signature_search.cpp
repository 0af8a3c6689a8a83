#include "patch/signature_search.h"

#include "fileio/file_slot.h"
#include "fileio/work_buffer.h"
#include "patch/byte_patterns.h"

bool CompareBytes(const uint8_t* pattern, uint8_t length, uint16_t position) {
  for (uint8_t i = 0; i < length; ++i) {
    if (WorkByte(static_cast<uint16_t>(position + i)) != pattern[i]) {
      return false;
    }
  }
  return true;
}

static bool FindSignature(const uint8_t* signature, uint16_t start, uint16_t count,
                          uint16_t* position) {
  for (uint32_t at = start; at + kSignatureLength <= count; ++at) {
    if (CompareBytes(signature, kSignatureLength, static_cast<uint16_t>(at))) {
      *position = static_cast<uint16_t>(at);
      return true;
    }
  }
  return false;
}

bool FindAnchor(uint16_t startOffset, uint16_t* position) {
  return FindSignature(kAnchorSignature, startOffset, gFileSlot.length, position);
}

bool FindInPlace(uint16_t count, uint16_t* position) {
  return FindSignature(kInPlaceSignature, 0, count, position);
}

void ApplyReplacement(bool found, uint16_t position) {
  if (!found) {
    return;
  }
  for (uint8_t i = 0; i < kReplacementLength; ++i) {
    uint32_t at = static_cast<uint32_t>(position) + i;
    if (at < kWorkBufferSize) {
      StoreWorkByte(static_cast<uint16_t>(at), kReplacementBytes[i]);
    }
  }
}
