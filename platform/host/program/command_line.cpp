#include "platform/host/program/command_line.h"

#include <getopt.h>

#include "platform/host/diagnostics.h"

const char kVersionText[] =
    "qvpatch 1.1\nCopyright (c) 2026 the qvpatch authors\nReleased under the MIT license: see "
    "LICENSE in its distribution.\n";

// The long options' values lie past every byte, so that a refused one is
// told from a refused short option by optopt alone.
enum OptionValue {
  kHelpOption = 'h',
  kLongHelpOption = 0x100,
  kVersionOption,
  kCheckOption,
  kUndoFileOption,
  kUndoOption
};

static const option kOptions[] = {
    {"help", no_argument, nullptr, kLongHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"check", no_argument, nullptr, kCheckOption},
    {"dry-run", no_argument, nullptr, kCheckOption},  // as patch(1) says it
    {"undo-file", required_argument, nullptr, kUndoFileOption},
    {"undo", required_argument, nullptr, kUndoOption},
    {nullptr, 0, nullptr, 0},
};

Command ParseCommandLine(int argc, const char* const* argv) {
  Command command = {kCommandRun, nullptr, 0, nullptr, nullptr};
  // getopt_long moves the DISKETTEs after the options, keeping their order;
  // it moves pointers only. It prints nothing with opterr clear.
  char* const* arguments = const_cast<char* const*>(argv);
  opterr = 0;
  optind = 0;  // starts over, as at a first call
  bool check = false;
  int option;
  while ((option = getopt_long(argc, arguments, "h", kOptions, nullptr)) == kCheckOption ||
         option == kUndoFileOption || option == kUndoOption) {
    check = check || option == kCheckOption;
    if (option == kUndoFileOption) {
      command.undoFile = optarg;
    } else if (option == kUndoOption) {
      command.undoFrom = optarg;
    }
  }
  if (option == kHelpOption || option == kLongHelpOption) {
    command.kind = kCommandHelp;
  } else if (option == kVersionOption) {
    command.kind = kCommandVersion;
  } else if (option != -1) {
    char shortOption[3] = {'-', static_cast<char>(optopt), 0};
    bool isShort = optopt > 0 && optopt < kLongHelpOption;
    // An option without its FILE is named by itself: where optind then
    // stands differs from one library to another.
    bool missing = optopt == kUndoFileOption || optopt == kUndoOption;
    const char* named = isShort                     ? shortOption
                        : optopt == kUndoFileOption ? "--undo-file"
                        : optopt == kUndoOption     ? "--undo"
                                                    : argv[optind - 1];
    Diagnose(named,
             missing ? "needs a FILE (try qvpatch --help)" : "unknown option (try qvpatch --help)");
    command.kind = kCommandUsageError;
  } else if (command.undoFile != nullptr && (check || command.undoFrom != nullptr)) {
    Diagnose("--undo-file", "only a run that patches writes an undo file (try qvpatch --help)");
    command.kind = kCommandUsageError;
  } else if ((command.undoFile != nullptr && command.undoFile[0] == 0) ||
             (command.undoFrom != nullptr && command.undoFrom[0] == 0)) {
    Diagnose(command.undoFile != nullptr ? "--undo-file" : "--undo",
             "needs a FILE (try qvpatch --help)");
    command.kind = kCommandUsageError;
  } else {
    command.kind = command.undoFrom != nullptr ? (check ? kCommandCheckUndo : kCommandUndo)
                   : check                     ? kCommandCheck
                                               : kCommandRun;
    command.diskettes = argv + optind;
    command.disketteCount = argc - optind;
  }
  return command;
}
