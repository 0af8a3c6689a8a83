#include "platform/host/fat12/fat12_image.h"

#include "platform/host/ascii_text.h"

static const ImageResult kDone = {kImageDone, ""};

const char* ImageReasonLead(const ImageResult& result) {
  return result.what == kImageNotFat12 ? "not a FAT12 diskette image: " : "";
}

static constexpr uint32_t kSectorBytes = 512;
static constexpr uint32_t kNameBytes = 11;  // 8 of name, 3 of extension, space-filled

// The boot sector's parameter block, at its fixed offsets.
enum BootSectorField : uint32_t {
  kBytesPerSectorAt = 11,     // 16 bits
  kSectorsPerClusterAt = 13,  // 8 bits
  kReservedSectorsAt = 14,    // 16 bits
  kFatCountAt = 16,           // 8 bits
  kRootEntriesAt = 17,        // 16 bits
  kTotalSectors16At = 19,     // 16 bits; 0 when the 32-bit count holds it
  kMediaAt = 21,              // 8 bits
  kSectorsPerFatAt = 22,      // 16 bits; 0 on a FAT32 volume
  kTotalSectors32At = 32,     // 32 bits
};

// A root directory entry.
enum DirectoryEntryField : uint32_t {
  kNameAt = 0,           // 11 bytes
  kAttributeAt = 11,     // 8 bits
  kTimeAt = 22,          // 16 bits, then the date's 16 bits
  kStartClusterAt = 26,  // 16 bits
  kSizeAt = 28,          // 32 bits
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

static uint16_t Get16(const uint8_t* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }

static uint32_t Get32(const uint8_t* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
         static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// What the volume's areas are made of, in sectors, before they are placed.
struct Layout {
  uint8_t sectorsPerCluster;
  uint16_t reservedSectors;
  uint8_t fatCount;
  uint16_t sectorsPerFat;
  uint16_t rootEntries;
  uint32_t totalSectors;
};

enum class BlockVerdict {
  kSane,     // a FAT volume's block, every field in range
  kForeign,  // a FAT volume, but not one of FAT12
  kAbsent,   // no block, or a damaged one
};

// Each field of the parameter block is checked before any is used, and the
// first one out of range is named (kAbsent) or the foreign volume told. The
// drive geometry fields (sectors per track, heads, hidden sectors) are not
// read: an image has no geometry.
static BlockVerdict ReadParameterBlock(const uint8_t* boot, Layout* layout, const char** why) {
  uint8_t perCluster = boot[kSectorsPerClusterAt];
  uint8_t media = boot[kMediaAt];
  uint32_t total = Get16(boot + kTotalSectors16At);
  if (total == 0) {
    total = Get32(boot + kTotalSectors32At);
  }
  if (Get16(boot + kBytesPerSectorAt) != kSectorBytes) {
    *why = "bytes per sector not 512";
  } else if (perCluster == 0 || (perCluster & (perCluster - 1)) != 0) {
    *why = "sectors per cluster not a power of two";
  } else if (Get16(boot + kReservedSectorsAt) == 0) {
    *why = "no reserved sector";
  } else if (boot[kFatCountAt] != 1 && boot[kFatCountAt] != 2) {
    *why = "FAT count not 1 or 2";
  } else if (media != 0xF0 && media < 0xF8) {
    *why = "media byte not F0 or F8 to FF";
  } else if (total == 0) {
    *why = "total sectors 0";
  } else if (Get16(boot + kSectorsPerFatAt) == 0) {
    *why = "a FAT32 volume, not a diskette";
    return BlockVerdict::kForeign;
  } else if (Get16(boot + kRootEntriesAt) == 0) {
    *why = "no root directory entries";
  } else {
    *layout = {perCluster,
               Get16(boot + kReservedSectorsAt),
               boot[kFatCountAt],
               Get16(boot + kSectorsPerFatAt),
               Get16(boot + kRootEntriesAt),
               total};
    return BlockVerdict::kSane;
  }
  return BlockVerdict::kAbsent;
}

// The 5.25-inch formats that DOS wrote before the parameter block existed:
// the image's exact size and the media byte that opens the FAT tell them.
struct OldDiskette {
  uint32_t imageBytes;
  uint8_t media;
  Layout layout;
};

static const OldDiskette kOldDiskettes[] = {
    {163840, 0xFE, {1, 1, 2, 1, 64, 320}},   // 160K, one side, 8 sectors a track
    {184320, 0xFC, {1, 1, 2, 2, 64, 360}},   // 180K, one side, 9 sectors a track
    {327680, 0xFF, {2, 1, 2, 1, 112, 640}},  // 320K, two sides, 8 sectors a track
    {368640, 0xFD, {2, 1, 2, 2, 112, 720}},  // 360K, two sides, 9 sectors a track
};

// *recognised tells whether it is one; a failed read of the image fails.
static ImageResult RecogniseOldDiskette(const ImageAccess& image, Layout* layout,
                                        bool* recognised) {
  *recognised = false;
  for (const OldDiskette& old : kOldDiskettes) {
    if (image.size != old.imageBytes) {
      continue;
    }
    // The FAT follows the one boot sector; its first entry is the media
    // byte with the high bits set, its second an end of chain.
    uint8_t fatStart[3];
    ImageResult read = image.readAt(image.context, kSectorBytes, fatStart, 3);
    if (read.what != kImageDone) {
      return read;
    }
    if (fatStart[0] == old.media && fatStart[1] == 0xFF && fatStart[2] == 0xFF) {
      *layout = old.layout;
      *recognised = true;
    }
    break;
  }
  return kDone;
}

// A master boot record (a GUID partition table's protective one too): the
// boot signature, and four partition entries whose boot flags are all 00
// or 80, at least one in use, each one in use starting past the record and
// holding sectors.
static bool LooksPartitioned(const uint8_t* boot) {
  if (boot[510] != 0x55 || boot[511] != 0xAA) {
    return false;
  }
  bool any = false;
  for (uint32_t entry = 446; entry < 510; entry += 16) {
    if (boot[entry] != 0x00 && boot[entry] != 0x80) {
      return false;
    }
    if (boot[entry + 4] != 0) {
      if (Get32(boot + entry + 8) == 0 || Get32(boot + entry + 12) == 0) {
        return false;
      }
      any = true;
    }
  }
  return any;
}

// Places the areas of layout and checks that they make a FAT12 volume that
// the image holds whole.
static ImageResult PlaceAreas(const ImageAccess& image, const Layout& layout, Fat12Volume* volume) {
  uint32_t rootSectors = (layout.rootEntries * kFat12EntryBytes + kSectorBytes - 1) / kSectorBytes;
  uint32_t dataStart =
      layout.reservedSectors + layout.fatCount * layout.sectorsPerFat + rootSectors;
  if (dataStart >= layout.totalSectors) {
    return {kImageNotFat12, "no room for data"};
  }
  // The number of clusters alone tells FAT12 from FAT16 and FAT32.
  uint32_t clusters = (layout.totalSectors - dataStart) / layout.sectorsPerCluster;
  if (clusters == 0) {
    return {kImageNotFat12, "no data cluster"};
  }
  if (clusters > kFat12MaxClusters) {
    return {kImageRefused,
            clusters < 65525 ? "a FAT16 volume, not a diskette" : "a FAT32 volume, not a diskette"};
  }
  uint32_t fatBytes = layout.sectorsPerFat * kSectorBytes;
  if ((clusters + 2) * 3 > fatBytes * 2) {
    return {kImageNotFat12, "FAT too short for its clusters"};
  }
  // Fewer than 4085 clusters of at most 128 sectors, after at most
  // 200,000 sectors of the other areas: well inside 32 bits of bytes.
  uint64_t volumeBytes = static_cast<uint64_t>(layout.totalSectors) * kSectorBytes;
  if (volumeBytes > image.size) {
    return {kImageRefused, "shorter than its volume"};
  }
  volume->image = image;
  volume->sectorsPerCluster = layout.sectorsPerCluster;
  volume->fatOffset = layout.reservedSectors * kSectorBytes;
  volume->fatBytes = fatBytes;
  volume->rootOffset = (dataStart - rootSectors) * kSectorBytes;
  volume->rootEntries = layout.rootEntries;
  volume->dataOffset = dataStart * kSectorBytes;
  volume->clusterCount = static_cast<uint16_t>(clusters);
  volume->volumeBytes = static_cast<uint32_t>(volumeBytes);
  return kDone;
}

ImageResult Fat12Mount(const ImageAccess& image, Fat12Volume* volume) {
  uint8_t boot[kSectorBytes];
  if (image.size < kSectorBytes) {
    return {kImageNotFat12, "shorter than one sector"};
  }
  ImageResult read = image.readAt(image.context, 0, boot, kSectorBytes);
  if (read.what != kImageDone) {
    return read;
  }
  Layout layout;
  const char* blockWhy = "";
  switch (ReadParameterBlock(boot, &layout, &blockWhy)) {
    case BlockVerdict::kSane:
      return PlaceAreas(image, layout, volume);
    case BlockVerdict::kForeign:
      return {kImageRefused, blockWhy};
    case BlockVerdict::kAbsent:
      break;
  }
  // A block whose sector size is one that disks have is a damaged block,
  // not the code or zeros that stand where a DOS 1 diskette has none.
  uint16_t sectorBytes = Get16(boot + kBytesPerSectorAt);
  bool blockThere =
      sectorBytes >= 128 && sectorBytes <= 4096 && (sectorBytes & (sectorBytes - 1)) == 0;
  if (!blockThere) {
    bool recognised = false;
    read = RecogniseOldDiskette(image, &layout, &recognised);
    if (read.what != kImageDone) {
      return read;
    }
    if (recognised) {
      return PlaceAreas(image, layout, volume);
    }
  }
  if (LooksPartitioned(boot)) {
    return {kImageRefused, "a partitioned disk, not a diskette"};
  }
  return {kImageNotFat12, blockWhy};
}

// "qv.com" as the directory holds it: "QV      COM". False for a name that
// no 8.3 entry can hold.
static bool DirectoryName(const char* name, uint8_t* entryName) {
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    entryName[i] = ' ';
  }
  uint32_t at = 0;
  uint32_t limit = 8;
  for (const char* c = name; *c != 0; ++c) {
    if (*c == '.' && limit == 8 && at > 0) {
      at = 8;
      limit = kNameBytes;
    } else if (*c == '.' || *c == ' ' || at == limit) {
      return false;
    } else {
      entryName[at++] = static_cast<uint8_t>(UpperAscii(*c));
    }
  }
  return at > 0;
}

// Byte i of an entry's name as DOS compares and shows it: a first byte of
// 05 stands for E5, and a to z are upper case.
static uint8_t NameByte(const uint8_t* entryName, uint32_t i) {
  uint8_t c = i == 0 && entryName[0] == kStandsForE5 ? uint8_t{kDeleted} : entryName[i];
  return static_cast<uint8_t>(UpperAscii(static_cast<char>(c)));
}

static bool SameName(const uint8_t* entry, const uint8_t* entryName) {
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    if (NameByte(entry, i) != entryName[i]) {
      return false;
    }
  }
  return true;
}

