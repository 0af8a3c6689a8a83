#include "platform/host/image_kinds.h"

// A signature: length bytes at offset from the image's start, and for a
// signature that a diskette may hold too, a further check of the image.
struct ImageKind {
  uint32_t offset;
  uint8_t length;
  const char* bytes;
  const char* why;
  bool (*confirms)(const ImageAccess& image);
};

static const char kPartitioned[] = "a partitioned disk, not a diskette";

static bool NoDisketteBootSector(const ImageAccess& image);
static bool HoldsPartitionTable(const ImageAccess& image);

// In the order they are tried. A diskette's boot sector starts with a jump
// (EB or E9), and a diskette without a parameter block with code or zeros:
// none of these begins one.
static const ImageKind kImageKinds[] = {
    {0, 2, "\x1F\x8B", "gzip-compressed: unpack it first", nullptr},
    {0, 6,
     "\xFD"
     "7zXZ\x00",
     "xz-compressed: unpack it first", nullptr},
    {0, 3, "BZh", "bzip2-compressed: unpack it first", nullptr},
    {0, 4, "\x28\xB5\x2F\xFD", "zstd-compressed: unpack it first", nullptr},
    {0, 4, "PK\x03\x04", "a zip archive, compressed: unpack it first", nullptr},
    {0, 4, "PK\x05\x06", "a zip archive, compressed: unpack it first", nullptr},  // an empty one
    {0, 6, "7z\xBC\xAF\x27\x1C", "a 7z archive, compressed: unpack it first", nullptr},
    {0, 4, "IMD ", "an ImageDisk (.IMD) image: convert it to a raw sector image first", nullptr},
    {0, 3, "TD\x00", "a TeleDisk (.TD0) image: convert it to a raw sector image first", nullptr},
    {0, 3, "td\x00", "a TeleDisk (.TD0) image: convert it to a raw sector image first", nullptr},
    {0, 8, "HXCPICFE", "an HxC (.HFE) image: convert it to a raw sector image first", nullptr},
    {0, 8, "HXCHFEV3", "an HxC (.HFE) image: convert it to a raw sector image first", nullptr},
    {0, 4, "86BF", "an 86Box (.86F) image: convert it to a raw sector image first", nullptr},
    {0, 4, "QFI\xFB", "a qcow2 image: convert it to a raw sector image first", nullptr},
    {0, 8, "conectix", "a VHD image: convert it to a raw sector image first", nullptr},
    {0, 4, "KDMV", "a VMDK image: convert it to a raw sector image first", nullptr},
    {0, 21, "# Disk DescriptorFile", "a VMDK image: convert it to a raw sector image first",
     nullptr},
    {0x40, 4, "\x7F\x10\xDA\xBE", "a VDI image: convert it to a raw sector image first", nullptr},
    // The primary volume descriptor of sector 16, of 2048 bytes; a file of a
    // diskette might hold these bytes there.
    {0x8001, 6, "CD001\x01", "an ISO 9660 (CD) image, not a diskette", NoDisketteBootSector},
    // The header of a GUID partition table, in sector 1.
    {512, 8, "EFI PART", kPartitioned, nullptr},
    // A master boot record; every diskette's boot sector ends in 55 AA too.
    {510, 2, "\x55\xAA", kPartitioned, HoldsPartitionTable},
};

static bool Matches(const ImageAccess& image, const ImageKind& kind) {
  uint8_t found[32];
  if (kind.offset + kind.length > image.size ||
      image.readAt(image.context, kind.offset, found, kind.length).what != kImageDone) {
    return false;
  }
  for (uint8_t i = 0; i < kind.length; ++i) {
    if (found[i] != static_cast<uint8_t>(kind.bytes[i])) {
      return false;
    }
  }
  return kind.confirms == nullptr || kind.confirms(image);
}

// Whether the first sector is not a diskette's boot sector: a jump (EB or
// E9) and a parameter block of 512-byte sectors.
static bool NoDisketteBootSector(const ImageAccess& image) {
  uint8_t start[13];
  if (image.readAt(image.context, 0, start, sizeof start).what != kImageDone) {
    return false;
  }
  bool jump = start[0] == 0xEB || start[0] == 0xE9;
  return !jump || start[11] != 0x00 || start[12] != 0x02;
}

// A master boot record: after the boot signature, four partition entries
// whose boot flags are all 00 or 80, at least one in use, and each one in
// use starting past the record and holding sectors; and no diskette's boot
// sector, whose code might happen to look like such a table.
static bool HoldsPartitionTable(const ImageAccess& image) {
  uint8_t table[64];
  if (!NoDisketteBootSector(image) ||
      image.readAt(image.context, 446, table, sizeof table).what != kImageDone) {
    return false;
  }
  bool any = false;
  for (uint32_t entry = 0; entry < 64; entry += 16) {
    const uint8_t* at = table + entry;
    uint32_t start = at[8] | at[9] << 8 | at[10] << 16 | static_cast<uint32_t>(at[11]) << 24;
    uint32_t sectors = at[12] | at[13] << 8 | at[14] << 16 | static_cast<uint32_t>(at[15]) << 24;
    if (at[0] != 0x00 && at[0] != 0x80) {
      return false;
    }
    if (at[4] != 0) {
      if (start == 0 || sectors == 0) {
        return false;
      }
      any = true;
    }
  }
  return any;
}

ImageResult CheckImageKind(const ImageAccess& image) {
  for (uint32_t i = 0; i < sizeof kImageKinds / sizeof kImageKinds[0]; ++i) {
    if (Matches(image, kImageKinds[i])) {
      return {kImageRefused, kImageKinds[i].why};
    }
  }
  return {kImageDone, ""};
}
