// The three diskette stages of the run, in the order they run. Each returns
// false when the run must give up; a load that fails on a required file
// brings the stage's prompt back instead of returning.
#pragma once

bool RunStartupStage();
bool RunInstallationStage();
bool RunRuntimeStage();