static const ImageResult kNoSuchFile = {kImageNoSuchFile, "no such file"};

// The offset of the first root entry of a file named entryName, skipping
// deleted entries, the volume label, long-name entries and subdirectories.
static ImageResult FindEntry(const Fat12Volume& volume, const uint8_t* entryName,
                             uint32_t* entryOffset, uint8_t* entry) {
  const uint32_t kPerSector = kSectorBytes / kFat12EntryBytes;
  uint8_t sector[kSectorBytes];
  for (uint32_t first = 0; first < volume.rootEntries; first += kPerSector) {
    uint32_t count =
        volume.rootEntries - first < kPerSector ? volume.rootEntries - first : kPerSector;
    uint32_t offset = volume.rootOffset + first * kFat12EntryBytes;
    ImageResult read =
        volume.image.readAt(volume.image.context, offset, sector, count * kFat12EntryBytes);
    if (read.what != kImageDone) {
      return read;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* at = sector + i * kFat12EntryBytes;
      if (at[kNameAt] == kEndOfDirectory) {
        return kNoSuchFile;
      }
      if (at[kNameAt] == kDeleted || (at[kAttributeAt] & (kVolumeLabel | kSubdirectory)) != 0 ||
          !SameName(at + kNameAt, entryName)) {
        continue;
      }
      *entryOffset = offset + i * kFat12EntryBytes;
      for (uint32_t b = 0; b < kFat12EntryBytes; ++b) {
        entry[b] = at[b];
      }
      return kDone;
    }
  }
  return kNoSuchFile;
}

