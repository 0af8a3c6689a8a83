// The transfers: a file's bytes read and written through its chain, and
// its directory entry marked at its close.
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
  // Scratch for this call alone, static for their 66 KB; nothing in them
  // is read once the call returns.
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
