#include "platform/host/run_mode.h"

static RunMode gRunMode = kPatchRun;

void SetRunMode(RunMode mode) { gRunMode = mode; }

RunMode TheRunMode() { return gRunMode; }

bool RunWritesNothing() { return gRunMode == kCheckRun || gRunMode == kCheckUndoRun; }
