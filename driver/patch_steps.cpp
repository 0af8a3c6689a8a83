/*
 * Turns signature searches over the WorkBuffer into patches, in memory only; the caller writes the
 * result to disk. The anchor route stores the replacement a fixed distance before its signature,
 * the in-place route over the signature itself. Both report what they found.
 */
#include "driver/patch_steps.h"

#include "patch/byte_patterns.h"
#include "patch/signature_search.h"
#include "platform/run_reports.h"

bool FindAnchorPatchSite(uint16_t startOffset, uint16_t bytesLoaded, uint16_t* site) {
  uint16_t anchor;
  if (!FindAnchor(startOffset, bytesLoaded, &anchor) || anchor < kAnchorToPatchSite) {
    return false;
  }
  *site = (uint16_t)(anchor - kAnchorToPatchSite);
  return true;
}

bool PatchAtAnchor(uint16_t startOffset, uint16_t bytesLoaded) {
  uint16_t anchor;
  uint16_t site;
  if (!FindAnchor(startOffset, bytesLoaded, &anchor)) {
    ReportFinding(kNoAnchor, startOffset);
    return false;
  }
  // An anchor at 4 would wrap the unsigned subtraction below to 65,530.
  if (anchor < kAnchorToPatchSite) {
    ReportFinding(kAnchorTooClose, anchor);
    return false;
  }
  site = (uint16_t)(anchor - kAnchorToPatchSite);
  // Looked at before storing, since afterwards the replacement would be there in any case.
  ReportFinding(
      (ByteArg)(ReplacementPartAt(site, kReplacementLength) ? kAlreadyPatchedAt : kPatchedAt),
      site);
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
    *position = earlier;
    return kAlreadyPatchedInPlace;
  }
  *position = signature;
  return kInPlaceSignatureFound;
}

void PatchInPlace(uint16_t bytesLoaded) {
  uint16_t position = 0;
  enum InPlaceFinding finding = FindInPlacePatch(bytesLoaded, &position);
  ByteArg reported = kPatchedAt;
  if (finding == kInPlaceSignatureFound) {
    ApplyReplacement(position);
  } else if (finding == kAlreadyPatchedInPlace ||
             FindReplacementBefore(bytesLoaded, bytesLoaded, &position)) {
    // Reached as well when no signature is left but a whole replacement lies somewhere in the
    // loaded data.
    reported = kAlreadyPatchedAt;
  } else if (FindCutReplacement(bytesLoaded, &position)) {
    reported = kPartAlreadyThere;
  } else {
    reported = kNoSignature;
  }
  // The position is still 0 when nothing was found.
  ReportFinding(reported, position);
}
