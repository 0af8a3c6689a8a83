// How the fuzzers report a broken rule.
#pragma once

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
