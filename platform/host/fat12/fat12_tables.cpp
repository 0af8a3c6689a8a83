// The tables a mount keeps: the first FAT and the root directory, each read
// in one request and kept until the host drops them.
#include <string.h>

#include "platform/host/fat12/fat12_layout.h"

void Fat12HoldTables(Fat12Volume* volume, Fat12Tables* tables) {
  volume->tables = tables;
  Fat12ForgetTables(*volume);
}

void Fat12ForgetTables(const Fat12Volume& volume) {
  if (volume.tables != nullptr) {
    volume.tables->fatRead = false;
    volume.tables->rootKept = 0;
  }
}

// The count bytes at offset that lie in the area of length bytes at start
// are copied into kept, which holds that area.
static void CopyOverlap(uint64_t offset, const uint8_t* bytes, uint32_t count, uint64_t start,
                        uint32_t length, uint8_t* kept) {
  uint64_t from = offset > start ? offset : start;
  uint64_t end = offset + count < start + length ? offset + count : start + length;
  if (from < end) {
    memcpy(kept + (from - start), bytes + (from - offset), end - from);
  }
}

void Fat12Wrote(const Fat12Volume& volume, uint64_t offset, const uint8_t* bytes, uint32_t count) {
  Fat12Tables* tables = volume.tables;
  if (tables == nullptr) {
    return;
  }
  if (tables->fatRead) {
    CopyOverlap(offset, bytes, count, volume.fatOffset, ((volume.clusterCount + 2u) * 3 + 1) / 2,
                tables->fat);
  }
  CopyOverlap(offset, bytes, count, volume.rootOffset, tables->rootKept, tables->root);
}

ImageResult ReadFat(const Fat12Volume& volume, uint8_t* buffer, const uint8_t** fat) {
  uint32_t fatUsed = ((volume.clusterCount + 2u) * 3 + 1) / 2;
  Fat12Tables* tables = volume.tables;
  uint8_t* into = tables != nullptr ? tables->fat : buffer;
  *fat = into;
  if (tables != nullptr && tables->fatRead) {
    return kDone;
  }
  ImageResult read = volume.image.readAt(volume.image.context, volume.fatOffset, into, fatUsed);
  if (tables != nullptr) {
    tables->fatRead = read.what == kImageDone;
  }
  return read;
}

ImageResult ReadRoot(const Fat12Volume& volume, uint32_t at, uint32_t bytes, uint8_t* sector,
                     const uint8_t** found) {
  const uint32_t rootBytes = volume.rootEntries * kFat12EntryBytes;
  Fat12Tables* tables = volume.tables;
  if (tables != nullptr && rootBytes <= kFat12HeldRootBytes) {
    if (at + bytes > tables->rootKept) {
      ReadRootTo(volume, rootBytes);
    }
    if (at + bytes <= tables->rootKept) {
      *found = tables->root + at;
      return kDone;
    }
  }
  // A root not kept, or one that cannot be read whole (a bad sector past
  // what a lookup needs reads as it always did), a sector at a time.
  *found = sector;
  return volume.image.readAt(volume.image.context, volume.rootOffset + at, sector, bytes);
}

void ReadRootTo(const Fat12Volume& volume, uint32_t end) {
  const uint32_t rootBytes = volume.rootEntries * kFat12EntryBytes;
  Fat12Tables* tables = volume.tables;
  if (tables == nullptr || rootBytes > kFat12HeldRootBytes || end <= tables->rootKept) {
    return;
  }
  uint32_t length = (end + kSectorBytes - 1) / kSectorBytes * kSectorBytes;
  length = length < rootBytes ? length : rootBytes;
  tables->rootKept =
      volume.image.readAt(volume.image.context, volume.rootOffset, tables->root, length).what ==
              kImageDone
          ? length
          : 0;
}

ImageResult Fat12ReadUsedFat(const Fat12Volume& volume, const uint8_t** fat, uint32_t* length) {
  static uint8_t buffer[kFat12FatBytesUsed];
  *length = ((volume.clusterCount + 2u) * 3 + 1) / 2;
  return ReadFat(volume, buffer, fat);
}