// The part of the first FAT that holds entries for clusters 0 to the last.
static constexpr uint32_t kFatBytesUsed = (kFat12MaxClusters + 2) * 3 / 2 + 1;

// The FAT entry of cluster, which must be one of the volume's.
static uint16_t NextCluster(const uint8_t* fat, uint16_t cluster) {
  uint32_t at = cluster + cluster / 2u;
  uint16_t pair = Get16(fat + at);
  return (cluster & 1) != 0 ? static_cast<uint16_t>(pair >> 4) : (pair & 0xFFF);
}

static bool InVolume(const Fat12Volume& volume, uint16_t cluster) {
  return cluster >= 2 && cluster <= volume.clusterCount + 1u;
}

// Why a chain that reached value, which is not one of the volume's
// clusters, is not sound; nullptr when it is a sound end of the chain.
static const char* ChainEndProblem(uint16_t value, uint32_t have, uint32_t needed) {
  if (value >= kFirstEndOfChain) {
    return have < needed ? "cluster chain too short for the file's size" : nullptr;
  }
  if (value == kBadCluster) {
    return "cluster chain runs into a bad cluster";
  }
  if (value >= kFirstReserved || value == kReservedLink) {
    return "cluster chain runs into a reserved cluster";
  }
  if (value == kFreeCluster) {  // only as the start of a file that has a size
    return "cluster chain too short for the file's size";
  }
  return "cluster chain leaves the volume";
}

