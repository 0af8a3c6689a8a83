// The clusters of a mounted volume that the chains of two or more entries
// reach, judged on the image's bytes alone, for the whole-run fuzzer's
// check that no write lands in a cluster another entry's chain owns. The
// entries are those of the root and of every subdirectory reached from it,
// breadth first; deleted entries, labels, long names and a subdirectory's
// "." and ".." own nothing. Each directory cluster is read once, a directory is read once
// for each first cluster however many chains reach it, and a chain's walk
// stops at a loop, at its end or where it joins clusters already shared.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/host/fat12/fat12_image.h"
#include "tests/fat12_reader.h"

inline void ModelSharedClusters(const uint8_t* image, const Fat12Volume& volume,
                                std::vector<bool>* shared) {
  const uint32_t last = volume.clusterCount + 1u;
  auto inVolume = [last](uint32_t cluster) { return cluster >= 2 && cluster <= last; };
  // Kept from call to call, only filled anew: a fuzzer calls this for
  // every input.
  static std::vector<uint32_t> owner;   // the owning entry's offset, +1
  static std::vector<uint32_t> walked;  // the entry whose walk saw it last
  static std::vector<bool> read;
  static std::vector<bool> queued;           // first clusters of the directories found
  static std::vector<uint32_t> directories;  // first clusters, in the order found
  owner.assign(last + 1, 0);
  walked.assign(last + 1, 0);
  read.assign(last + 1, 0);
  queued.assign(last + 1, 0);
  directories.clear();
  shared->assign(last + 1, false);

  // One entry at offset, of the root or a subdirectory: false at the
  // directory's end mark.
  auto entry = [&](uint32_t offset, bool inSubdirectory) {
    const uint8_t* at = image + offset;
    if (at[0] == 0x00) {
      return false;
    }
    bool dots = at[0] == '.' && (std::memcmp(at, ".          ", 11) == 0 ||
                                 std::memcmp(at, "..         ", 11) == 0);
    if (at[0] == 0xE5 || (inSubdirectory && dots) || (at[11] & 0x08) != 0) {
      return true;
    }
    uint32_t id = offset + 1;
    uint32_t start = static_cast<uint32_t>(at[26] | at[27] << 8);
    for (uint32_t cluster = start; inVolume(cluster) && walked[cluster] != id;
         cluster = FatEntryAt(image + volume.fatOffset, cluster)) {
      walked[cluster] = id;
      if (owner[cluster] == 0) {
        owner[cluster] = id;
      } else if ((*shared)[cluster]) {
        break;
      } else {
        (*shared)[cluster] = true;
      }
    }
    if ((at[11] & 0x10) != 0 && inVolume(start) && !queued[start]) {
      queued[start] = 1;
      directories.push_back(start);
    }
    return true;
  };

  for (uint32_t i = 0; i < volume.rootEntries && entry(volume.rootOffset + 32 * i, false); ++i) {
  }
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  for (size_t d = 0; d < directories.size(); ++d) {
    bool ended = false;
    for (uint32_t cluster = directories[d]; !ended && inVolume(cluster) && !read[cluster];
         cluster = FatEntryAt(image + volume.fatOffset, cluster)) {
      read[cluster] = 1;
      uint32_t start = volume.dataOffset + (cluster - 2) * clusterBytes;
      for (uint32_t at = start; !ended && at < start + clusterBytes; at += 32) {
        ended = !entry(at, true);
      }
    }
  }
}

// Whether the chain of the entry at entryOffset, followed to its end, has
// one of the shared clusters that ModelSharedClusters gave.
inline bool ModelCrossLinked(const uint8_t* image, const Fat12Volume& volume, uint32_t entryOffset,
                             const std::vector<bool>& shared) {
  const uint8_t* entry = image + entryOffset;
  uint32_t cluster = static_cast<uint32_t>(entry[26] | entry[27] << 8);
  for (uint32_t steps = 0;
       cluster >= 2 && cluster <= volume.clusterCount + 1u && steps < volume.clusterCount;
       ++steps, cluster = FatEntryAt(image + volume.fatOffset, cluster)) {
    if (shared[cluster]) {
      return true;
    }
  }
  return false;
}
