// The program's entry: the whole patch run, ending the process with exit
// status 0 whatever the outcome.
#pragma once

[[noreturn]] void RunPatchUtility();
