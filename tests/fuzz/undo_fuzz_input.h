// What the undo file's reader is fuzzed with: the text of an undo file as
// it is, over the names and the replacement a run hands over.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "platform/host/undo/undo_format.h"

inline void TakeRunFactsForUndo() {
  static const char* const kNames[] = {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"};
  static const uint8_t kReplacement[] = {0x86, 0x84, 0x8B, 0x88, 0x8A, 0x89, 0x85, 0x87, 0x8C};
  TakeUndoTargets(kNames, 5);
  TakeUndoReplacement(kReplacement, sizeof kReplacement);
}

// The text with each line's check sum made right, so that a change the
// fuzzer makes reaches the checks behind it: a CRC is no seal, and a
// crafted line passes it.
inline std::string WithCrcsMadeRight(std::string text) {
  for (size_t start = 0; start < text.size();) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      break;
    }
    if (end - start >= 13 && text.compare(end - 13, 5, " crc=") == 0) {
      char digits[9];
      std::snprintf(digits, sizeof digits, "%08x",
                    UndoLineCrc(text.data() + start, end - 13 - start));
      text.replace(end - 8, 8, digits);
    }
    start = end + 1;
  }
  return text;
}
