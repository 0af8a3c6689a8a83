#include "platform/host/command_line.h"

#include <string.h>

#include "platform/host/diagnostics.h"

const char kUsageText[] =
    "Usage: qvpatch [DISKETTE...]\n"
    "       qvpatch --check [DISKETTE...]\n"
    "       qvpatch --help | -h\n"
    "       qvpatch --version\n"
    "\n"
    "Patches the three diskettes of Quorvane Release 3.0 (RYQ patch): Startup,\n"
    "Installation and Runtime/Report/Utility, asked for in turn. Strike a key at\n"
    "each prompt (or pipe the keys in, one byte per prompt).\n"
    "\n"
    "Without a DISKETTE, drive A is the current directory. Each DISKETTE is a\n"
    "folder of a diskette's files (or a mount point) or a FAT12 diskette image\n"
    "(160K to 2.88M, raw sectors, patched in place without mounting it), or on\n"
    "Linux a block device holding one (a diskette drive, a card reader), unmounted.\n"
    "Together they stand for drive A: each file is opened on the first DISKETTE\n"
    "that holds it, so the three images can be given at once, in any order:\n"
    "\n"
    "    qvpatch startup.img install.img runtime.img\n"
    "\n"
    "Refused at start: a path that is neither a directory, a regular file nor a\n"
    "block device, an image that is not a FAT12 volume, one without owner write\n"
    "permission (a write-protected diskette), one attached to a loop device\n"
    "(unmount and detach it, or run qvpatch in its mount point instead), and a\n"
    "device that is mounted or held by another program.\n"
    "\n"
    "On Windows, qvpatch.exe takes the same command line in a Command Prompt or\n"
    "PowerShell; there the read-only attribute stands for the write permission,\n"
    "a key is struck at the console, and no other program may write an image\n"
    "while a file of it is open.\n"
    "\n"
    "Copy your images first and patch the copies. --check looks first: it reads\n"
    "each target once, writes nothing (write-protected images are taken) and\n"
    "prints what a run would do with each file and overlay member:\n"
    "\n"
    "    qvpatch --check startup.img install.img runtime.img\n"
    "\n"
    "A run tells on standard error, per file and member, what it did.\n"
    "\n"
    "Exit status: 0 patched (--check: a run would succeed); 1 \"*** Patch\n"
    "Failed ***\", the end of the keys or a lost console (--check: a run would\n"
    "fail); 2 a usage error or a refused diskette. Ctrl-C, a quit or a request\n"
    "to terminate ends it by that signal (130 for Ctrl-C in a shell).\n";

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
