#include "driver/stages.h"

#include "driver/console.h"
#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "driver/texts.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "fileio/whole_file.h"

// Without its anchor the file is closed unwritten: written back unpatched it
// would report nothing, so it stays as it was.
static bool PatchAtAnchorAndWriteBack(uint16_t startOffset, uint16_t bytesLoaded) {
  if (!PatchAtAnchor(startOffset, bytesLoaded)) {
    CloseFile();
    return false;
  }
  return WriteBackWholeFile();
}

bool RunStartupStage() {
  uint16_t bytesLoaded;
  do {
    PromptForDiskette(kStartupPrompt);
  } while (!LoadWholeFile(TargetPath(kProgramFile), &bytesLoaded));
  return PatchAtAnchorAndWriteBack(kProgramFileAnchorStart, bytesLoaded);
}

bool RunInstallationStage() {
  uint16_t bytesLoaded;
  for (;;) {
    PromptForDiskette(kInstallationPrompt);
    if (!LoadWholeFile(TargetPath(kFirstInstallFile), &bytesLoaded)) {
      continue;
    }
    if (!PatchAtAnchorAndWriteBack(0, bytesLoaded)) {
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
static bool FindEveryMember(DirectoryEntry entries[]) {
  uint16_t member;
  for (member = 0; member < kMemberCount; ++member) {
    if (!FindDirectoryEntry(kOverlayMemberNames[member], &entries[member]) ||
        !MemberFitsWorkBuffer(entries[member])) {
      return false;
    }
  }
  return true;
}

bool RunRuntimeStage() {
  DirectoryEntry entries[kMemberCount];
  uint16_t member;
  uint16_t bytesRead;
  do {
    PromptForDiskette(kRuntimePrompt);
  } while (!OpenOverlayDirectory(TargetPath(kOverlayFile)));
  if (!FindEveryMember(entries)) {
    CloseFile();
    return false;
  }
  // From here every way out ends the run; a failed transfer leaves the file
  // open for the end of the process to release.
  for (member = 0; member < kMemberCount; ++member) {
    if (!ReadMember(entries[member], &bytesRead)) {
      return false;
    }
    PatchInPlace(bytesRead);
    if (!WriteBackMember(entries[member])) {
      return false;
    }
  }
  return CloseFile();
}
