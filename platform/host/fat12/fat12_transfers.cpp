// The transfers: a file's bytes read through its chain, where its bytes lie
// for a write, and its directory entry as its close leaves it.
#include <string.h>

#include "platform/host/fat12/fat12_layout.h"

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

// The run of the file's bytes from position, up to left of them, that lie
// one after the other in the image: its first piece, then the clusters that
// follow it in the image, as far as they go.
static bool RunAt(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                  uint32_t left, Piece* run) {
  if (!PieceAt(volume, file, position, left, run)) {
    return false;
  }
  Piece next = *run;
  while (run->count < left &&
         PieceAt(volume, file, position + run->count, left - run->count, &next) &&
         next.cluster == run->cluster + 1) {
    run->cluster = next.cluster;
    run->count += next.count;
  }
  return true;
}

ImageResult Fat12Read(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                      uint8_t* bytes, uint16_t count, uint16_t* moved) {
  *moved = 0;
  uint32_t left = TransferBytes(file, position, count);
  while (left > 0) {
    Piece run;
    if (!RunAt(volume, file, position, left, &run)) {
      return kNotOpened;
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

bool Fat12Locate(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                 uint32_t count, uint64_t* offset, uint32_t* together) {
  uint32_t left = position < file.size ? file.size - position : 0;
  Piece run;
  if (left == 0 || count == 0 ||
      !RunAt(volume, file, position, left < count ? left : count, &run)) {
    return false;
  }
  *offset = run.offset;
  *together = run.count;
  return true;
}

void Fat12StampedEntry(const Fat12File& file, DosTimestamp stamp, uint8_t* entry) {
  memcpy(entry, file.entry, kFat12EntryBytes);
  entry[kAttributeAt] = static_cast<uint8_t>(entry[kAttributeAt] | kArchive);
  entry[kTimeAt] = static_cast<uint8_t>(stamp.time);
  entry[kTimeAt + 1] = static_cast<uint8_t>(stamp.time >> 8);
  entry[kTimeAt + 2] = static_cast<uint8_t>(stamp.date);
  entry[kTimeAt + 3] = static_cast<uint8_t>(stamp.date >> 8);
}
