#include "driver/stages.h"

#include "driver/console.h"
#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "driver/texts.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "fileio/whole_file.h"
#include "platform/run_reports.h"

static bool LoadTarget(TargetFile target, uint16_t* bytesLoaded) {
  ReportTargetTried((ByteArg)target);
  return LoadWholeFile(TargetPath(target), bytesLoaded);
}

static bool WriteBackAndReport() {
  if (!WriteBackWholeFile()) {
    return false;
  }
  ReportWrittenBack();
  return true;
}

// Without its anchor the file is closed unwritten: written back unpatched it
// would report nothing, so it stays as it was.
static bool PatchAtAnchorAndWriteBack(uint16_t startOffset, uint16_t bytesLoaded) {
  if (!PatchAtAnchor(startOffset, bytesLoaded)) {
    CloseFile();
    return false;
  }
  return WriteBackAndReport();
}

bool RunStartupStage() {
  uint16_t bytesLoaded;
  do {
    ReportStageReached(kStartupStage);
    PromptForDiskette(kStartupPrompt);
  } while (!LoadTarget(kProgramFile, &bytesLoaded));
  return PatchAtAnchorAndWriteBack(kProgramFileAnchorStart, bytesLoaded);
}

bool RunInstallationStage() {
  uint16_t bytesLoaded;
  for (;;) {
    ReportStageReached(kInstallationStage);
    PromptForDiskette(kInstallationPrompt);
    if (!LoadTarget(kFirstInstallFile, &bytesLoaded)) {
      continue;
    }
    if (!PatchAtAnchorAndWriteBack(0, bytesLoaded)) {
      return false;
    }
    // A failed load here starts the stage again from its first file.
    if (LoadTarget(kSecondInstallFile, &bytesLoaded)) {
      break;
    }
  }
  PatchInPlace(bytesLoaded);
  if (!WriteBackAndReport()) {
    return false;
  }
  if (!LoadTarget(kOptionalFile, &bytesLoaded)) {
    ReportSkipped();
    return true;  // the optional file is skipped; the console says nothing
  }
  PatchInPlace(bytesLoaded);
  return WriteBackAndReport();
}

// Every member is looked up and checked before the first one is read, so
// that a damaged directory fails the run with the file still as it was.
static bool FindEveryMember(DirectoryEntry entries[]) {
  uint16_t member;
  for (member = 0; member < kMemberCount; ++member) {
    if (!FindDirectoryEntry(kOverlayMemberNames[member], &entries[member])) {
      ReportMemberFault((ByteArg)member, kMemberMissing, 0);
      return false;
    }
    if (!MemberFitsWorkBuffer(entries[member])) {
      ReportMemberFault((ByteArg)member, kMemberLengthOutside, EntryParagraphs(entries[member]));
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
    ReportStageReached(kRuntimeStage);
    PromptForDiskette(kRuntimePrompt);
    ReportTargetTried(kOverlayFile);
  } while (!OpenOverlayDirectory(TargetPath(kOverlayFile)));
  if (!FindEveryMember(entries)) {
    CloseFile();
    return false;
  }
  // From here every way out ends the run; a failed transfer leaves the file
  // open for the end of the process to release.
  for (member = 0; member < kMemberCount; ++member) {
    ReportMemberTried((ByteArg)member);
    if (!ReadMember(entries[member], &bytesRead)) {
      ReportLoadFault(kMemberNotRead);
      return false;
    }
    ReportMemberLoaded((ByteArg)member, bytesRead);
    PatchInPlace(bytesRead);
    if (!WriteBackMember(entries[member])) {
      return false;
    }
    ReportWrittenBack();
  }
  return CloseFile();
}
