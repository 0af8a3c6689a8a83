#include "platform/host/diskettes.h"

#include "platform/host/host_os.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

int GivenDisketteCount() { return gDisketteCount; }

int DriveADisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}