// One bit for each cluster number a FAT12 volume can hold.
struct ClusterSet {
  uint8_t bits[(kFat12MaxClusters + 2 + 7) / 8];
};

static bool InSet(const ClusterSet& set, uint16_t cluster) {
  return (set.bits[cluster / 8] & 1 << cluster % 8) != 0;
}

static void AddToSet(ClusterSet* set, uint16_t cluster) {
  set->bits[cluster / 8] = static_cast<uint8_t>(set->bits[cluster / 8] | 1 << cluster % 8);
}

static void ClearSet(ClusterSet* set) { *set = ClusterSet{}; }

// The part of the first FAT that holds the volume's clusters, into fat.
static ImageResult ReadFat(const Fat12Volume& volume, uint8_t* fat) {
  uint32_t fatUsed = ((volume.clusterCount + 2u) * 3 + 1) / 2;
  return volume.image.readAt(volume.image.context, volume.fatOffset, fat, fatUsed);
}

// Follows the chain from start in the first FAT to its end: every cluster
// the volume's and in use, none twice. A chain longer than the size needs
// is accepted when it is sound to its end (the spare clusters are never
// read or written); file keeps the clusters that hold the size, and chain
// receives every cluster of it.
static ImageResult CheckChain(const Fat12Volume& volume, const uint8_t* fat, uint16_t start,
                              Fat12File* file, ClusterSet* chain) {
  uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  uint32_t needed = file->size / clusterBytes + (file->size % clusterBytes != 0 ? 1 : 0);
  if (needed > volume.clusterCount) {
    return {kImageRefused, "cluster chain too short for the file's size"};
  }
  ClearSet(chain);
  uint32_t have = 0;
  uint16_t cluster = start;
  // Every turn adds one more of the volume's clusters to the chain, so the
  // walk ends after at most clusterCount turns.
  while (InVolume(volume, cluster)) {
    if (InSet(*chain, cluster)) {
      return {kImageRefused, "cluster chain loops"};
    }
    AddToSet(chain, cluster);
    if (have < needed) {
      file->clusters[have++] = cluster;
    }
    uint16_t next = NextCluster(fat, cluster);
    if (next == kFreeCluster) {
      return {kImageRefused, "cluster chain runs into a free cluster"};
    }
    cluster = next;
  }
  const char* problem = ChainEndProblem(cluster, have, needed);
  if (problem != nullptr) {
    return {kImageRefused, problem};
  }
  file->clusterCount = static_cast<uint16_t>(have);
  return kDone;
}

// The walk of every directory of the volume for the chains that share a
// cluster with the file being opened, as fsck.fat walks them: the root,
// then each subdirectory reached from it, breadth first. Every directory
// cluster is read once and every cluster of a chain followed once, so the
// walk of a crafted volume ends too.
struct DirectoryWalk {
  ClusterSet target;                   // the clusters of the file being opened
  ClusterSet followed;                 // clusters of other chains, followed already
  ClusterSet read;                     // directory clusters read already
  ClusterSet queued;                   // first clusters of the subdirectories found
  uint16_t count;                      // subdirectories found so far, the root not counted
  uint16_t start[kFat12MaxClusters];   // each one's first cluster
  uint16_t parent[kFat12MaxClusters];  // the one that holds it, +1; 0 the root
  uint8_t name[kFat12MaxClusters][kNameBytes];
};

static DirectoryWalk gWalk;

// The shared cluster's other owner, for the why: "FILL\INNER.DAT".
static char gCrossLinkWhy[160];

// An entry's name as DOS shows it ("OTHER.DAT"), a byte no name holds as '?'.
static void AppendEntryName(char* text, uint32_t size, const uint8_t* entryName) {
  char shown[kNameBytes + 2];
  uint32_t at = 0;
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    uint8_t c = NameByte(entryName, i);
    if (i == 8 && entryName[8] != ' ') {
      shown[at++] = '.';
    }
    if (c != ' ') {
      shown[at++] = c < 0x20 || c >= 0x7F ? '?' : static_cast<char>(c);
    }
  }
  shown[at] = 0;
  AppendText(text, size, shown);
}

