// The three diskette stages of the run, in the order they run. Each returns
// false when the run must give up; a load that fails on a required file
// brings the stage's prompt back instead of returning.
#ifndef QV_DRIVER_STAGES_H
#define QV_DRIVER_STAGES_H

#include "platform/common_subset.h"

bool RunStartupStage();
bool RunInstallationStage();
bool RunRuntimeStage();

#endif
