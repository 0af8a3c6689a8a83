#include "platform/host/program/check_mode.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "fileio/whole_file.h"
#include "patch/byte_patterns.h"
#include "patch/signature_search.h"
#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/run/host_file_services.h"
#include "platform/host/run/overlay_members.h"
#include "platform/work_buffer.h"

namespace {

bool gRunWouldFail = false;

// "NAME" of "A:NAME", in upper case as DOS shows it.
const char* NameOf(TargetFile target) {
  static char name[16];
  name[0] = 0;
  AppendUpperCase(name, sizeof name, TargetPath(target) + 2);
  return name;
}

void PrintOpenFile(TargetFile target, const char* what) {
  const char* place = "";
  uint64_t size = 0;
  OpenFilePlace(gFileSlot.handle, &place, &size);
  printf("%s on %s, %llu bytes: %s\n", NameOf(target), place, static_cast<unsigned long long>(size),
         what);
}

// Whether the loaded bytes from site on are the replacement's, as far as
// they reach.
bool SiteHoldsReplacement(uint16_t site, uint16_t bytesLoaded) {
  for (uint16_t i = 0; i < kReplacementLength && site + i < bytesLoaded; ++i) {
    if (WorkByte(static_cast<uint16_t>(site + i)) != kReplacementBytes[i]) {
      return false;
    }
  }
  return true;
}

void CheckAnchored(TargetFile target, uint16_t startOffset) {
  uint16_t bytesLoaded;
  if (!LoadWholeFile(TargetPath(target), &bytesLoaded)) {
    printf("%s: not loaded: a run would ask for its diskette again\n", NameOf(target));
    gRunWouldFail = true;
    return;
  }
  char what[128];
  uint16_t site;
  uint16_t anchor;
  if (FindAnchorPatchSite(startOffset, bytesLoaded, &site)) {
    snprintf(what, sizeof what, "%s at offset %u",
             SiteHoldsReplacement(site, bytesLoaded) ? "already patched" : "would patch", site);
  } else if (FindAnchor(startOffset, bytesLoaded, &anchor)) {
    snprintf(what, sizeof what,
             "a run would fail: its first anchor, at offset %u, lies closer "
             "than %u bytes to its start",
             anchor, kAnchorToPatchSite);
    gRunWouldFail = true;
  } else {
    snprintf(what, sizeof what, "a run would fail: no anchor at or after offset %u", startOffset);
    gRunWouldFail = true;
  }
  PrintOpenFile(target, what);
  CloseFile();
}

// What the in-place patch would do to the loaded bytes, whose first lies at
// offset base of the file.
void DescribeInPlace(uint16_t bytesLoaded, uint32_t base, char* what, size_t size) {
  uint16_t position;
  switch (FindInPlacePatch(bytesLoaded, &position)) {
    case kInPlaceSignatureFound:
      snprintf(what, size, "would patch at offset %lu",
               static_cast<unsigned long>(base + position));
      return;
    case kAlreadyPatchedInPlace:
      snprintf(what, size, "already patched");
      return;
    case kNoInPlaceSignature:
      break;
  }
  uint16_t replacement;
  snprintf(what, size, "%s",
           FindReplacementBefore(bytesLoaded, bytesLoaded, &replacement)
               ? "already patched"
               : "no signature: would be written back unchanged");
}

void CheckInPlace(TargetFile target, bool optional) {
  uint16_t bytesLoaded;
  if (!LoadWholeFile(TargetPath(target), &bytesLoaded)) {
    if (optional) {
      printf("%s: not loaded: a run would skip it\n", NameOf(target));
    } else {
      printf("%s: not loaded: a run would ask for its diskette again\n", NameOf(target));
      gRunWouldFail = true;
    }
    return;
  }
  char what[96];
  DescribeInPlace(bytesLoaded, 0, what, sizeof what);
  PrintOpenFile(target, what);
  CloseFile();
}

// The member's name without its padding spaces.
void PrintMember(uint16_t member, const char* what) {
  char name[kMemberNameLength + 1];
  MemberName(member, name);
  printf("  %s: %s\n", name, what);
}

// The run reads no member unless every one is listed and fits.
bool CheckDirectory(DirectoryEntry entries[]) {
  bool sound = true;
  for (uint16_t member = 0; member < kMemberCount; ++member) {
    char fault[64];
    const char* why = MemberFault(member, &entries[member], fault, sizeof fault);
    if (why != nullptr) {
      char what[96];
      snprintf(what, sizeof what, "a run would fail: %s", why);
      PrintMember(member, what);
      sound = false;
    }
  }
  return sound;
}

void CheckOverlay() {
  if (!OpenOverlayDirectory(TargetPath(kOverlayFile))) {
    printf("%s: not loaded: a run would ask for its diskette again\n", NameOf(kOverlayFile));
    gRunWouldFail = true;
    return;
  }
  PrintOpenFile(kOverlayFile, "its directory read");
  DirectoryEntry entries[kMemberCount];
  if (!CheckDirectory(entries)) {
    gRunWouldFail = true;
    CloseFile();
    return;
  }
  for (uint16_t member = 0; member < kMemberCount; ++member) {
    char what[192];
    uint16_t bytesRead;
    uint32_t position = EntryPosition(entries[member]);
    if (!ReadMember(entries[member], &bytesRead)) {
      snprintf(what, sizeof what, "at offset %lu: a run would fail: it cannot be read whole",
               static_cast<unsigned long>(position));
      PrintMember(member, what);
      gRunWouldFail = true;
      break;
    }
    char outcome[96];
    DescribeInPlace(bytesRead, position, outcome, sizeof outcome);
    snprintf(what, sizeof what, "at offset %lu, %u bytes: %s", static_cast<unsigned long>(position),
             bytesRead, outcome);
    PrintMember(member, what);
  }
  CloseFile();
}

}  // namespace

int RunCheck() {
  QuietAccount();
  CheckAnchored(kProgramFile, kProgramFileAnchorStart);
  CheckAnchored(kFirstInstallFile, 0);
  CheckInPlace(kSecondInstallFile, false);
  CheckInPlace(kOptionalFile, true);
  CheckOverlay();
  printf("%s\n", gRunWouldFail ? "a run would fail" : "a run would succeed");
  // A line that could not be written is a table the user never saw.
  if (fflush(stdout) != 0 || ferror(stdout) != 0) {
    Diagnose("standard output", "write error");
    return kExitStopped;
  }
  return gRunWouldFail ? kExitStopped : kExitPatched;
}
