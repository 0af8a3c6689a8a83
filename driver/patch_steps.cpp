#include "driver/patch_steps.h"

#include "patch/signature_search.h"

static const uint16_t kAnchorToPatchSite = 10;

bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded) {
  uint16_t anchor;
  if (!FindAnchor(startOffset, bytesLoaded, &anchor) || anchor < kAnchorToPatchSite) {
    return false;
  }
  ApplyReplacement((uint16_t)(anchor - kAnchorToPatchSite));
  return true;
}

void PatchInPlace(uint16_t bytesLoaded) {
  uint16_t position;
  if (FindInPlace(bytesLoaded, &position)) {
    ApplyReplacement(position);
  }
}
