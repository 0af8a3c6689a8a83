#include "platform/host/program/host_program.h"

#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "driver/member_names.h"
#include "driver/patch_run.h"
#include "driver/patch_steps.h"
#include "driver/target_paths.h"
#include "patch/byte_patterns.h"
#include "platform/host/ascii_text.h"
#include "platform/host/diagnostics.h"
#include "platform/host/diskettes/diskettes.h"
#include "platform/host/diskettes/held_diskettes.h"
#include "platform/host/diskettes/look_again.h"
#include "platform/host/diskettes/start_checks.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/program/command_line.h"
#include "platform/host/run/run_account.h"
#include "platform/host/run/run_course.h"
#include "platform/host/run/run_record.h"
#include "platform/host/run_mode.h"
#include "platform/host/undo/undo_format.h"
#include "platform/host/undo/undo_run.h"
#include "platform/host/undo/undo_writer.h"
#include "platform/run_reports.h"

// The core's reports name targets and members by their place in its lists:
// the account takes their names from the lists themselves, and the lengths
// its lines give from the core's own definitions.
static void HandOverRunNames() {
  for (uint8_t file = 0; file < kTargetFileCount; ++file) {
    RecordTargetPath(TargetPath(static_cast<TargetFile>(file)));
  }
  for (uint16_t member = 0; member < kMemberCount; ++member) {
    RecordMemberName(kOverlayMemberNames[member]);
  }
  RecordPatchLengths(kReplacementLength, kAnchorToPatchSite);
}

// What a run may write, for the undo file's records and the undo's checks
// of them: the targets' names and the replacement bytes.
static void HandOverUndoFacts() {
  static char names[kTargetFileCount][16];
  const char* list[kTargetFileCount];
  for (uint8_t file = 0; file < kTargetFileCount; ++file) {
    names[file][0] = 0;
    AppendUpperCase(names[file], sizeof names[file], TargetPath(static_cast<TargetFile>(file)) + 2);
    list[file] = names[file];
  }
  TakeUndoTargets(list, kTargetFileCount);
  // The diskette of each target, as the run's prompts name it: the undo
  // over a drive asks for them so.
  const char* diskettes[kTargetFileCount];
  for (uint8_t file = 0; file < kTargetFileCount; ++file) {
    diskettes[file] = StageDiskette(file == kProgramFile ? 0 : file == kOverlayFile ? 2 : 1);
  }
  TakeUndoTargetDiskettes(diskettes, kTargetFileCount);
  TakeUndoReplacement(kReplacementBytes, kReplacementLength);
}

// The files a run cannot go without, and the stage whose diskette holds
// each: the optional one may be absent.
static void HandOverNeededFiles() {
  static const struct {
    TargetFile file;
    RunStage stage;
  } kNeeded[] = {{kProgramFile, kStartupStage},
                 {kFirstInstallFile, kInstallationStage},
                 {kSecondInstallFile, kInstallationStage},
                 {kOverlayFile, kRuntimeStage}};
  for (const auto& needed : kNeeded) {
    // "a:qv.com": the name after the drive letter.
    NeedFileOfStage(TargetPath(needed.file) + 2, static_cast<uint8_t>(needed.stage));
  }
}

// The usage or the version, which only a written text answers: one that
// cannot be written is a lost console, as during a run.
static int PrintText(const char* text) {
  if (fputs(text, stdout) < 0 || fflush(stdout) != 0) {
    Diagnose("standard output", strerror(errno));
    return kExitStopped;
  }
  return kExitPatched;
}

// "qvpatch 1.1": the version text's first line.
static const char* VersionName() {
  static char name[32];
  size_t length = strcspn(kVersionText, "\n");
  snprintf(name, sizeof name, "%.*s", static_cast<int>(length), kVersionText);
  return name;
}

int RunHostProgram(int argc, const char* const* argv) {
  StartRunRecord();
  StartAccount();
  StartRunCourse();
  SetRunMode(kPatchRun);
  HandOverUndoFacts();
  Command command = ParseCommandLine(argc, argv);
  switch (command.kind) {
    case kCommandHelp:
      return PrintText(kUsageText);
    case kCommandVersion:
      return PrintText(kVersionText);
    case kCommandUsageError:
      return kExitRefused;
    case kCommandCheck:
      SetRunMode(kCheckRun);
      break;
    case kCommandUndo:
    case kCommandCheckUndo:
      SetRunMode(command.kind == kCommandCheckUndo ? kCheckUndoRun : kUndoRun);
      HostRememberStartDirectory();
      return RunUndo(command.undoFrom, command.kind == kCommandCheckUndo, command.diskettes,
                     command.disketteCount);
    case kCommandRun:
      break;
  }
  HostRememberStartDirectory();
  SetDiskettes(command.diskettes, command.disketteCount);
  HandOverNeededFiles();
  // A check tells a refusal that concerns writing alone and goes on.
  if (!CheckDiskettesAtStart(command.kind == kCommandCheck ? AccountRefusedForWriting : nullptr)) {
    return kExitRefused;
  }
  // Over a drive the diskettes are changed at the prompts, as for the run.
  if (command.kind == kCommandCheck && DriveAmongDiskettes()) {
    SetCheckAtPrompts();
  }
  if (command.undoFile != nullptr && !StartUndoFile(command.undoFile, VersionName())) {
    ReleaseHeldDiskettes();
    return kExitRefused;
  }
  HandOverRunNames();
  RunPatchUtility();
}
