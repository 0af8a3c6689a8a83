#include "platform/host/diskettes/diskettes.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;
static bool gForReading = false;

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

void SetDiskettesForReading() { gForReading = true; }

bool DiskettesForReading() { return gForReading; }

void SetDiskettesForWriting() { gForReading = false; }

int GivenDisketteCount() { return gDisketteCount; }

int DriveADisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}
