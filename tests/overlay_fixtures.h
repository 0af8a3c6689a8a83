// Malformed overlay files, one named fixture per fault, each made from the
// standard overlay by a small change.
#pragma once

#include <functional>

#include "tests/overlay_model.h"

struct OverlayFixture {
  const char* name;
  std::function<void(Bytes&)> damage;
  OverlayOutcome outcome;
};

extern const std::vector<OverlayFixture> kOverlayFixtures;
