/*
 * Prints the run's texts through DOS and holds a diskette prompt until a key is struck.
 */
#include "driver/console.h"

#include "driver/texts.h"
#include "platform/dos_services.h"

void ShowText(const char* text) { DosPrintString(text); }

// Any key continues; it is echoed.
static void WaitForKey() { DosReadKeyWithEcho(); }

void PromptForDiskette(const char* stagePrompt) {
  ShowText(stagePrompt);
  ShowText(kContinueLine);
  WaitForKey();
}
