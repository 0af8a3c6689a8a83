// The host program from its arguments to its exit status, the same on every
// host; each operating system's main hands over its arguments in UTF-8.
#pragma once

#include "platform/host/exit_status.h"

// Reads the command line (argv[0] the program's name), answers --help and
// --version, checks the DISKETTEs at start and runs the patch. Returns only
// when the run never starts, with the exit status (exit_status.h).
int RunHostProgram(int argc, const char* const* argv);
