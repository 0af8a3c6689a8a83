// The host program's command line, the same on every host:
//   qvpatch [--undo-file=FILE] [--] [DISKETTE...]
//   qvpatch [--check] --undo=FILE [DISKETTE...]
//   qvpatch --check [DISKETTE...]
//   qvpatch --help | -h
//   qvpatch --version
#pragma once

enum CommandKind {
  kCommandRun,
  kCommandCheck,
  kCommandUndo,
  kCommandCheckUndo,
  kCommandHelp,
  kCommandVersion,
  kCommandUsageError
};

struct Command {
  CommandKind kind;
  const char* const* diskettes;  // the DISKETTE arguments, in the order given
  int disketteCount;
  const char* undoFile;  // --undo-file=FILE of a run, or null
  const char* undoFrom;  // --undo=FILE, or null
};

// Reads the command line, argv[0] being the program's name, as getopt_long
// does: options may stand anywhere among the DISKETTEs, and the first one
// other than --check decides. An unknown option is diagnosed on standard error and gives
// kCommandUsageError. A "--", wherever it stands, makes every later
// argument a DISKETTE, so that one whose name starts with "-" can be given.
// "--check" asks for the check of the DISKETTEs rather than the run.
// "--undo-file=FILE" has the run record what it replaces in FILE;
// "--undo=FILE" puts it back, and with "--check" tells what that would do.
// The order of argv's pointers may change.
Command ParseCommandLine(int argc, const char* const* argv);

// What --help and --version print to standard output. The usage speaks of
// the system the program is built for, in its line ends: the build takes
// linux_usage.cpp or windows_usage.cpp.
extern const char kUsageText[];
extern const char kVersionText[];
