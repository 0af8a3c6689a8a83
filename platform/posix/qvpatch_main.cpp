#include "driver/patch_run.h"
#include "platform/posix/start_directory.h"

int main() {
  HostRememberStartDirectory();
  RunPatchUtility();
}
