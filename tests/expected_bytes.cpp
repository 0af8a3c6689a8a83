#include "tests/expected_bytes.h"

Bytes Patched(const DisketteFile& file) {
  Bytes bytes = file.bytes;
  for (const PatchSite& site : file.sites) {
    for (uint32_t i = 0; i < kTestReplacement.size() && site.at + i < site.end; ++i) {
      bytes[site.at + i] = kTestReplacement[i];
    }
  }
  return bytes;
}
