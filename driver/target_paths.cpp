/*
 * Keeps the target paths in a writable table, whose drive letters are stamped in place.
 */
#include "driver/target_paths.h"

#include "platform/dos_services.h"

// Eleven characters, as in "a:vorga.exe", and the NUL.
#define kPathSize ((uint16_t)12)

static char gTargetPaths[kTargetFileCount][kPathSize] = {
    "a:qv.com", "a:tesk.com", "a:vorga.exe", "a:dumel.exe", "a:qvmex.ovl",
};

const char* TargetPath(TargetFile file) { return gTargetPaths[file]; }

void StampDriveLetter() {
  // DOS numbers drives from 0, so 2 gives 'C'.
  char letter = (char)('A' + DosCurrentDrive());
  uint16_t file;
  for (file = 0; file < kTargetFileCount; ++file) {
    gTargetPaths[file][0] = letter;
  }
}