// An entry's path as DOS shows it: its name after its directories' (the
// innermost eight of them), as "FILL\\INNER.DAT".
static void AppendEntryPath(char* text, uint32_t size, uint16_t directory,
                            const uint8_t* entryName) {
  uint16_t outer[8];
  uint32_t depth = 0;
  for (uint16_t at = directory; at != 0 && depth < 8; at = gWalk.parent[at - 1]) {
    outer[depth++] = at;
  }
  if (depth == 8 && gWalk.parent[outer[7] - 1] != 0) {
    AppendText(text, size, "...\\");
  }
  while (depth > 0) {
    AppendEntryName(text, size, gWalk.name[outer[--depth] - 1]);
    AppendText(text, size, "\\");
  }
  AppendEntryName(text, size, entryName);
}

// Says which entry shares a cluster with the target.
static const char* CrossLinkWhy(uint16_t directory, const uint8_t* entryName, bool isDirectory) {
  gCrossLinkWhy[0] = 0;
  AppendText(gCrossLinkWhy, sizeof gCrossLinkWhy,
             isDirectory ? "shares a cluster with the directory " : "shares a cluster with ");
  AppendEntryPath(gCrossLinkWhy, sizeof gCrossLinkWhy, directory, entryName);
  return gCrossLinkWhy;
}

// Follows the chain of another entry from start, until it ends, leaves the
// volume or joins a chain followed before; true when it reaches one of the
// target's clusters.
static bool ReachesTarget(const Fat12Volume& volume, const uint8_t* fat, uint16_t start) {
  for (uint16_t cluster = start; InVolume(volume, cluster) && !InSet(gWalk.followed, cluster);
       cluster = NextCluster(fat, cluster)) {
    if (InSet(gWalk.target, cluster)) {
      return true;
    }
    AddToSet(&gWalk.followed, cluster);
  }
  return false;
}

// Keeps the subdirectory of entry, found in directory, for the walk, once.
static void QueueSubdirectory(const Fat12Volume& volume, uint16_t directory, const uint8_t* entry) {
  uint16_t start = Get16(entry + kStartClusterAt);
  if (InVolume(volume, start) && !InSet(gWalk.queued, start) && gWalk.count < kFat12MaxClusters) {
    AddToSet(&gWalk.queued, start);
    gWalk.start[gWalk.count] = start;
    gWalk.parent[gWalk.count] = directory;
    for (uint32_t i = 0; i < kNameBytes; ++i) {
      gWalk.name[gWalk.count][i] = entry[kNameAt + i];
    }
    ++gWalk.count;
  }
}

static void StartWalk() {
  ClearSet(&gWalk.followed);
  ClearSet(&gWalk.read);
  ClearSet(&gWalk.queued);
  gWalk.count = 0;
}

enum class EntryVerdict { kNext, kEnd, kShared };

// One entry of directory (0 the root, else its number in the walk, +1) at
// offset: a file or subdirectory other than the target, whose chain is
// checked; a subdirectory is also kept for the walk.
static EntryVerdict CheckEntry(const Fat12Volume& volume, const uint8_t* fat, uint16_t directory,
                               const uint8_t* entry, uint32_t offset, uint32_t targetOffset,
                               const char** why) {
  if (entry[kNameAt] == kEndOfDirectory) {
    return EntryVerdict::kEnd;
  }
  // Deleted entries, labels and long names own no cluster; "." and ".."
  // name their own directory and its parent.
  if (entry[kNameAt] == kDeleted || entry[kNameAt] == '.' ||
      (entry[kAttributeAt] & kVolumeLabel) != 0 || offset == targetOffset) {
    return EntryVerdict::kNext;
  }
  uint16_t start = Get16(entry + kStartClusterAt);
  bool isDirectory = (entry[kAttributeAt] & kSubdirectory) != 0;
  if (ReachesTarget(volume, fat, start)) {
    *why = CrossLinkWhy(directory, entry + kNameAt, isDirectory);
    return EntryVerdict::kShared;
  }
  // A directory that another chain runs into is read all the same; the
  // clusters read already bound the walk.
  if (isDirectory) {
    QueueSubdirectory(volume, directory, entry);
  }
  return EntryVerdict::kNext;
}

// Checks the entries of bytes directory bytes at offset, one sector's worth
// at most; *ended is set at the directory's end mark.
static ImageResult CheckEntries(const Fat12Volume& volume, const uint8_t* fat, uint16_t directory,
                                uint32_t offset, uint32_t bytes, uint32_t targetOffset,
                                bool* ended) {
  uint8_t sector[kSectorBytes];
  ImageResult read = volume.image.readAt(volume.image.context, offset, sector, bytes);
  if (read.what != kImageDone) {
    return read;
  }
  for (uint32_t at = 0; at < bytes; at += kFat12EntryBytes) {
    const char* why = "";
    switch (CheckEntry(volume, fat, directory, sector + at, offset + at, targetOffset, &why)) {
      case EntryVerdict::kShared:
        return {kImageRefused, why};
      case EntryVerdict::kEnd:
        *ended = true;
        return kDone;
      case EntryVerdict::kNext:
        break;
    }
  }
  return kDone;
}

