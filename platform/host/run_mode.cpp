#include "platform/host/run_mode.h"

static RunMode gRunMode = kPatchRun;
static bool gCheckAtPrompts = false;

void SetRunMode(RunMode mode) {
  gRunMode = mode;
  gCheckAtPrompts = false;
}

RunMode TheRunMode() { return gRunMode; }

bool RunWritesNothing() { return gRunMode == kCheckRun || gRunMode == kCheckUndoRun; }

void SetCheckAtPrompts() { gCheckAtPrompts = true; }

bool PromptsAnsweredAtOnce() { return gRunMode == kCheckRun && !gCheckAtPrompts; }
