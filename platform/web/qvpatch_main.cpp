#include "platform/host/host_os.h"
#include "platform/host/program/host_program.h"

// The page calls this once per run, on an instance of its own, after it has
// handed over the images (web_images.h).
int main(int argc, char** argv) {
  if (!HostStartProcess()) {
    return kExitRefused;
  }
  return RunHostProgram(argc, argv);
}
