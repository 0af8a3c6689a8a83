/*
 * Turns the arguments into one Command and holds the texts for help and version. ParseCommandLine
 * lets getopt_long walk the options, going on past --check and stopping at the first other option
 * or at the end; what stopped it picks the kind. It uses getopt's global state and may reorder the
 * caller's argv. The Command of a run or a check points into that array, so argv must outlive it.
 */
#include "platform/host/command_line.h"

#include <getopt.h>

#include "platform/host/diagnostics.h"

// A const array is local to its file by default; the extern declarations in command_line.h make
// this text and kVersionText linkable from elsewhere.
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

// The long options' values lie past every byte, so that a refused one is
// told from a refused short option by optopt alone.
enum OptionValue { kHelpOption = 'h', kLongHelpOption = 0x100, kVersionOption, kCheckOption };

// getopt_long also takes an unambiguous start of a long name, such as --ver, so a new option with
// the same beginning would end that short form.
static const option kOptions[] = {
    {"help", no_argument, nullptr, kLongHelpOption},
    {"version", no_argument, nullptr, kVersionOption},
    {"check", no_argument, nullptr, kCheckOption},
    {nullptr, 0, nullptr, 0},
};

Command ParseCommandLine(int argc, const char* const* argv) {
  Command command = {kCommandRun, nullptr, 0};
  // getopt_long moves the DISKETTEs after the options, keeping their order;
  // with no option that takes an argument, it moves pointers only. It
  // prints nothing with opterr clear.
  char* const* arguments = const_cast<char* const*>(argv);
  opterr = 0;
  optind = 0;  // starts over, as at a first call
  bool check = false;
  int option;
  // Since --check does not end the loop, --check --help gives the help, and --check before an
  // unknown option is still a usage error.
  while ((option = getopt_long(argc, arguments, "h", kOptions, nullptr)) == kCheckOption) {
    check = true;
  }
  if (option == kHelpOption || option == kLongHelpOption) {
    command.kind = kCommandHelp;
  } else if (option == kVersionOption) {
    command.kind = kCommandVersion;
  } else if (option != -1) {
    // A refused -x leaves 'x' in optopt and is named from it, since in a cluster such as -xh
    // optind has not yet moved on. An unknown long option leaves 0, and --help=yes leaves 0x100;
    // both fail the range test and are shown whole from argv.
    char shortOption[3] = {'-', static_cast<char>(optopt), 0};
    bool isShort = optopt > 0 && optopt < kLongHelpOption;
    Diagnose(isShort ? shortOption : argv[optind - 1], "unknown option (try qvpatch --help)");
    command.kind = kCommandUsageError;
  } else {
    command.kind = check ? kCommandCheck : kCommandRun;
    // optind is now the index of the first DISKETTE: qvpatch a.img --check b.img has become
    // qvpatch --check a.img b.img, with optind 2 and a count of 4 - 2 = 2.
    command.diskettes = argv + optind;
    command.disketteCount = argc - optind;
  }
  return command;
}
