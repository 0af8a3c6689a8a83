#include "platform/host/diskettes/diskettes.h"

#include "platform/host/run_mode.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

bool DiskettesForReading() { return RunWritesNothing(); }

int GivenDisketteCount() { return gDisketteCount; }

int DriveADisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}
