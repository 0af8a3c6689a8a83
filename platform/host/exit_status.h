// The host program's exit status, the same on every host. The DOS program
// always ends with 0; only its final message tells the outcome.
#pragma once

enum HostExitStatus {
  kExitPatched = 0,  // the run ended with the success message
  kExitStopped = 1,  // the failure message, the end of the keys, or a lost console
  kExitRefused = 2,  // a usage error, or a diskette refused at start
};
