// What the FAT12 layer must make of a file of a mounted volume, judged on
// the image's bytes alone, for the fuzzers' checks: the first root entry of
// the name (deleted entries, labels, subdirectories and long-name entries
// passed over, the search ending at the end mark), and whether it must
// open: not read-only, its chain sound to its end in the first FAT (every
// link inside the volume, no loop, no free, bad or reserved cluster) and
// long enough for the size.
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/host/fat12_image.h"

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

inline uint16_t ModelFatEntry(const uint8_t* image, const Fat12Volume& volume, uint32_t cluster) {
  const uint8_t* at = image + volume.fatOffset + cluster + cluster / 2;
  uint16_t pair = static_cast<uint16_t>(at[0] | at[1] << 8);
  return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}

// Whether the entry holds name ("QV.COM"), without regard to case.
inline bool ModelSameName(const uint8_t* entry, const char* name) {
  char formatted[11];
  std::memset(formatted, ' ', 11);
  const char* dot = std::strchr(name, '.');
  std::memcpy(formatted, name, static_cast<size_t>(dot - name));
  std::memcpy(formatted + 8, dot + 1, std::strlen(dot + 1));
  for (int i = 0; i < 11; ++i) {
    uint8_t c = i == 0 && entry[0] == 0x05 ? 0xE5 : entry[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<uint8_t>(c - 32);
    }
    if (c != static_cast<uint8_t>(formatted[i])) {
      return false;
    }
  }
  return true;
}

inline void ModelOpen(const uint8_t* image, const Fat12Volume& volume, const char* name,
                      ModelFile* file) {
  file->entryOffset = 0;
  file->opens = false;
  file->clusterCount = 0;
  const uint8_t* entry = nullptr;
  for (uint32_t i = 0; i < volume.rootEntries; ++i) {
    const uint8_t* at = image + volume.rootOffset + 32 * i;
    if (at[0] == 0) {
      break;
    }
    if (at[0] != 0xE5 && (at[11] & 0x18) == 0 && ModelSameName(at, name)) {
      entry = at;
      break;
    }
  }
  if (entry == nullptr) {
    return;
  }
  file->entryOffset = static_cast<uint32_t>(entry - image);
  file->size = static_cast<uint32_t>(entry[28] | entry[29] << 8 | entry[30] << 16) |
               static_cast<uint32_t>(entry[31]) << 24;
  if ((entry[11] & 1) != 0) {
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
  uint32_t cluster = static_cast<uint32_t>(entry[26] | entry[27] << 8);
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
    cluster = ModelFatEntry(image, volume, cluster);
    if (cluster == 0) {
      return;
    }
  }
  file->opens = cluster >= 0xFF8 && have >= needed;
  file->clusterCount = file->opens ? static_cast<uint16_t>(needed) : 0;
}
