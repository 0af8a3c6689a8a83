// What a file of a diskette set must hold after a run.
#pragma once

#include "tools/target_set.h"

// The bytes of file after a run that patched every one of its sites.
Bytes Patched(const DisketteFile& file);
