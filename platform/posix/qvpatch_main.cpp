#include <stdio.h>

#include "driver/patch_run.h"
#include "platform/host/command_line.h"
#include "platform/host/diskettes.h"
#include "platform/host/exit_status.h"
#include "platform/posix/start_directory.h"

int main(int argc, char** argv) {
  Command command = ParseCommandLine(argc - 1, argv + 1);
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
  RunPatchUtility();
}
