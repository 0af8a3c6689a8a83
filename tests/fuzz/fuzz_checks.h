// What the image fuzzers share to report a broken rule and to read the
// image's little-endian fields.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>

// A rule the run broke: libFuzzer keeps the input that made it.
[[noreturn]] inline void Violation(const char* what) {
  std::fprintf(stderr, "violation: %s\n", what);
  std::abort();
}

inline void Require(bool holds, const char* what) {
  if (!holds) {
    Violation(what);
  }
}

inline uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
