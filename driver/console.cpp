#include "driver/console.h"

#include "driver/texts.h"
#include "platform/dos_services.h"

void ShowText(const char* text) { DosPrintString(text); }

void WaitForKey() { DosReadKeyWithEcho(); }

void PromptForDiskette(const char* stagePrompt) {
  ShowText(stagePrompt);
  ShowText(kContinueLine);
  WaitForKey();
}