static ImageResult CheckSubdirectory(const Fat12Volume& volume, const uint8_t* fat, uint16_t number,
                                     uint32_t targetOffset) {
  uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  bool ended = false;
  for (uint16_t cluster = gWalk.start[number - 1];
       !ended && InVolume(volume, cluster) && !InSet(gWalk.read, cluster);
       cluster = NextCluster(fat, cluster)) {
    AddToSet(&gWalk.read, cluster);
    uint32_t offset = volume.dataOffset + (cluster - 2u) * clusterBytes;
    for (uint32_t at = 0; !ended && at < clusterBytes; at += kSectorBytes) {
      ImageResult checked =
          CheckEntries(volume, fat, number, offset + at, kSectorBytes, targetOffset, &ended);
      if (checked.what != kImageDone) {
        return checked;
      }
    }
  }
  return kDone;
}

// Refuses, naming the other entry, when a chain of any other entry of the
// volume shares a cluster with the target's chain.
static ImageResult CheckNoCrossLinks(const Fat12Volume& volume, const uint8_t* fat,
                                     uint32_t targetOffset) {
  StartWalk();
  bool ended = false;
  const uint32_t rootBytes = volume.rootEntries * kFat12EntryBytes;
  for (uint32_t at = 0; !ended && at < rootBytes; at += kSectorBytes) {
    uint32_t bytes = rootBytes - at < kSectorBytes ? rootBytes - at : kSectorBytes;
    ImageResult checked =
        CheckEntries(volume, fat, 0, volume.rootOffset + at, bytes, targetOffset, &ended);
    if (checked.what != kImageDone) {
      return checked;
    }
  }
  for (uint16_t number = 1; number <= gWalk.count; ++number) {
    ImageResult checked = CheckSubdirectory(volume, fat, number, targetOffset);
    if (checked.what != kImageDone) {
      return checked;
    }
  }
  return kDone;
}

ImageResult Fat12Open(const Fat12Volume& volume, const char* name, Fat12File* file) {
  uint8_t entryName[kNameBytes];
  uint8_t entry[kFat12EntryBytes];
  uint32_t entryOffset = 0;
  if (!DirectoryName(name, entryName)) {
    return kNoSuchFile;
  }
  ImageResult found = FindEntry(volume, entryName, &entryOffset, entry);
  if (found.what != kImageDone) {
    return found;
  }
  // Of two entries with the name, DOS opens the first: a read-only first
  // one refuses the open, whatever follows it.
  if ((entry[kAttributeAt] & kReadOnly) != 0) {
    return {kImageRefused, "read-only"};
  }
  file->entryOffset = entryOffset;
  for (uint32_t b = 0; b < kFat12EntryBytes; ++b) {
    file->entry[b] = entry[b];
  }
  file->size = Get32(entry + kSizeAt);
  file->clusterCount = 0;
  // An empty file has no bytes to move; whatever its entry says of a chain
  // is never followed.
  if (file->size == 0) {
    return kDone;
  }
  uint8_t fat[kFatBytesUsed];
  ImageResult read = ReadFat(volume, fat);
  if (read.what != kImageDone) {
    return read;
  }
  ImageResult chain = CheckChain(volume, fat, Get16(entry + kStartClusterAt), file, &gWalk.target);
  return chain.what != kImageDone ? chain : CheckNoCrossLinks(volume, fat, entryOffset);
}

// Looks through the entries of bytes directory bytes at offset, one
// sector's worth at most, for a file named entryName, keeping each
// subdirectory for the walk; *ended is set at the directory's end mark.
static bool FindInEntries(const Fat12Volume& volume, uint16_t directory, uint32_t offset,
                          uint32_t bytes, const uint8_t* entryName, char* where, uint32_t size,
                          bool* ended) {
  uint8_t sector[kSectorBytes];
  if (volume.image.readAt(volume.image.context, offset, sector, bytes).what != kImageDone) {
    *ended = true;
    return false;
  }
  for (uint32_t at = 0; at < bytes; at += kFat12EntryBytes) {
    const uint8_t* entry = sector + at;
    if (entry[kNameAt] == kEndOfDirectory) {
      *ended = true;
      return false;
    }
    if (entry[kNameAt] == kDeleted || entry[kNameAt] == '.' ||
        (entry[kAttributeAt] & kVolumeLabel) != 0) {
      continue;
    }
    if ((entry[kAttributeAt] & kSubdirectory) != 0) {
      QueueSubdirectory(volume, directory, entry);
    } else if (directory != 0 && SameName(entry, entryName)) {
      where[0] = 0;
      AppendEntryPath(where, size, directory, entry + kNameAt);
      return true;
    }
  }
  return false;
}

