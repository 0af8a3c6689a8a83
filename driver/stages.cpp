#include "driver/stages.h"

#include "driver/console.h"
#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "driver/texts.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "fileio/whole_file.h"

// In "a:qv.com" the anchor is searched from here on; earlier ones are passed over.
constexpr uint16_t kProgramFileAnchorStart = 0x9000;

bool RunStartupStage() {
  uint16_t bytesLoaded;
  do {
    PromptForDiskette(kStartupPrompt);
  } while (!LoadWholeFile(TargetPath(kProgramFile), &bytesLoaded));
  return PatchAtAnchor(kProgramFileAnchorStart) && WriteBackWholeFile();
}

bool RunInstallationStage() {
  uint16_t bytesLoaded;
  for (;;) {
    PromptForDiskette(kInstallationPrompt);
    if (!LoadWholeFile(TargetPath(kFirstInstallFile), &bytesLoaded)) {
      continue;
    }
    if (!PatchAtAnchor(0) || !WriteBackWholeFile()) {
      return false;
    }
    // A failed load here starts the stage again from its first file.
    if (LoadWholeFile(TargetPath(kSecondInstallFile), &bytesLoaded)) {
      break;
    }
  }
  PatchInPlace(bytesLoaded);
  if (!WriteBackWholeFile()) {
    return false;
  }
  if (!LoadWholeFile(TargetPath(kOptionalFile), &bytesLoaded)) {
    return true;  // the optional file is skipped, silently
  }
  PatchInPlace(bytesLoaded);
  return WriteBackWholeFile();
}

// Every member is looked up and checked before the first one is read, so
// that a damaged directory fails the run with the file still as it was.
static bool DirectoryHoldsEveryMember() {
  const char* name;
  DirectoryEntry entry;
  ResetMemberNames();
  while (NextMemberName(&name)) {
    if (!FindDirectoryEntry(name, &entry) || !MemberFitsWorkBuffer(entry)) {
      return false;
    }
  }
  return true;
}

bool RunRuntimeStage() {
  do {
    PromptForDiskette(kRuntimePrompt);
  } while (!OpenOverlayDirectory());
  if (!DirectoryHoldsEveryMember()) {
    CloseFile();
    return false;
  }
  // From here every way out ends the run; a failed transfer leaves the file
  // open for the end of the process to release.
  const char* name;
  ResetMemberNames();
  while (NextMemberName(&name)) {
    DirectoryEntry entry = 0;
    uint16_t bytesRead;
    FindDirectoryEntry(name, &entry);
    if (!ReadMember(entry, &bytesRead)) {
      return false;
    }
    PatchInPlace(bytesRead);
    if (!WriteBackMember(entry)) {
      return false;
    }
  }
  return CloseFile();
}
