// What the undo file's reader is fuzzed with: the text of an undo file as
// it is, over the names and the replacement a run hands over.
#pragma once

#include <cstdint>

#include "platform/host/undo/undo_format.h"

inline void TakeRunFactsForUndo() {
  static const char* const kNames[] = {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"};
  static const uint8_t kReplacement[] = {0x86, 0x84, 0x8B, 0x88, 0x8A, 0x89, 0x85, 0x87, 0x8C};
  TakeUndoTargets(kNames, 5);
  TakeUndoReplacement(kReplacement, sizeof kReplacement);
}
