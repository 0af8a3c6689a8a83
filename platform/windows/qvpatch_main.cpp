#include "driver/patch_run.h"
#include "platform/windows/start_directory.h"

int main() {
  HostRememberStartDirectory();
  RunPatchUtility();
}
