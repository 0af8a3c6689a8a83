// Writes the five files of a demo diskette set into a folder, and a copy of
// each into its "original" subfolder to compare against after the run. In
// the demo set every patch site takes all nine replacement bytes.
//   make_demo_set FOLDER [SEED]

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include "tools/files_and_shell.h"
#include "tools/target_set.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) {
    std::fprintf(stderr, "usage: make_demo_set FOLDER [SEED]\n");
    return 2;
  }
  std::string folder = argv[1];
  uint32_t seed = argc == 3 ? static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 0)) : 1;
  mkdir(folder.c_str(), 0777);
  mkdir((folder + "/original").c_str(), 0777);
  for (const DisketteFile& file : MakeStandardSet(seed, /*wholeSites=*/true)) {
    if (!WriteFile(folder + "/" + file.name, file.bytes) ||
        !WriteFile(folder + "/original/" + file.name, file.bytes)) {
      std::fprintf(stderr, "make_demo_set: cannot write %s\n", file.name.c_str());
      return 1;
    }
  }
  return 0;
}
