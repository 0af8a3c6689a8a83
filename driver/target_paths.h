// The five files the run patches, as "a:NAME" paths whose drive letter is
// stamped with the default drive once, at the start of the run.
#pragma once

#include <stdint.h>

enum TargetFile : uint8_t {
  kProgramFile,        // "a:qv.com", startup diskette
  kFirstInstallFile,   // "a:tesk.com", installation diskette
  kSecondInstallFile,  // "a:vorga.exe"
  kOptionalFile,       // "a:dumel.exe", may be absent
  kOverlayFile,        // "a:qvmex.ovl", runtime/report/utility diskette
  kTargetFileCount
};

// The NUL-terminated path of a target.
const char* TargetPath(TargetFile file);

// Puts the uppercase letter of the current default drive into byte 0 of
// every path. Called once, before anything is output.
void StampDriveLetter();
