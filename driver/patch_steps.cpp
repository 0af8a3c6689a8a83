#include "driver/patch_steps.h"

#include "fileio/file_slot.h"
#include "patch/signature_search.h"

constexpr uint16_t kAnchorToPatchSite = 10;

bool PatchAtAnchor(uint16_t startOffset) {
  uint16_t anchor;
  if (!FindAnchor(startOffset, &anchor) || anchor < kAnchorToPatchSite) {
    // Writing the file back unpatched would report nothing; leave it as it was.
    CloseFile();
    return false;
  }
  ApplyReplacement(true, static_cast<uint16_t>(anchor - kAnchorToPatchSite));
  return true;
}

void PatchInPlace(uint16_t bytesLoaded) {
  uint16_t position = 0;
  bool found = FindInPlace(bytesLoaded, &position);
  ApplyReplacement(found, position);
}
