// What qvpatch --help, or qvpatch /?, prints on Windows: no more than a
// 24-line console shows, in CR LF lines, as the Command Prompt's programs
// print.

#include "platform/host/program/command_line.h"

const char kUsageText[] =
    "Usage: qvpatch [--] [DISKETTE...]\r\n"
    "       qvpatch --check [DISKETTE...]\r\n"
    "       qvpatch --undo-file=FILE [DISKETTE...]   (FILE: what the run replaces)\r\n"
    "       qvpatch [--check] --undo=FILE [DISKETTE...]   (puts it back)\r\n"
    "       qvpatch --help | -h | /?\r\n"
    "       qvpatch --version\r\n"
    "Patches the three diskettes of Quorvane Release 3.0 (RYQ patch), asked for in\r\n"
    "turn: strike a key at each prompt. Each DISKETTE is a FAT12 diskette image, a\r\n"
    "folder of a diskette's files or a diskette drive (A:); together they stand for\r\n"
    "drive A, in any order (without one, drive A is the current folder).\r\n"
    "\r\n"
    "  --check, --dry-run   look first: print what a run would do, write nothing\r\n"
    "  --        take every later argument as a DISKETTE\r\n"
    "\r\n"
    "Copy your diskettes first, make the copies writable, check them, patch them:\r\n"
    "    mkdir copies\r\n"
    "    copy startup.img copies & copy install.img copies & copy runtime.img copies\r\n"
    "    attrib -r copies\\*.img & cd copies\r\n"
    "    ..\\qvpatch --check startup.img install.img runtime.img\r\n"
    "    ..\\qvpatch startup.img install.img runtime.img\r\n"
    "\r\n"
    "Exit status (ERRORLEVEL): 0 patched; 1 \"*** Patch Failed ***\", the end of the\r\n"
    "keys or a lost console; 2 a usage error or a refused diskette; Ctrl-C ends it\r\n"
    "with STATUS_CONTROL_C_EXIT. --check ends as the run would.\r\n";
