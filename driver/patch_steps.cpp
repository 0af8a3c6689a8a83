#include "driver/patch_steps.h"

#include "patch/byte_patterns.h"
#include "patch/signature_search.h"
#include "platform/run_reports.h"

bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded) {
  uint16_t anchor;
  uint16_t site;
  if (!FindAnchor(startOffset, bytesLoaded, &anchor)) {
    ReportFinding(kNoAnchor, startOffset);
    return false;
  }
  if (anchor < kAnchorToPatchSite) {
    ReportFinding(kAnchorTooClose, anchor);
    return false;
  }
  site = (uint16_t)(anchor - kAnchorToPatchSite);
  ReportFinding(
      (ByteArg)(ReplacementPartAt(site, kReplacementLength) ? kAlreadyPatchedAt : kPatchedAt),
      site);
  ApplyReplacement(site);
  return true;
}

#if QV_REPORTS_HEARD
// What the data the in-place patch left unchanged holds: the whole
// replacement, the part of it that a patch cut by the end leaves, or
// neither. Worked out only to be reported: not built on DOS.
static void ReportLeftInPlace(enum InPlaceFinding finding, uint16_t position,
                              uint16_t bytesLoaded) {
  if (finding == kAlreadyPatchedInPlace) {
    ReportFinding(kAlreadyPatchedAt, position);
  } else if (FindCutReplacement(bytesLoaded, &position)) {
    ReportFinding(kPartAlreadyThere, position);
  } else {
    ReportFinding(kNoSignature, 0);
  }
}
#else
#define ReportLeftInPlace(finding, position, bytesLoaded)
#endif

void PatchInPlace(uint16_t bytesLoaded) {
  uint16_t position = 0;
  enum InPlaceFinding finding = FindInPlacePatch(bytesLoaded, &position);
  if (finding == kInPlaceSignatureFound) {
    ApplyReplacement(position);
    ReportFinding(kPatchedAt, position);
    return;
  }
  ReportLeftInPlace(finding, position, bytesLoaded);
}
