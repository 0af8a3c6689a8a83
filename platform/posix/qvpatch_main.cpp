#include <signal.h>

#include "platform/host/host_os.h"
#include "platform/host/program/host_program.h"

int main(int argc, char** argv) {
  if (!HostStartProcess()) {
    return kExitRefused;
  }
  // A stream whose reader has gone shows as a failed write, not as the end
  // of the process: before the run's first print as during the run.
  signal(SIGPIPE, SIG_IGN);
  return RunHostProgram(argc, argv);
}
