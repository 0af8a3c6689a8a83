// The mount: the boot sector read, its parameter block checked field by
// field, and the volume's areas placed inside the image.
#include "platform/host/fat12/fat12_image.h"

#include "platform/host/fat12/fat12_layout.h"

const char* ImageReasonLead(const ImageResult& result) {
  return result.what == kImageNotFat12 ? "not a FAT12 diskette image: " : "";
}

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
  kExtendedMarkAt = 38,       // 8 bits: 0x29 when the serial and label follow
  kSerialAt = 39,             // 32 bits
  kLabelAt = 43,              // 11 bytes
};

constexpr uint8_t kExtendedMark = 0x29;

static Fat12VolumeName NameOf(const uint8_t* boot) {
  Fat12VolumeName name = {false, 0, ""};
  if (boot[kExtendedMarkAt] == kExtendedMark) {
    name.named = true;
    name.serial = Get32(boot + kSerialAt);
    for (uint32_t i = 0; i < kNameBytes; ++i) {
      name.label[i] = static_cast<char>(boot[kLabelAt + i]);
    }
  }
  return name;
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
  volume->tables = nullptr;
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
      read = PlaceAreas(image, layout, volume);
      if (read.what == kImageDone) {
        volume->name = NameOf(boot);
      }
      return read;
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
      // A diskette older than the parameter block has no serial or label.
      read = PlaceAreas(image, layout, volume);
      if (read.what == kImageDone) {
        volume->name = Fat12VolumeName{false, 0, ""};
      }
      return read;
    }
  }
  if (LooksPartitioned(boot)) {
    return {kImageRefused, "a partitioned disk, not a diskette"};
  }
  return {kImageNotFat12, blockWhy};
}