bool Fat12FindInSubdirectory(const Fat12Volume& volume, const char* name, char* where,
                             uint32_t size) {
  uint8_t entryName[kNameBytes];
  uint8_t fat[kFatBytesUsed];
  if (!DirectoryName(name, entryName) || ReadFat(volume, fat).what != kImageDone) {
    return false;
  }
  StartWalk();
  bool ended = false;
  const uint32_t rootBytes = volume.rootEntries * kFat12EntryBytes;
  for (uint32_t at = 0; !ended && at < rootBytes; at += kSectorBytes) {
    uint32_t bytes = rootBytes - at < kSectorBytes ? rootBytes - at : kSectorBytes;
    FindInEntries(volume, 0, volume.rootOffset + at, bytes, entryName, where, size, &ended);
  }
  const uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  for (uint16_t number = 1; number <= gWalk.count; ++number) {
    ended = false;
    for (uint16_t cluster = gWalk.start[number - 1];
         !ended && InVolume(volume, cluster) && !InSet(gWalk.read, cluster);
         cluster = NextCluster(fat, cluster)) {
      AddToSet(&gWalk.read, cluster);
      uint32_t offset = volume.dataOffset + (cluster - 2u) * clusterBytes;
      for (uint32_t at = 0; !ended && at < clusterBytes; at += kSectorBytes) {
        if (FindInEntries(volume, number, offset + at, kSectorBytes, entryName, where, size,
                          &ended)) {
          return true;
        }
      }
    }
  }
  return false;
}

ImageResult Fat12StillAsOpened(const Fat12Volume& volume, const Fat12File& file) {
  static const ImageResult kEntryChanged = {kImageRefused,
                                            "its directory entry changed since it was read"};
  static const ImageResult kChainChanged = {kImageRefused,
                                            "its cluster chain changed since it was read"};
  uint8_t entryName[kNameBytes];
  for (uint32_t i = 0; i < kNameBytes; ++i) {
    entryName[i] = NameByte(file.entry + kNameAt, i);
  }
  uint8_t entry[kFat12EntryBytes];
  uint32_t entryOffset = 0;
  ImageResult found = FindEntry(volume, entryName, &entryOffset, entry);
  if (found.what != kImageDone) {
    return found.what == kImageNoSuchFile ? kEntryChanged : found;
  }
  bool same = entryOffset == file.entryOffset;
  for (uint32_t b = 0; same && b < kFat12EntryBytes; ++b) {
    same = entry[b] == file.entry[b];
  }
  if (!same) {
    return kEntryChanged;
  }
  if (file.size == 0) {
    return kDone;
  }
  uint8_t fat[kFatBytesUsed];
  ImageResult read = ReadFat(volume, fat);
  if (read.what != kImageDone) {
    return read;
  }
  Fat12File now = {};
  now.size = file.size;
  ClusterSet chainNow;
  ImageResult chain = CheckChain(volume, fat, Get16(entry + kStartClusterAt), &now, &chainNow);
  if (chain.what != kImageDone) {
    return chain.what == kImageFailed ? chain : kChainChanged;
  }
  same = now.clusterCount == file.clusterCount;
  for (uint16_t i = 0; same && i < file.clusterCount; ++i) {
    same = now.clusters[i] == file.clusters[i];
  }
  return same ? kDone : kChainChanged;
}

// Where cluster begins in the image.
static uint64_t ClusterOffset(const Fat12Volume& volume, uint16_t cluster) {
  return volume.dataOffset +
         static_cast<uint64_t>(cluster - 2u) * volume.sectorsPerCluster * kSectorBytes;
}

// The bytes of the file that lie at position, up to left of them, in its
// cluster: where they lie in the image and how many they are.
struct Piece {
  uint16_t cluster;
  uint64_t offset;
  uint32_t count;
};

static bool PieceAt(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                    uint32_t left, Piece* piece) {
  uint32_t clusterBytes = volume.sectorsPerCluster * kSectorBytes;
  uint32_t index = position / clusterBytes;
  uint32_t within = position % clusterBytes;
  if (index >= file.clusterCount || !InVolume(volume, file.clusters[index])) {
    return false;
  }
  piece->cluster = file.clusters[index];
  piece->offset = ClusterOffset(volume, piece->cluster) + within;
  piece->count = clusterBytes - within < left ? clusterBytes - within : left;
  return true;
}

