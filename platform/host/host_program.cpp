#include "platform/host/host_program.h"

#include <stdint.h>
#include <stdio.h>

#include "driver/patch_run.h"
#include "driver/target_paths.h"
#include "driver/texts.h"
#include "platform/host/command_line.h"
#include "platform/host/diskettes.h"
#include "platform/host/exit_status.h"
#include "platform/host/host_os.h"
#include "platform/host/run_record.h"

// The host tells the outcome and where a run stopped from the core's own
// texts and paths.
static void HandOverRunTexts() {
  RecordSuccessText(kSuccessMessage);
  RecordFailureText(kFailureMessage);
  RecordPromptText(kStartupPrompt, "the Startup Diskette prompt");
  RecordPromptText(kInstallationPrompt, "the Installation Diskette prompt");
  RecordPromptText(kRuntimePrompt, "the Runtime/Report/Utility Diskette prompt");
  for (uint8_t file = 0; file < kTargetFileCount; ++file) {
    RecordTargetPath(TargetPath(static_cast<TargetFile>(file)));
  }
}

int RunHostProgram(int argc, const char* const* argv) {
  Command command = ParseCommandLine(argc, argv);
  switch (command.kind) {
    case kCommandHelp:
      fputs(kUsageText, stdout);
      return kExitPatched;
    case kCommandVersion:
      fputs(kVersionText, stdout);
      return kExitPatched;
    case kCommandUsageError:
      return kExitRefused;
    case kCommandRun:
      break;
  }
  HostRememberStartDirectory();
  SetDiskettes(command.diskettes, command.disketteCount);
  if (!CheckDiskettesAtStart()) {
    return kExitRefused;
  }
  HandOverRunTexts();
  RunPatchUtility();
}
