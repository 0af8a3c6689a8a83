#include "platform/host/diskettes/image_kinds.h"

#include <stdio.h>
#include <string.h>

#include "platform/host/ascii_text.h"

// A signature: length bytes at offset from the image's start.
struct ImageKind {
  uint32_t offset;
  uint8_t length;
  const char* bytes;
  const char* why;
};

// In the order they are tried. Partitioned disks are the mount's to tell:
// their first sector is a boot sector too.
static const ImageKind kImageKinds[] = {
    {0, 3, "\x1F\x8B\x08", "gzip-compressed: unpack it first"},  // deflate, the only method
    {0, 6,
     "\xFD"
     "7zXZ\x00",
     "xz-compressed: unpack it first"},
    {0, 3, "BZh", "bzip2-compressed: unpack it first"},
    {0, 4, "\x28\xB5\x2F\xFD", "zstd-compressed: unpack it first"},
    // Stored or compressed, a zip or 7z archive is unpacked alike.
    {0, 4, "PK\x03\x04", "a zip archive: unpack it first"},
    {0, 4, "PK\x05\x06", "a zip archive: unpack it first"},  // an empty one
    {0, 6, "7z\xBC\xAF\x27\x1C", "a 7z archive: unpack it first"},
    // A POSIX or GNU tar header's magic, in its first 512-byte block.
    {257, 5, "ustar", "a tar archive: unpack it first"},
    // The Linux program takes these (sector_image_archive.h); a program
    // that reaches here has no writer for them.
    {0, 4, "IMD ",
     "an ImageDisk (.IMD) image: patch it with the Linux program, or convert it to a raw sector "
     "image first"},
    {0, 3, "TD\x00",
     "a TeleDisk (.TD0) image: patch it with the Linux program, or convert it to a raw sector "
     "image first"},
    {0, 3, "CQ\x14",
     "a CopyQM image: patch it with the Linux program, or convert it to a raw sector image "
     "first"},
    {0, 3, "td\x00", "a TeleDisk (.TD0) image: convert it to a raw sector image first"},
    {0, 8, "HXCPICFE", "an HxC (.HFE) image: convert it to a raw sector image first"},
    {0, 8, "HXCHFEV3", "an HxC (.HFE) image: convert it to a raw sector image first"},
    {0, 4, "86BF", "an 86Box (.86F) image: convert it to a raw sector image first"},
    {0, 4, "QFI\xFB", "a qcow2 image: convert it to a raw sector image first"},
    {0, 8, "conectix", "a VHD image: convert it to a raw sector image first"},
    {0, 4, "KDMV", "a VMDK image: convert it to a raw sector image first"},
    {0, 21, "# Disk DescriptorFile", "a VMDK image: convert it to a raw sector image first"},
    {0x40, 4, "\x7F\x10\xDA\xBE", "a VDI image: convert it to a raw sector image first"},
    // The primary volume descriptor of sector 16, of 2048 bytes.
    {0x8001, 6, "CD001\x01", "an ISO 9660 (CD) image, not a diskette"},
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
  return true;
}

ImageResult MountDisketteImage(const ImageAccess& image, Fat12Volume* volume) {
  ImageResult mounted = Fat12Mount(image, volume);
  if (mounted.what != kImageNotFat12 && mounted.what != kImageRefused) {
    return mounted;
  }
  for (uint32_t i = 0; i < sizeof kImageKinds / sizeof kImageKinds[0]; ++i) {
    if (Matches(image, kImageKinds[i])) {
      return {kImageRefused, kImageKinds[i].why};
    }
  }
  return mounted;
}

// The names a compressed tar archive goes by, in upper case.
static const char* const kTarSuffixes[] = {".TAR.GZ", ".TGZ",  ".TAR.XZ",  ".TXZ", ".TAR.BZ2",
                                           ".TBZ",    ".TBZ2", ".TAR.ZST", ".TZST"};

static bool EndsWithUpper(const char* text, const char* suffix) {
  size_t length = strlen(text);
  size_t tail = strlen(suffix);
  if (tail > length) {
    return false;
  }
  for (size_t i = 0; i < tail; ++i) {
    if (UpperAscii(text[length - tail + i]) != suffix[i]) {
      return false;
    }
  }
  return true;
}

const char* NamedArchiveRefusal(const char* path, const char* why) {
  static char named[96];
  if (!EndsWithUpper(why, "-COMPRESSED: UNPACK IT FIRST")) {
    return why;
  }
  bool tar = false;
  for (const char* suffix : kTarSuffixes) {
    tar = tar || EndsWithUpper(path, suffix);
  }
  if (!tar) {
    return why;
  }
  snprintf(named, sizeof named, "a tar archive, %s", why);
  return named;
}
