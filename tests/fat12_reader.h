// The tests' own reading of a FAT12 image's bytes, written from the format
// alone and apart from the program's FAT12 layer, so that no test judges
// the layer by its own code: the little-endian fields, where the parameter
// block puts each area, a FAT's 12-bit entries, and the root directory's
// entries and their names. Shared by the tests and the fuzzers.
#pragma once

#include <cstdint>
#include <string>

inline uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
inline uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(Get16(at)) | static_cast<uint32_t>(Get16(at + 2)) << 16;
}
inline void Put16(uint8_t* at, uint32_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

// The boot sector's parameter block: its fields' offsets.
constexpr uint32_t kBlockSectorBytes = 11;
constexpr uint32_t kBlockSectorsPerCluster = 13;
constexpr uint32_t kBlockReservedSectors = 14;
constexpr uint32_t kBlockFatCount = 16;
constexpr uint32_t kBlockRootEntries = 17;
constexpr uint32_t kBlockTotalSectors = 19;
constexpr uint32_t kBlockMediaByte = 21;
constexpr uint32_t kBlockFatSectors = 22;
constexpr uint32_t kBlockLargeTotalSectors = 32;

// A root directory entry of 32 bytes: its fields' offsets.
constexpr uint32_t kEntryBytes = 32;
constexpr uint32_t kEntryAttribute = 11;
constexpr uint32_t kEntryTime = 22;
constexpr uint32_t kEntryDate = 24;
constexpr uint32_t kEntryFirstCluster = 26;
constexpr uint32_t kEntrySize = 28;

constexpr uint8_t kAttributeReadOnly = 0x01;
constexpr uint8_t kAttributeLabel = 0x08;
constexpr uint8_t kAttributeDirectory = 0x10;
constexpr uint8_t kAttributeArchive = 0x20;

// Where a volume's areas lie, in bytes from the image's start, as its
// parameter block says.
struct BlockLayout {
  uint32_t sectorBytes;
  uint32_t clusterBytes;
  uint32_t fatOffset;  // the first FAT
  uint32_t fatBytes;   // of one FAT
  uint32_t fatCount;
  uint32_t rootOffset;
  uint32_t rootEntries;
  uint32_t dataOffset;  // cluster 2
  uint32_t totalSectors;
};

inline BlockLayout ReadBlockLayout(const uint8_t* boot) {
  BlockLayout layout;
  layout.sectorBytes = Get16(boot + kBlockSectorBytes);
  layout.clusterBytes = boot[kBlockSectorsPerCluster] * layout.sectorBytes;
  layout.fatOffset = Get16(boot + kBlockReservedSectors) * layout.sectorBytes;
  layout.fatBytes = Get16(boot + kBlockFatSectors) * layout.sectorBytes;
  layout.fatCount = boot[kBlockFatCount];
  layout.rootOffset = layout.fatOffset + layout.fatCount * layout.fatBytes;
  layout.rootEntries = Get16(boot + kBlockRootEntries);
  uint32_t rootBytes = layout.rootEntries * kEntryBytes;
  uint32_t rootSectors =
      layout.sectorBytes == 0 ? 0 : (rootBytes + layout.sectorBytes - 1) / layout.sectorBytes;
  layout.dataOffset = layout.rootOffset + rootSectors * layout.sectorBytes;
  uint16_t small = Get16(boot + kBlockTotalSectors);
  layout.totalSectors = small != 0 ? small : Get32(boot + kBlockLargeTotalSectors);
  return layout;
}

// A cluster's 12-bit entry in the FAT that starts at fat.
inline uint16_t FatEntryAt(const uint8_t* fat, uint32_t cluster) {
  uint16_t pair = Get16(fat + cluster + cluster / 2);
  return (cluster & 1) != 0 ? pair >> 4 : pair & 0xFFF;
}
inline void SetFatEntryAt(uint8_t* fat, uint32_t cluster, uint16_t value) {
  uint8_t* at = fat + cluster + cluster / 2;
  uint16_t pair = Get16(at);
  pair = (cluster & 1) != 0 ? static_cast<uint16_t>((pair & 0x000F) | value << 4)
                            : static_cast<uint16_t>((pair & 0xF000) | (value & 0xFFF));
  Put16(at, pair);
}

// A file's entry name as the directory holds it: "QV      COM".
inline std::string EntryName(const std::string& name) {
  size_t dot = name.find('.');
  std::string base = name.substr(0, dot);
  std::string extension = dot == std::string::npos ? "" : name.substr(dot + 1);
  return base + std::string(8 - base.size(), ' ') + extension +
         std::string(3 - extension.size(), ' ');
}

// Whether the entry holds entryName (as EntryName gives it, in capitals),
// without regard to the entry's case; a first byte of 05 stands for E5.
inline bool EntryNamed(const uint8_t* entry, const std::string& entryName) {
  for (uint32_t i = 0; i < 11; ++i) {
    uint8_t c = i == 0 && entry[0] == 0x05 ? 0xE5 : entry[i];
    if (c >= 'a' && c <= 'z') {
      c = static_cast<uint8_t>(c - 32);
    }
    if (c != static_cast<uint8_t>(entryName[i])) {
      return false;
    }
  }
  return true;
}

// The offset of the first root entry named name whose attribute has none of
// the passedOver bits, searched up to the end mark; deleted entries are
// passed over. 0: none.
inline uint32_t FindRootEntryAt(const uint8_t* image, uint32_t rootOffset, uint32_t rootEntries,
                                const std::string& name, uint8_t passedOver) {
  std::string entryName = EntryName(name);
  for (uint32_t i = 0; i < rootEntries; ++i) {
    const uint8_t* at = image + rootOffset + kEntryBytes * i;
    if (at[0] == 0) {
      break;
    }
    if (at[0] != 0xE5 && (at[kEntryAttribute] & passedOver) == 0 && EntryNamed(at, entryName)) {
      return rootOffset + kEntryBytes * i;
    }
  }
  return 0;
}
