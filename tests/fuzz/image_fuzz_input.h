// How one input of the image fuzzer becomes a diskette image and the
// requests made of it. The image starts as a diskette made by the tools
// with the five targets on it, their chains jumping (the standard 360K
// diskette, or a 160K one whose root holds deleted entries before them),
// and the input overwrites parts of it:
//   byte 0     bit 0: the 360K diskette, not the 160K one
//              bit 1: its parameter block wiped first (bytes 11 to 61)
//              bits 2-3: its length: 1 cut by, 2 lengthened by, the
//              count in bytes 1-2 (0 and 3: as made)
//              bits 4-7: the number of the image request that fails
//              (0: none does)
//   bytes 1-2  that count of bytes
//   bytes 3-4  the seed of each opened file's reads and writes
//   then       overwrites, each [kind] [offset, 2 bytes] [count] [count
//              bytes]: kind % 6 is the boot sector, the first FAT, the
//              second FAT, the root directory, or the whole image (the
//              offset then in units of 8 bytes), whose bytes from the
//              offset, taken modulo the area's length, become the record's
//              bytes up to the area's end; or 5, a copy of one root entry
//              (offset's low byte) over another (its high byte), entry
//              numbers taken modulo the root's entries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/fat12_reader.h"

enum class FuzzArea : uint8_t { kBootSector, kFirstFat, kSecondFat, kRootDirectory, kImage };
constexpr uint8_t kFuzzAreaCount = 5;
// A record whose kind is this copies the root entry numbered by its
// offset's low byte over the one numbered by its high byte.
constexpr uint8_t kFuzzEntryCopy = kFuzzAreaCount;
constexpr uint8_t kFuzzRecordKinds = kFuzzAreaCount + 1;

enum class FuzzLength : uint8_t { kAsMade, kCut, kLengthened };

struct ImageFuzzHeader {
  bool bigDiskette = false;
  bool blockWiped = false;
  FuzzLength length = FuzzLength::kAsMade;
  uint16_t lengthChange = 0;
  uint8_t failingRequest = 0;
  uint16_t requestSeed = 0;
};

constexpr size_t kImageFuzzHeaderBytes = 5;

inline ImageFuzzHeader DecodeImageFuzzHeader(const uint8_t* data, size_t size) {
  uint8_t bytes[kImageFuzzHeaderBytes] = {};
  for (size_t i = 0; i < size && i < kImageFuzzHeaderBytes; ++i) {
    bytes[i] = data[i];
  }
  ImageFuzzHeader header;
  header.bigDiskette = (bytes[0] & 1) != 0;
  header.blockWiped = (bytes[0] & 2) != 0;
  uint8_t length = bytes[0] >> 2 & 3;
  header.length = length == 1   ? FuzzLength::kCut
                  : length == 2 ? FuzzLength::kLengthened
                                : FuzzLength::kAsMade;
  header.failingRequest = bytes[0] >> 4;
  header.lengthChange = static_cast<uint16_t>(bytes[1] | bytes[2] << 8);
  header.requestSeed = static_cast<uint16_t>(bytes[3] | bytes[4] << 8);
  return header;
}

inline std::vector<uint8_t> EncodeImageFuzzHeader(const ImageFuzzHeader& header) {
  uint8_t length = header.length == FuzzLength::kCut          ? 1
                   : header.length == FuzzLength::kLengthened ? 2
                                                              : 0;
  return {static_cast<uint8_t>((header.bigDiskette ? 1 : 0) | (header.blockWiped ? 2 : 0) |
                               length << 2 | header.failingRequest << 4),
          static_cast<uint8_t>(header.lengthChange), static_cast<uint8_t>(header.lengthChange >> 8),
          static_cast<uint8_t>(header.requestSeed), static_cast<uint8_t>(header.requestSeed >> 8)};
}

// Where each area of a diskette as made lies, from its parameter block.
inline void LocateFuzzAreas(const uint8_t* boot, uint32_t imageLength,
                            uint32_t start[kFuzzAreaCount], uint32_t length[kFuzzAreaCount]) {
  BlockLayout layout = ReadBlockLayout(boot);
  const uint32_t starts[] = {0, layout.fatOffset, layout.fatOffset + layout.fatBytes,
                             layout.rootOffset, 0};
  const uint32_t lengths[] = {512, layout.fatBytes, layout.fatBytes,
                              layout.rootEntries * kEntryBytes, imageLength};
  for (uint8_t area = 0; area < kFuzzAreaCount; ++area) {
    start[area] = starts[area];
    length[area] = lengths[area];
  }
}

