// Lists, for each named file, every byte that differs between two folders:
//   show_changes BEFORE AFTER NAME...
// prints "NAME" and then, for each run of changed bytes,
// "  offset FIRST, N bytes: OLD BYTES -> NEW BYTES", the offset in decimal
// as the run's account gives it.

#include <cstdio>
#include <filesystem>

#include "tools/files_and_shell.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: show_changes BEFORE AFTER NAME...\n");
    return 2;
  }
  int status = 0;
  for (int i = 3; i < argc; ++i) {
    bool readBefore = false;
    bool readAfter = false;
    Bytes before = ReadFile(std::filesystem::path(argv[1]) / argv[i], &readBefore);
    Bytes after = ReadFile(std::filesystem::path(argv[2]) / argv[i], &readAfter);
    if (!readBefore || !readAfter) {
      std::fprintf(stderr, "show_changes: cannot read %s\n", argv[i]);
      status = 1;
      continue;
    }
    std::printf("%s (%zu bytes)\n", argv[i], after.size());
    if (before.size() != after.size()) {
      std::printf("  length changed from %zu\n", before.size());
    }
    size_t changed = 0;
    size_t common = before.size() < after.size() ? before.size() : after.size();
    for (size_t at = 0; at < common;) {
      if (before[at] == after[at]) {
        ++at;
        continue;
      }
      size_t end = at;
      while (end < common && before[end] != after[end]) {
        ++end;
      }
      std::printf("  offset %zu, %zu bytes:", at, end - at);
      for (size_t i = at; i < end; ++i) {
        std::printf(" %02x", before[i]);
      }
      std::printf(" ->");
      for (size_t i = at; i < end; ++i) {
        std::printf(" %02x", after[i]);
      }
      std::printf("\n");
      changed += end - at;
      at = end;
    }
    if (changed == 0) {
      std::printf("  unchanged\n");
    }
  }
  return status;
}
