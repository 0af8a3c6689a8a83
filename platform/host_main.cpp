/*
 * Saves the start directory, which serves as drive A, before patching starts.
 */
#include "driver/patch_run.h"
#include "platform/host_services.h"

int main() {
  HostRememberStartDirectory();
  RunPatchUtility();
}