// The image's length for an input: as made, cut (to nothing at most) or
// lengthened.
inline uint32_t FuzzedImageLength(const ImageFuzzHeader& header, uint32_t madeLength) {
  if (header.length == FuzzLength::kCut) {
    return madeLength - (header.lengthChange < madeLength ? header.lengthChange : madeLength);
  }
  if (header.length == FuzzLength::kLengthened) {
    return madeLength + header.lengthChange;
  }
  return madeLength;
}

// One overwrite record of an input: kind % kFuzzRecordKinds, the offset
// and up to count bytes (fewer when the input ends first).
struct FuzzRecord {
  uint8_t kind;
  uint16_t offset;
  const uint8_t* bytes;
  uint32_t count;
};

// The record at *at of the input, moving *at past it; false at the end.
inline bool NextFuzzRecord(const uint8_t* data, size_t size, size_t* at, FuzzRecord* record) {
  if (*at < kImageFuzzHeaderBytes) {
    *at = kImageFuzzHeaderBytes;
  }
  if (*at + 4 > size) {
    return false;
  }
  const uint8_t* start = data + *at;
  record->kind = start[0] % kFuzzRecordKinds;
  record->offset = static_cast<uint16_t>(start[1] | start[2] << 8);
  record->count = start[3];
  *at += 4;
  if (record->count > size - *at) {
    record->count = static_cast<uint32_t>(size - *at);
  }
  record->bytes = data + *at;
  *at += record->count;
  return true;
}

// Appends an overwrite of up to 255 bytes at offset of area.
inline void EncodeOverwrite(std::vector<uint8_t>* input, FuzzArea area, uint16_t offset,
                            const uint8_t* bytes, uint8_t count) {
  input->push_back(static_cast<uint8_t>(area));
  input->push_back(static_cast<uint8_t>(offset));
  input->push_back(static_cast<uint8_t>(offset >> 8));
  input->push_back(count);
  input->insert(input->end(), bytes, bytes + count);
}

// Where an overwrite record's bytes go in an image of imageLength: the
// offset of the first in *to, and in *count how many fit before its area's
// end; false when the area is empty.
inline bool PlaceFuzzOverwrite(const FuzzRecord& record, const uint32_t start[kFuzzAreaCount],
                               const uint32_t length[kFuzzAreaCount], uint32_t imageLength,
                               uint32_t* to, uint32_t* count) {
  bool whole = record.kind == static_cast<uint8_t>(FuzzArea::kImage);
  uint32_t offset = whole ? record.offset * 8u : record.offset;
  uint32_t areaLength = whole ? imageLength : length[record.kind];
  if (areaLength == 0) {
    return false;
  }
  offset %= areaLength;
  *count = areaLength - offset < record.count ? areaLength - offset : record.count;
  *to = start[record.kind] + offset;
  return true;
}

// The root entries an entry copy record names: the one at *from is copied
// over the one at *to.
inline void PlaceFuzzEntryCopy(const FuzzRecord& record, const uint32_t start[kFuzzAreaCount],
                               const uint32_t length[kFuzzAreaCount], uint32_t* from,
                               uint32_t* to) {
  uint32_t root = start[static_cast<uint8_t>(FuzzArea::kRootDirectory)];
  uint32_t entries = length[static_cast<uint8_t>(FuzzArea::kRootDirectory)] / kEntryBytes;
  *from = root + (record.offset & 0xFF) % entries * kEntryBytes;
  *to = root + (record.offset >> 8) % entries * kEntryBytes;
}

// Applies the input's overwrites and entry copies to image, whose length
// for this input is imageLength; each range of bytes changed, from and to,
// goes to changed when one is given.
inline void ApplyFuzzOverwrites(const uint8_t* data, size_t size,
                                const uint32_t start[kFuzzAreaCount],
                                const uint32_t length[kFuzzAreaCount], uint32_t imageLength,
                                uint8_t* image, void (*changed)(uint32_t, uint32_t) = nullptr) {
  size_t at = 0;
  FuzzRecord record;
  uint32_t from;
  uint32_t to;
  uint32_t count;
  while (NextFuzzRecord(data, size, &at, &record)) {
    if (record.kind == kFuzzEntryCopy) {
      PlaceFuzzEntryCopy(record, start, length, &from, &to);
      std::memmove(image + to, image + from, kEntryBytes);
      count = kEntryBytes;
    } else if (PlaceFuzzOverwrite(record, start, length, imageLength, &to, &count)) {
      std::memcpy(image + to, record.bytes, count);
    } else {
      continue;
    }
    if (changed != nullptr) {
      changed(to, to + count);
    }
  }
}
