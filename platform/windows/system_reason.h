// The reason of a failed Windows call in a few words, worded as the Linux
// host words the same failure, so that the diagnostics read alike.
#pragma once

#include <windows.h>

const char* SystemReason(DWORD error);
