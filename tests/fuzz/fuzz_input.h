// How one fuzzing input becomes a diskette set and a key script:
//   byte 0   how many keys are struck (1 to 8)
//   byte 1   bit 0: "DUMEL.EXE" absent
//   the rest the bytes of "QVMEX.OVL"
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tools/target_set.h"

struct FuzzCase {
  int keys = 3;
  bool dumelAbsent = false;
  Bytes overlay;
};

inline FuzzCase DecodeFuzzInput(const uint8_t* data, size_t size) {
  FuzzCase fuzz;
  if (size >= 1) {
    fuzz.keys = data[0] % 8 + 1;
  }
  if (size >= 2) {
    fuzz.dumelAbsent = (data[1] & 1) != 0;
  }
  if (size > 2) {
    fuzz.overlay.assign(data + 2, data + size);
  }
  return fuzz;
}

// Sized once and filled in place: growing a two-byte vector by the overlay
// is what GCC 12's -O3 took for a copy past its end (-Warray-bounds).
inline Bytes EncodeFuzzInput(int keys, bool dumelAbsent, const Bytes& overlay) {
  Bytes input(2 + overlay.size());
  input[0] = static_cast<uint8_t>(keys - 1);
  input[1] = static_cast<uint8_t>(dumelAbsent ? 1 : 0);
  std::copy(overlay.begin(), overlay.end(), input.begin() + 2);
  return input;
}
