#include "platform/host/command_line.h"

#include <string.h>

#include "platform/host/diagnostics.h"

const char kVersionText[] =
    "qvpatch 1.1\nCopyright (c) 2026 the qvpatch authors\nReleased under the MIT license: see "
    "LICENSE in its distribution.\n";

Command ParseCommandLine(int argc, const char* const* argv) {
  if (argc > 0 && strcmp(argv[0], "--check") == 0) {
    Command check = ParseCommandLine(argc - 1, argv + 1);
    if (check.kind == kCommandRun) {
      check.kind = kCommandCheck;
    }
    return check;
  }
  if (argc > 0 && strcmp(argv[0], "--") == 0) {
    return {kCommandRun, argv + 1, argc - 1};
  }
  Command command = {kCommandRun, argv, argc};
  for (int i = 0; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] != '-' || argument[1] == 0) {
      continue;
    }
    if (strcmp(argument, "--help") == 0 || strcmp(argument, "-h") == 0) {
      command.kind = kCommandHelp;
    } else if (strcmp(argument, "--version") == 0) {
      command.kind = kCommandVersion;
    } else {
      Diagnose(argument, "unknown option (try qvpatch --help)");
      command.kind = kCommandUsageError;
    }
    return command;
  }
  return command;
}
