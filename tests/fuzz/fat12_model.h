// What the FAT12 layer must make of a file of a mounted volume, judged on
// the image's bytes alone, for the fuzzers' checks: the first root entry of
// the name (deleted entries, labels, subdirectories and long-name entries
// passed over, the search ending at the end mark), and whether it must
// open: not read-only, its chain sound to its end in the first FAT (every
// link inside the volume, no loop, no free, bad or reserved cluster) and
// long enough for the size.
#pragma once

#include <cstdint>
#include <string>

#include "platform/host/fat12/fat12_image.h"
#include "tests/fat12_reader.h"

struct ModelFile {
  uint32_t entryOffset;  // 0: no entry of the name
  bool opens;
  uint32_t size;
  // Only when it opens: the chain's first clusters, as many as the size needs.
  uint16_t clusterCount;
  uint16_t clusters[kFat12MaxClusters];
};

// Whether a parameter block's FAT count is one a mount may take: one FAT or
// two. With none, the root directory would be read as the FAT.
inline bool ModelFatCountTaken(const uint8_t* boot) { return boot[16] == 1 || boot[16] == 2; }

inline void ModelOpen(const uint8_t* image, const Fat12Volume& volume, const char* name,
                      ModelFile* file) {
  file->entryOffset = 0;
  file->opens = false;
  file->clusterCount = 0;
  file->entryOffset = FindRootEntryAt(image, volume.rootOffset, volume.rootEntries, name,
                                      kAttributeLabel | kAttributeDirectory);
  if (file->entryOffset == 0) {
    return;
  }
  const uint8_t* entry = image + file->entryOffset;
  file->size = Get32(entry + kEntrySize);
  if ((entry[kEntryAttribute] & kAttributeReadOnly) != 0) {
    return;
  }
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  uint64_t needed = (file->size + uint64_t{clusterBytes} - 1) / clusterBytes;
  if (needed == 0) {
    file->opens = true;
    return;
  }
  // Each cluster's mark is the number of the walk that last saw it.
  static uint32_t seen[kFat12MaxClusters + 2];
  static uint32_t walk = 0;
  ++walk;
  uint32_t cluster = Get16(entry + kEntryFirstCluster);
  uint64_t have = 0;
  while (cluster >= 2 && cluster <= volume.clusterCount + 1u) {
    if (seen[cluster] == walk) {
      return;
    }
    seen[cluster] = walk;
    if (have < needed) {
      file->clusters[have] = static_cast<uint16_t>(cluster);
    }
    ++have;
    cluster = FatEntryAt(image + volume.fatOffset, cluster);
    if (cluster == 0) {
      return;
    }
  }
  file->opens = cluster >= 0xFF8 && have >= needed;
  file->clusterCount = file->opens ? static_cast<uint16_t>(needed) : 0;
}
