// The five files the run patches, as "a:NAME" paths whose drive letter is
// stamped with the default drive once, at the start of the run.
#ifndef QV_DRIVER_TARGET_PATHS_H
#define QV_DRIVER_TARGET_PATHS_H

#include "platform/common_subset.h"

typedef enum TargetFile {
  kProgramFile,        // "a:qv.com", startup diskette
  kFirstInstallFile,   // "a:tesk.com", installation diskette
  kSecondInstallFile,  // "a:vorga.exe"
  kOptionalFile,       // "a:dumel.exe", may be absent
  kOverlayFile,        // "a:qvmex.ovl", runtime/report/utility diskette
  kTargetFileCount
} TargetFile;

// The NUL-terminated path of a target.
const char* TargetPath(TargetFile file);

// Puts the uppercase letter of the current default drive into byte 0 of
// every path. Called once, before anything is output.
void StampDriveLetter();

#endif
