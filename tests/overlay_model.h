// What a run must do to an overlay file, worked out on its own from the
// directory layout: the oracle for the fixture table and the fuzzer.
#pragma once

#include "tools/target_set.h"

enum class OverlayOutcome {
  PromptsAgain,   // shorter than its directory: the runtime prompt comes back
  Refused,        // a member missing or of a length outside 1 to 3,750 paragraphs
  TransferFails,  // a member lies outside the file: the run gives up there
  Patched,        // all six members read, patched where found, written back
};

const char* OutcomeName(OverlayOutcome outcome);

// The entry of that number of overlay's directory.
OverlayEntry DirectoryEntryAt(const Bytes& overlay, uint32_t number);

// The lowest entry of overlay's directory (the file at least
// kOverlayDirectoryBytes long) named name.
bool FindModelEntry(const Bytes& overlay, const char* name, OverlayEntry* entry);

// The six member names, in the order in which they are patched.
extern const char* const kMemberNames[6];

// The outcome for overlay, and in *after the bytes the file then holds.
OverlayOutcome ModelOverlayRun(const Bytes& overlay, Bytes* after);
