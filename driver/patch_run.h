// The program's entry: the whole patch run, ending the process with exit
// status 0 whatever the outcome.
#ifndef QV_DRIVER_PATCH_RUN_H
#define QV_DRIVER_PATCH_RUN_H

#include "platform/common_subset.h"

QV_NORETURN void RunPatchUtility();

#endif