static const ImageResult kNotOpened = {kImageFailed, "not a file that the volume opened"};

// The count of bytes a transfer at position moves: up to the file's end.
static uint32_t TransferBytes(const Fat12File& file, uint32_t position, uint16_t count) {
  if (position >= file.size) {
    return 0;
  }
  return file.size - position < count ? file.size - position : count;
}

ImageResult Fat12Read(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                      uint8_t* bytes, uint16_t count, uint16_t* moved) {
  *moved = 0;
  uint32_t left = TransferBytes(file, position, count);
  while (left > 0) {
    Piece run;
    if (!PieceAt(volume, file, position, left, &run)) {
      return kNotOpened;
    }
    // Then the clusters that follow it in the image, as far as they go.
    Piece next = run;
    while (run.count < left &&
           PieceAt(volume, file, position + run.count, left - run.count, &next) &&
           next.cluster == run.cluster + 1) {
      run.cluster = next.cluster;
      run.count += next.count;
    }
    ImageResult done =
        volume.image.readAt(volume.image.context, run.offset, bytes + *moved, run.count);
    if (done.what != kImageDone) {
      return done;
    }
    *moved = static_cast<uint16_t>(*moved + run.count);
    position += run.count;
    left -= run.count;
  }
  return kDone;
}

// The largest cluster there is: 128 sectors.
static constexpr uint32_t kMostClusterBytes = 128 * kSectorBytes;

// A run of changed clusters that lie one after the other in the image:
// where it lies, its length, and where its bytes begin in the write's.
struct ChangedRun {
  uint64_t offset;
  uint32_t count;
  uint32_t from;
};

// A write of 65,535 bytes touches at most as many clusters, plus one.
static constexpr uint32_t kMostRuns = 65535 / kSectorBytes + 2;

ImageResult Fat12Write(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                       const uint8_t* bytes, uint16_t count, uint16_t* moved) {
  static uint8_t onImage[kMostClusterBytes];
  static ChangedRun runs[kMostRuns];
  *moved = 0;
  uint32_t total = TransferBytes(file, position, count);
  uint32_t runCount = 0;
  bool lastChanged = false;
  uint16_t lastCluster = 0;
  for (uint32_t done = 0; done < total;) {
    Piece piece;
    if (!PieceAt(volume, file, position + done, total - done, &piece)) {
      return kNotOpened;
    }
    ImageResult read =
        volume.image.readAt(volume.image.context, piece.offset, onImage, piece.count);
    if (read.what != kImageDone) {
      return read;
    }
    bool changed = false;
    for (uint32_t i = 0; i < piece.count && !changed; ++i) {
      changed = onImage[i] != bytes[done + i];
    }
    if (changed && lastChanged && piece.cluster == lastCluster + 1) {
      runs[runCount - 1].count += piece.count;
    } else if (changed) {
      runs[runCount++] = {piece.offset, piece.count, done};
    }
    lastChanged = changed;
    lastCluster = piece.cluster;
    done += piece.count;
  }
  for (uint32_t i = 0; i < runCount && volume.image.reserveAt != nullptr; ++i) {
    ImageResult reserved =
        volume.image.reserveAt(volume.image.context, runs[i].offset, runs[i].count);
    if (reserved.what != kImageDone) {
      return reserved;
    }
  }
  for (uint32_t i = 0; i < runCount; ++i) {
    ImageResult written = volume.image.writeAt(volume.image.context, runs[i].offset,
                                               bytes + runs[i].from, runs[i].count);
    if (written.what != kImageDone) {
      return written;
    }
  }
  *moved = static_cast<uint16_t>(total);
  return kDone;
}

ImageResult Fat12MarkWritten(const Fat12Volume& volume, const Fat12File& file, DosTimestamp stamp) {
  uint8_t attribute;
  ImageResult done =
      volume.image.readAt(volume.image.context, file.entryOffset + kAttributeAt, &attribute, 1);
  if (done.what != kImageDone) {
    return done;
  }
  attribute |= kArchive;
  const uint8_t timeAndDate[4] = {
      static_cast<uint8_t>(stamp.time), static_cast<uint8_t>(stamp.time >> 8),
      static_cast<uint8_t>(stamp.date), static_cast<uint8_t>(stamp.date >> 8)};
  done = volume.image.writeAt(volume.image.context, file.entryOffset + kAttributeAt, &attribute, 1);
  if (done.what != kImageDone) {
    return done;
  }
  return volume.image.writeAt(volume.image.context, file.entryOffset + kTimeAt, timeAndDate, 4);
}
