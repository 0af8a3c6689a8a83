// Writes the fuzzer's seed corpus into a folder: the standard overlay and
// each malformed fixture, with enough keys to reach the overlay.
//   make_fuzz_seeds FOLDER

#include <sys/stat.h>

#include <cstdio>

#include "tests/fuzz/fuzz_input.h"
#include "tests/overlay_fixtures.h"
#include "tools/files_and_shell.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  mkdir(folder.c_str(), 0777);
  Bytes standard = MakeStandardOverlay(61).bytes;
  WriteFile(folder + "/standard", EncodeFuzzInput(3, false, standard));
  WriteFile(folder + "/standard-no-dumel", EncodeFuzzInput(4, true, standard));
  int number = 0;
  for (const OverlayFixture& fixture : kOverlayFixtures) {
    Bytes overlay = standard;
    fixture.damage(overlay);
    WriteFile(folder + "/fixture-" + std::to_string(++number), EncodeFuzzInput(4, false, overlay));
  }
  return 0;
}
