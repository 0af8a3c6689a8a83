#include "platform/host/diskettes/diskettes.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;
static bool gForReading = false;

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

static void (*gLockedElsewhere)(const char* subject, const char* reason) = nullptr;

void SetDiskettesForReading(void (*lockedElsewhere)(const char* subject, const char* reason)) {
  gForReading = true;
  gLockedElsewhere = lockedElsewhere;
}

void TellLockedElsewhere(const char* subject, const char* reason) {
  if (gLockedElsewhere != nullptr) {
    gLockedElsewhere(subject, reason);
  }
}

bool DiskettesForReading() { return gForReading; }

int GivenDisketteCount() { return gDisketteCount; }

int DriveADisketteCount() { return gDisketteCount > 0 ? gDisketteCount : 1; }

const char* DiskettePath(int index) {
  return gDisketteCount > 0 ? gDiskettes[index] : HostStartDirectory();
}
