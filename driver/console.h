// What the user sees and strikes.
#ifndef QV_DRIVER_CONSOLE_H
#define QV_DRIVER_CONSOLE_H

#include "platform/common_subset.h"

// Prints one of the built-in texts.
void ShowText(const char* text);

// Shows a stage prompt and the continue line, both in full, then waits for a key.
void PromptForDiskette(const char* stagePrompt);

#endif
