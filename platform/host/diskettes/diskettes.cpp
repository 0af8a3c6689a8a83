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

int GivenDisketteCount() { return gDisketteCount; }

int DriveADisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}

const char* StageDisketteName(uint8_t stage) {
  static const char* const kDiskettes[] = {"Startup Diskette", "Installation Diskette",
                                           "Runtime/Report/Utility Diskette"};
  return stage < 3 ? kDiskettes[stage] : "diskette";
}
