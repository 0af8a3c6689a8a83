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

const char* NotOnAnyDiskette() {
  if (gDisketteCount == 0) {
    return "not in the current directory";
  }
  bool folders = true;
  bool images = true;
  for (int i = 0; i < gDisketteCount; ++i) {
    HostPathFacts facts;
    const char* why = "";
    bool known = HostPathFactsOf(gDiskettes[i], &facts, &why);
    folders = folders && known && facts.kind == kHostDirectory;
    images = images && known && facts.kind == kHostRegular;
  }
  return folders ? "in no folder given" : images ? "on no image given" : "on no diskette given";
}
