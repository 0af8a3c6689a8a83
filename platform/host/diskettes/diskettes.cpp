#include "platform/host/diskettes/diskettes.h"

#include "platform/host/run_mode.h"

static const char* const* gDiskettes = nullptr;
static int gDisketteCount = 0;

void SetDiskettes(const char* const* paths, int count) {
  gDiskettes = paths;
  gDisketteCount = count;
}

// An undo's first look at its DISKETTEs, before it may write any.
static bool gHeldForReading = false;

bool DiskettesForReading() { return RunWritesNothing() || gHeldForReading; }

void SetDiskettesForReading() { gHeldForReading = true; }

void SetDiskettesForWriting() { gHeldForReading = false; }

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

const char* StageDisketteName(uint8_t stage) {
  static const char* const kDiskettes[] = {"Startup Diskette", "Installation Diskette",
                                           "Runtime/Report/Utility Diskette"};
  return stage < 3 ? kDiskettes[stage] : "diskette";
}
