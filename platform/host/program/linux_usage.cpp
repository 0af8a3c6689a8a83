// What qvpatch --help prints on Linux: no more than a 24-line terminal
// shows. Every refusal is told by the man page.

#include "platform/host/program/command_line.h"

const char kUsageText[] =
    "Usage: qvpatch [--] [DISKETTE...]\n"
    "       qvpatch --check [DISKETTE...]\n"
    "       qvpatch --undo-file=FILE [DISKETTE...]   (FILE: what the run replaces)\n"
    "       qvpatch [--check] --undo=FILE [DISKETTE...]   (puts it back)\n"
    "       qvpatch --help | -h\n"
    "       qvpatch --version\n"
    "Patches the three diskettes of Quorvane Release 3.0 (RYQ patch), asked for in\n"
    "turn: strike a key at each prompt. Each DISKETTE is a FAT12 diskette image, a\n"
    "folder of a diskette's files or a diskette drive's device; together they stand\n"
    "for drive A, in any order (without one, drive A is the current directory).\n"
    "\n"
    "  --check, --dry-run   look first: print what a run would do, write nothing\n"
    "  --        take every later argument as a DISKETTE\n"
    "\n"
    "Copy your diskettes first, make the copies writable, check them, patch them:\n"
    "    mkdir copies && cp startup.img install.img runtime.img copies/\n"
    "    chmod u+w copies/*.img && cd copies\n"
    "    qvpatch --check startup.img install.img runtime.img\n"
    "    qvpatch startup.img install.img runtime.img\n"
    "\n"
    "Exit status: 0 patched; 1 \"*** Patch Failed ***\", the end of the keys or a lost\n"
    "console; 2 a usage error or a refused diskette (man qvpatch tells each);\n"
    "128+N ended by signal N (130 for Ctrl-C). --check ends as the run would.\n";
