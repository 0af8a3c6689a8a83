#include "driver/patch_steps.h"

#include "patch/signature_search.h"

bool FindAnchorPatchSite(uint16_t startOffset, uint16_t bytesLoaded, uint16_t* site) {
  uint16_t anchor;
  if (!FindAnchor(startOffset, bytesLoaded, &anchor) || anchor < kAnchorToPatchSite) {
    return false;
  }
  *site = (uint16_t)(anchor - kAnchorToPatchSite);
  return true;
}

bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded) {
  uint16_t site;
  if (!FindAnchorPatchSite(startOffset, bytesLoaded, &site)) {
    return false;
  }
  ApplyReplacement(site);
  return true;
}

enum InPlaceFinding FindInPlacePatch(uint16_t bytesLoaded, uint16_t* position) {
  uint16_t signature;
  uint16_t earlier;
  if (!FindInPlace(bytesLoaded, &signature)) {
    return kNoInPlaceSignature;
  }
  if (FindReplacementBefore(signature, bytesLoaded, &earlier)) {
    return kAlreadyPatchedInPlace;
  }
  *position = signature;
  return kInPlaceSignatureFound;
}

void PatchInPlace(uint16_t bytesLoaded) {
  uint16_t position;
  if (FindInPlacePatch(bytesLoaded, &position) == kInPlaceSignatureFound) {
    ApplyReplacement(position);
  }
}
