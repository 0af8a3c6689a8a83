#include "platform/host/diskettes/diskette_volume.h"

#include <string.h>

#include "platform/host/host_os.h"

namespace {

constexpr uint32_t kBootSectorBytes = 512;

// FNV-1a over 64-bit words in four lanes, word i in lane i % 4, then the
// bytes past the last four whole words in the first, which alone starts
// from the digest so far: each step is one to one in its lane, and the
// lanes are joined by exclusive or, so a change of any one byte, or of the
// digest so far, changes the digest. Four lanes, as a key's look at every
// image asks for it and one chain of multiplies would wait on itself.
uint64_t Digest(uint64_t digest, const uint8_t* bytes, uint32_t count) {
  uint64_t lanes[4] = {digest, 0x84222325CBF29CE4ULL, 0x9CE484222325CBF2ULL, 0x2325CBF29CE48422ULL};
  uint32_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      uint64_t word;
      memcpy(&word, bytes + i + 8 * lane, 8);
      lanes[lane] = (lanes[lane] ^ word) * 0x100000001B3ULL;
      lanes[lane] ^= lanes[lane] >> 29;
    }
  }
  for (; i < count; ++i) {
    lanes[0] = (lanes[0] ^ bytes[i]) * 0x100000001B3ULL;
  }
  return lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
}

}  // namespace

ImageResult ReadDisketteVolume(const Fat12Volume& mount, DisketteVolume* volume) {
  static uint8_t boot[kBootSectorBytes];
  const ImageAccess& image = mount.image;
  ImageResult read = image.readAt(image.context, 0, boot, kBootSectorBytes);
  if (read.what != kImageDone) {
    return read;
  }
  // Through the tables the mount keeps: the FAT read here is the one the
  // lookups that follow use.
  const uint8_t* fat = nullptr;
  uint32_t length = 0;
  read = Fat12ReadUsedFat(mount, &fat, &length);
  if (read.what != kImageDone) {
    return read;
  }
  *volume = {image.size,
             Digest(Digest(0xCBF29CE484222325ULL, boot, kBootSectorBytes), fat, length)};
  return read;
}

bool SameDisketteVolume(const DisketteVolume& a, const DisketteVolume& b) {
  return a.size == b.size && a.digest == b.digest;
}

Fat12VolumeName RemovableDriveVolume(const char* path) {
  Fat12VolumeName name = {false, 0, ""};
  char label[64];
  if (!HostDriveVolume(path, &name.serial, label, sizeof label)) {
    return name;
  }
  size_t length = strlen(label);
  size_t most = sizeof name.label - 1;
  memset(name.label, ' ', most);
  memcpy(name.label, label, length < most ? length : most);
  name.label[most] = 0;
  name.named = true;
  return name;
}
