// The host program's command line, the same on every host:
//   qvpatch [DISKETTE...]
//   qvpatch --check [DISKETTE...]
//   qvpatch --help | -h
//   qvpatch --version
#pragma once

enum CommandKind { kCommandRun, kCommandCheck, kCommandHelp, kCommandVersion, kCommandUsageError };

struct Command {
  CommandKind kind;
  const char* const* diskettes;  // the DISKETTE arguments, in the order given
  int disketteCount;
};

// Reads the arguments after the program's name; the first option found
// decides. An unknown option is diagnosed on standard error and gives
// kCommandUsageError. A first argument "--" makes every later one a
// DISKETTE, so that one whose name starts with "-" can be given. A first
// argument "--check" asks for the check of the DISKETTEs after it.
Command ParseCommandLine(int argc, const char* const* argv);

// What --help and --version print to standard output.
extern const char kUsageText[];
extern const char kVersionText[];
