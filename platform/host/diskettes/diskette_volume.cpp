#include "platform/host/diskettes/diskette_volume.h"

namespace {

constexpr uint32_t kBootSectorBytes = 512;
// The part of a FAT12 FAT that holds entries for clusters 0 to the last.
constexpr uint32_t kMostFatBytesUsed = (kFat12MaxClusters + 2) * 3 / 2 + 1;

// FNV-1a, 64 bits: a change of any byte changes it.
uint64_t Digest(uint64_t digest, const uint8_t* bytes, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    digest = (digest ^ bytes[i]) * 0x100000001B3ULL;
  }
  return digest;
}

}  // namespace

ImageResult ReadDisketteVolume(const Fat12Volume& mount, DisketteVolume* volume) {
  static uint8_t bytes[kMostFatBytesUsed];
  const ImageAccess& image = mount.image;
  ImageResult read = image.readAt(image.context, 0, bytes, kBootSectorBytes);
  if (read.what != kImageDone) {
    return read;
  }
  uint64_t digest = Digest(0xCBF29CE484222325ULL, bytes, kBootSectorBytes);
  uint32_t used = (static_cast<uint32_t>(mount.clusterCount) + 2) * 3 / 2 + 1;
  uint32_t count = used < mount.fatBytes ? used : mount.fatBytes;
  read = image.readAt(image.context, mount.fatOffset, bytes, count);
  if (read.what != kImageDone) {
    return read;
  }
  *volume = {image.size, Digest(digest, bytes, count)};
  return read;
}

bool SameDisketteVolume(const DisketteVolume& a, const DisketteVolume& b) {
  return a.size == b.size && a.digest == b.digest;
}
