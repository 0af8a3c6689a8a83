// What the parts of the FAT12 layer share: the on-disk layout, written
// once, and the helpers that more than one part calls. Only the layer's
// own files include it; everyone else sees fat12_image.h.
#pragma once

#include <stdint.h>

#include "platform/host/fat12/fat12_image.h"

static const ImageResult kDone = {kImageDone, ""};
static const ImageResult kNoSuchFile = {kImageNoSuchFile, "no such file"};

static constexpr uint32_t kSectorBytes = 512;
static constexpr uint32_t kNameBytes = 11;  // 8 of name, 3 of extension, space-filled

// A root directory entry.
enum DirectoryEntryField : uint32_t {
  kNameAt = 0,                       // 11 bytes
  kAttributeAt = kFat12AttributeAt,  // 8 bits
  kTimeAt = kFat12StampAt,           // 16 bits, then the date's 16 bits
  kStartClusterAt = 26,              // 16 bits
  kSizeAt = 28,                      // 32 bits
};

enum EntryMark : uint8_t {
  kEndOfDirectory = 0x00,  // in the name's first byte: no entry follows
  kDeleted = 0xE5,
  kStandsForE5 = 0x05,  // a name whose first byte really is E5
};

enum Attribute : uint8_t {
  kReadOnly = 0x01,
  kVolumeLabel = 0x08,  // also set in every long-name entry (0x0F)
  kSubdirectory = 0x10,
  kArchive = 0x20,
};

// FAT12 entry values that are not links to a cluster.
enum FatValue : uint16_t {
  kFreeCluster = 0x000,
  kReservedLink = 0x001,
  kFirstReserved = 0xFF0,
  kBadCluster = 0xFF7,
  kFirstEndOfChain = 0xFF8,
};

static inline uint16_t Get16(const uint8_t* at) {
  return static_cast<uint16_t>(at[0] | at[1] << 8);
}

static inline uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Where cluster begins in the image.
static inline uint64_t ClusterOffset(const Fat12Volume& volume, uint16_t cluster) {
  return volume.dataOffset +
         static_cast<uint64_t>(cluster - 2u) * volume.sectorsPerCluster * kSectorBytes;
}

// The FAT entry of cluster, which must be one of the volume's: the high 12
// bits of its pair of bytes for an odd cluster, the low 12 for an even one.
// Written without a comparison, as is InVolume: the walks of every chain
// call them at each step.
static inline uint16_t NextCluster(const uint8_t* fat, uint16_t cluster) {
  uint32_t at = cluster + cluster / 2u;
  uint32_t pair = Get16(fat + at);
  return static_cast<uint16_t>(pair >> ((cluster & 1u) << 2) & 0xFFF);
}

// 2 to clusterCount + 1; 0 and 1 wrap past every count.
static inline bool InVolume(const Fat12Volume& volume, uint16_t cluster) {
  return static_cast<uint32_t>(cluster) - 2u < volume.clusterCount;
}

// One bit for each value a FAT12 entry can hold, the volume's clusters
// among them.
struct ClusterSet {
  uint8_t bits[4096 / 8];
};

static inline bool InSet(const ClusterSet& set, uint16_t cluster) {
  return (set.bits[cluster / 8] & 1 << cluster % 8) != 0;
}

static inline void AddToSet(ClusterSet* set, uint16_t cluster) {
  set->bits[cluster / 8] = static_cast<uint8_t>(set->bits[cluster / 8] | 1 << cluster % 8);
}

static inline void ClearSet(ClusterSet* set) { *set = ClusterSet{}; }

// The names (fat12_names.cpp).

// "qv.com" as the directory holds it: "QV      COM". False for a name that
// no 8.3 entry can hold.
bool DirectoryName(const char* name, uint8_t* entryName);

// Byte i of an entry's name as DOS compares and shows it: a first byte of
// 05 stands for E5, and a to z are upper case.
uint8_t NameByte(const uint8_t* entryName, uint32_t i);

// Whether the 11 name bytes at entry name the file entryName names, as DOS
// compares them.
bool SameName(const uint8_t* entry, const uint8_t* entryName);

// The offset of the first root entry of a file named entryName, skipping
// deleted entries, the volume label, long-name entries and subdirectories.
ImageResult FindEntry(const Fat12Volume& volume, const uint8_t* entryName, uint32_t* entryOffset,
                      uint8_t* entry);

// An entry's name as DOS shows it ("OTHER.DAT"), a byte no name holds as '?'.
void AppendEntryName(char* text, uint32_t size, const uint8_t* entryName);

// The chains (fat12_chains.cpp).

// The part of the first FAT that holds entries for clusters 0 to the last.
static constexpr uint32_t kFatBytesUsed = kFat12FatBytesUsed;

// The part of the first FAT that holds the volume's clusters: *fat points
// to the bytes the volume's tables keep, read in one request when they
// hold none, or, for a volume without tables, to buffer (kFatBytesUsed),
// read into.
ImageResult ReadFat(const Fat12Volume& volume, uint8_t* buffer, const uint8_t** fat);

// bytes of the root directory from at, in bytes from its start: *found
// points to them in the volume's tables, the whole root read in one request
// when they do not hold them, or, for a volume without tables or a root too long
// for them, in sector (bytes long), read into.
ImageResult ReadRoot(const Fat12Volume& volume, uint32_t at, uint32_t bytes, uint8_t* sector,
                     const uint8_t** found);

// The root directory from its start to end bytes (whole sectors) into the
// volume's tables, in one request, when they hold less of it: what the
// check of an entry that lies there needs, and a lookup that finds its name
// there reads no more. Nothing for a volume without tables; on a failed
// read the tables keep none of the root.
void ReadRootTo(const Fat12Volume& volume, uint32_t end);

// Follows the chain from start in the first FAT to its end: every cluster
// the volume's and in use, none twice. A chain longer than the size needs
// is accepted when it is sound to its end (the spare clusters are never
// read or written); file keeps the clusters that hold the size, and chain
// receives every cluster of it.
ImageResult CheckChain(const Fat12Volume& volume, const uint8_t* fat, uint16_t start,
                       Fat12File* file, ClusterSet* chain);
