// libFuzzer target: the FAT12 layer's mount, open, read, write and mark
// over a diskette that the tools made (the standard 360K one, or a 160K one
// with a crowded root directory), parts of which the input overwrites (see
// image_fuzz_input.h), through the same read-at and write-at seam the host
// uses. Checked on every input:
// - every request of the image lies inside the image (whose length no
//   request can change); the layer's own buffers and each transfer's
//   buffer, allocated at exactly its count, are under AddressSanitizer;
// - nothing is written while mounting or opening;
// - a mount gives the geometry the parameter block says (one FAT or two),
//   or the standard one of a diskette without a block;
// - an open succeeds exactly when the first entry of the name is a file
//   that is not read-only, its chain is sound to its end and, unless the
//   file is empty, shares no cluster with the chain of any other entry of
//   the volume (tests/fuzz/cross_link_model.h); it then gives
//   the chain's distinct clusters, linked as the first FAT links them,
//   inside the volume, as many as the size needs;
// - each read moves the file's own bytes, in order, at the position asked,
//   up to the file's end and never past it; where Fat12Locate places bytes
//   for a write, they are the file's own, in order, and written there the
//   file then holds them all;
// - the stamped entry is the entry as opened with only its attribute (the
//   archive bit added) and its time and date changed.
// A chain that loops must be refused by the layer: a hang is a time-out.

#include <sanitizer/asan_interface.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/host/fat12/fat12_image.h"
#include "tests/diskette_images.h"
#include "tests/fat12_reader.h"
#include "tests/fuzz/cross_link_model.h"
#include "tests/fuzz/fat12_model.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/image_fuzz_input.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kMostLengthened = 0xFFFF;

// One standard diskette as made, with room behind it for lengthening.
struct Diskette {
  Bytes made;       // as the tools made it, then zeros
  Bytes working;    // what the layer sees; put back after every input
  uint32_t length;  // as made
  uint32_t areaStart[kFuzzAreaCount];
  uint32_t areaLength[kFuzzAreaCount];
};

Diskette gDiskettes[2];

const char* const kTargets[] = {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE", "QVMEX.OVL"};

void Load(Diskette* diskette, const fs::path& image) {
  diskette->made = ReadFile(image);
  diskette->length = static_cast<uint32_t>(diskette->made.size());
  LocateFuzzAreas(diskette->made.data(), diskette->length, diskette->areaStart,
                  diskette->areaLength);
  diskette->made.resize(diskette->length + kMostLengthened, 0);
  diskette->working = diskette->made;
}

// What the layer is doing, for judging each request of the image. The
// layer writes nothing itself: a write is the fuzzer's, where the layer
// placed it.
enum class Phase { kMounting, kOpening, kReading, kWriting };

struct Run {
  Diskette* diskette;
  uint32_t length;  // the image's length for this input
  uint32_t requests = 0;
  uint32_t failingRequest = 0;
  bool failed = false;  // a request was failed on purpose
  Phase phase = Phase::kMounting;
  // Bytes changed in the working image, to put back: one range per
  // overwrite and per write.
  uint32_t dirtyStart[512];
  uint32_t dirtyEnd[512];
  uint32_t dirtyCount = 0;
  bool dirtyAll = false;
  // The transfer under way.
  const Fat12Volume* volume = nullptr;
  const Fat12File* file = nullptr;
  uint32_t nextPosition = 0;
  uint32_t transferStart = 0;
  const uint8_t* source = nullptr;
  // The clusters two or more entries' chains reach, worked out once for
  // each input: no write the layer places lands in a directory's or in
  // another chain's cluster, so they stay what the input made them.
  bool sharedKnown = false;
};

Run gRun;
int16_t gIndexOf[kFat12MaxClusters + 2];  // each cluster's place in the open file, or -1

void MarkDirty(uint32_t start, uint32_t end) {
  if (gRun.dirtyCount == sizeof gRun.dirtyStart / sizeof gRun.dirtyStart[0]) {
    gRun.dirtyAll = true;
    return;
  }
  gRun.dirtyStart[gRun.dirtyCount] = start;
  gRun.dirtyEnd[gRun.dirtyCount++] = end;
}

void PutBack(Diskette* diskette) {
  if (gRun.dirtyAll) {
    diskette->working = diskette->made;
    return;
  }
  for (uint32_t i = 0; i < gRun.dirtyCount; ++i) {
    std::memcpy(diskette->working.data() + gRun.dirtyStart[i],
                diskette->made.data() + gRun.dirtyStart[i], gRun.dirtyEnd[i] - gRun.dirtyStart[i]);
  }
}

// A request of the image in a transfer. A read must be the file's next
// bytes, as must each write placed by Fat12Locate, holding the bytes the
// transfer was given.
void CheckFileBytes(uint64_t offset, uint32_t count) {
  const Fat12Volume& volume = *gRun.volume;
  const Fat12File& file = *gRun.file;
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  while (count > 0) {
    Require(offset >= volume.dataOffset, "a transfer outside the data area");
    uint64_t relative = offset - volume.dataOffset;
    uint64_t cluster = relative / clusterBytes + 2;
    Require(cluster <= volume.clusterCount + 1u, "a transfer outside the volume's clusters");
    int16_t index = gIndexOf[cluster];
    Require(index >= 0, "a transfer in a cluster not the file's");
    uint32_t within = static_cast<uint32_t>(relative % clusterBytes);
    uint32_t position = static_cast<uint32_t>(index) * clusterBytes + within;
    uint32_t piece = clusterBytes - within < count ? clusterBytes - within : count;
    Require(position + piece <= file.size, "a transfer past the file's end");
    Require(position == gRun.nextPosition, "a transfer not at the file's next position");
    gRun.nextPosition += piece;
    offset += piece;
    count -= piece;
  }
}

// After a write: the file holds the bytes given from position on, count of
// them, each cluster's piece compared whole.
void CheckWritten(const Fat12Volume& volume, const Fat12File& file, uint32_t position,
                  uint32_t count) {
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  for (uint32_t i = 0; i < count;) {
    uint32_t at = position + i;
    uint32_t within = at % clusterBytes;
    uint32_t piece = clusterBytes - within < count - i ? clusterBytes - within : count - i;
    const uint8_t* stored =
        gRun.diskette->working.data() + volume.dataOffset +
        static_cast<uint64_t>(file.clusters[at / clusterBytes] - 2u) * clusterBytes + within;
    Require(std::memcmp(stored, gRun.source + i, piece) == 0, "a byte of a write is not stored");
    i += piece;
  }
}

bool Fail() {
  ++gRun.requests;
  if (gRun.requests == gRun.failingRequest) {
    gRun.failed = true;
    return true;
  }
  return false;
}

// The reason a failed request gives, which the call it failed must hand on.
const char kFailedRequest[] = "the fuzzer's failed request";
constexpr ImageResult kRequestDone = {kImageDone, ""};
constexpr ImageResult kRequestFailed = {kImageFailed, kFailedRequest};

ImageResult ReadAt(void*, uint64_t offset, uint8_t* bytes, uint32_t count) {
  Require(offset <= gRun.length && count <= gRun.length - offset, "a read outside the image");
  if (Fail()) {
    return kRequestFailed;
  }
  std::memcpy(bytes, gRun.diskette->working.data() + offset, count);
  Require(gRun.phase != Phase::kWriting, "a read while placing a write");
  if (gRun.phase == Phase::kReading) {
    CheckFileBytes(offset, count);
  }
  return kRequestDone;
}

ImageResult WriteAt(void*, uint64_t offset, const uint8_t* bytes, uint32_t count) {
  Require(offset <= gRun.length && count <= gRun.length - offset, "a write outside the image");
  if (Fail()) {
    return kRequestFailed;
  }
  uint8_t* at = gRun.diskette->working.data() + offset;
  switch (gRun.phase) {
    case Phase::kMounting:
    case Phase::kOpening:
    case Phase::kReading:
      Violation("a write while mounting, opening or reading");
    case Phase::kWriting:
      CheckFileBytes(offset, count);
      std::memcpy(at, bytes, count);
      MarkDirty(static_cast<uint32_t>(offset), static_cast<uint32_t>(offset + count));
      return kRequestDone;
  }
  return kRequestFailed;
}

// The geometry a mount must give.
void CheckVolume(const Fat12Volume& volume, const uint8_t* image) {
  Require(volume.clusterCount >= 1 && volume.clusterCount <= kFat12MaxClusters,
          "a cluster count outside FAT12's");
  uint64_t clusterBytes = volume.sectorsPerCluster * 512ull;
  Require(volume.volumeBytes <= gRun.length, "a volume longer than the image");
  Require(volume.dataOffset + volume.clusterCount * clusterBytes <= volume.volumeBytes,
          "clusters past the volume's end");
  Require(volume.fatBytes * 2ull >= (volume.clusterCount + 2ull) * 3, "a FAT too short");
  Require(volume.rootOffset + volume.rootEntries * uint64_t{kEntryBytes} <= volume.dataOffset,
          "a root directory over the data");
  BlockLayout block = ReadBlockLayout(image);
  if (block.sectorBytes != 512) {
    // Taken as a diskette without a block: the standard geometry of its
    // size and media byte, which the diskettes made for the fuzzer have.
    bool sectorSize = block.sectorBytes >= 128 && block.sectorBytes <= 4096 &&
                      (block.sectorBytes & (block.sectorBytes - 1)) == 0;
    Require(!sectorSize, "a damaged block taken as none");
    // The four sizes written before the block existed, each with its own
    // media byte; the input may give the image any of those lengths.
    const struct {
      uint32_t length;
      uint8_t media;
    } kOld[] = {{163840, 0xFE}, {184320, 0xFC}, {327680, 0xFF}, {368640, 0xFD}};
    bool known = false;
    for (const auto& old : kOld) {
      known = known || (gRun.length == old.length && image[512] == old.media);
    }
    Require(known && image[513] == 0xFF && image[514] == 0xFF,
            "a diskette without a block of another length or media byte");
    const Diskette& made = *gRun.diskette;
    if (gRun.length == made.length) {
      Require(volume.fatOffset == made.areaStart[1] && volume.rootOffset == made.areaStart[3] &&
                  volume.rootEntries * kEntryBytes == made.areaLength[3],
              "not the standard geometry");
    }
    return;
  }
  Require(ModelFatCountTaken(image), "a block of no FAT or more than two taken");
  Require(volume.sectorsPerCluster * 512u == block.clusterBytes &&
              volume.fatOffset == block.fatOffset && volume.fatBytes == block.fatBytes &&
              volume.rootOffset == block.rootOffset && volume.rootEntries == block.rootEntries &&
              volume.dataOffset == block.dataOffset &&
              volume.volumeBytes == block.totalSectors * 512ull &&
              volume.clusterCount ==
                  (block.totalSectors - block.dataOffset / 512) / image[kBlockSectorsPerCluster],
          "not the geometry the parameter block says");
}

uint16_t FatOf(const Fat12Volume& volume, uint32_t cluster) {
  return FatEntryAt(gRun.diskette->working.data() + volume.fatOffset, cluster);
}

// Whether an open of name must succeed, judged here on the image's bytes;
// *entryOffset is the entry it must give.
bool MustOpen(const Fat12Volume& volume, const char* name, uint32_t* entryOffset) {
  static ModelFile model;
  const uint8_t* image = gRun.diskette->working.data();
  ModelOpen(image, volume, name, &model);
  *entryOffset = model.entryOffset;
  if (!model.opens || model.size == 0) {
    return model.opens;
  }
  static std::vector<bool> shared;
  if (!gRun.sharedKnown) {
    ModelSharedClusters(image, volume, &shared);
    gRun.sharedKnown = true;
  }
  return !ModelCrossLinked(image, volume, model.entryOffset, shared);
}

void CheckOpened(const Fat12Volume& volume, const Fat12File& file, uint32_t entryOffset) {
  const uint8_t* entry = gRun.diskette->working.data() + file.entryOffset;
  Require(file.entryOffset == entryOffset, "not the first entry of the name");
  Require(file.size == Get32(entry + kEntrySize), "a size other than the entry's");
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  uint64_t needed = (file.size + uint64_t{clusterBytes} - 1) / clusterBytes;
  Require(file.clusterCount == needed, "not as many clusters as the size needs");
  for (uint32_t i = 0; i < file.clusterCount; ++i) {
    uint16_t cluster = file.clusters[i];
    Require(cluster >= 2 && cluster <= volume.clusterCount + 1u, "a cluster outside the volume");
    Require(gIndexOf[cluster] < 0, "a cluster twice in the chain");
    gIndexOf[cluster] = static_cast<int16_t>(i);
    Require(cluster ==
                (i == 0 ? Get16(entry + kEntryFirstCluster) : FatOf(volume, file.clusters[i - 1])),
            "a chain that the FAT does not link");
  }
}

uint32_t NextRandom(uint32_t* state) {
  *state ^= *state << 13;
  *state ^= *state >> 17;
  *state ^= *state << 5;
  return *state;
}

// The bytes a write puts: the same for every input.
uint8_t gPattern[kMostLengthened];
// Where a read puts its bytes: one allocation, whose end is the end of
// every read's buffer.
constexpr uint32_t kBufferBytes = 8192;  // more than any request below
uint8_t* gBuffer;

// A call whose request failed fails with the request's own reason.
void RequireHandedOn(const ImageResult& result) {
  Require(result.what == kImageFailed && std::strcmp(result.why, kFailedRequest) == 0,
          "a failed request's reason was not handed on");
}

void Transfer(const Fat12Volume& volume, const Fat12File& file, bool write, uint32_t position,
              uint16_t count) {
  gRun.phase = write ? Phase::kWriting : Phase::kReading;
  gRun.nextPosition = position;
  gRun.transferStart = position;
  gRun.source = gPattern;
  // The transfer's buffer ends where the allocation ends, and the bytes
  // before it are poisoned: a byte moved outside the count is a finding.
  uint8_t* buffer = gBuffer + (kBufferBytes - count);
  ASAN_POISON_MEMORY_REGION(gBuffer, kBufferBytes - count);
  bool failedBefore = gRun.failed;
  uint16_t moved = 0;
  ImageResult done = {kImageDone, ""};
  if (write) {
    // Where the layer places the bytes, piece by piece, as the host writes.
    uint64_t offset = 0;
    uint32_t together = 0;
    while (moved < count && done.what == kImageDone &&
           Fat12Locate(volume, file, position + moved, count - moved, &offset, &together)) {
      Require(together > 0 && together <= count - moved, "a piece of no bytes, or too many");
      done = WriteAt(volume.image.context, offset, gPattern + moved, together);
      moved = static_cast<uint16_t>(moved + (done.what == kImageDone ? together : 0));
    }
  } else {
    done = Fat12Read(volume, file, position, buffer, count, &moved);
  }
  if (!gRun.failed || failedBefore) {
    uint32_t left = position < file.size ? file.size - position : 0;
    Require(done.what == kImageDone, "a transfer failed with every request served");
    Require(moved == (left < count ? left : count), "a transfer moved another count");
    Require(gRun.nextPosition == position + moved, "a transfer skipped bytes");
    if (write) {
      CheckWritten(volume, file, position, moved);
    }
  } else {
    RequireHandedOn(done);
  }
  ASAN_UNPOISON_MEMORY_REGION(gBuffer, kBufferBytes - count);
}

void Exercise(const Fat12Volume& volume, const Fat12File& file, uint32_t seed) {
  uint32_t state = seed | 1;
  uint32_t span = file.size + 1024;
  Transfer(volume, file, false, NextRandom(&state) % span,
           static_cast<uint16_t>(NextRandom(&state) % 4097));
  Transfer(volume, file, false, file.size > 2000 ? file.size - 2000 : 0, 3000);
  Transfer(volume, file, true, NextRandom(&state) % span,
           static_cast<uint16_t>(NextRandom(&state) % 4097));
  DosTimestamp stamp = {static_cast<uint16_t>(NextRandom(&state)), static_cast<uint16_t>(seed)};
  uint8_t stamped[kFat12EntryBytes];
  Fat12StampedEntry(file, stamp, stamped);
  for (uint32_t b = 0; b < kFat12EntryBytes; ++b) {
    uint8_t expected = gRun.diskette->working[file.entryOffset + b];
    if (b == kEntryAttribute) {
      expected = static_cast<uint8_t>(expected | kAttributeArchive);
    } else if (b >= kEntryTime && b < kEntryTime + 4) {
      uint32_t both = stamp.time | static_cast<uint32_t>(stamp.date) << 16;
      expected = static_cast<uint8_t>(both >> 8 * (b - kEntryTime));
    }
    Require(stamped[b] == expected, "the stamped entry is not the entry with its stamp");
  }
}

Fat12File gFile;

// IMAGE_FUZZER_TRACE=1 prints what each input came to, for reading a seed
// or a finding.
bool gTrace = false;

void Trace(const char* what, const char* name, const ImageResult& result) {
  if (gTrace) {
    std::fprintf(stderr, "%s %s: %s%s\n", what, name,
                 result.what == kImageDone ? "done" : ImageReasonLead(result), result.why);
  }
}

// The 160K diskette: seventeen one-byte notes before the standard set,
// every other one deleted after it, so that the targets' entries lie in the
// root's second sector behind deleted ones.
bool MakeCrowdedDiskette(const fs::path& image) {
  std::vector<DisketteFile> notes;
  std::string deletions = "mdel -i " + Quoted(image);
  for (int i = 1; i <= 17; ++i) {
    std::string name = "NOTE" + std::to_string(100 + i).substr(1) + ".TXT";
    notes.push_back({name, Bytes(1, static_cast<uint8_t>(i)), {}});
    deletions += i % 2 == 0 ? " ::/" + name : "";
  }
  return MakeDiskette(image, DisketteFormatNamed("160K")) && PutFiles(image, notes) &&
         PutFiles(image, MakeStandardSet(kStandardDisketteSeed), /*fragmented=*/true) &&
         RunTool(deletions) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  Require(MakeCrowdedDiskette(image), "the 160K diskette cannot be made");
  Load(&gDiskettes[0], image);
  Require(MakeStandardDiskette(image, "360K"), "the 360K diskette cannot be made");
  Load(&gDiskettes[1], image);
  uint32_t state = 12345;
  for (uint8_t& byte : gPattern) {
    byte = static_cast<uint8_t>(NextRandom(&state));
  }
  std::memset(gIndexOf, 0xFF, sizeof gIndexOf);
  gBuffer = new uint8_t[kBufferBytes];
  gTrace = getenv("IMAGE_FUZZER_TRACE") != nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ImageFuzzHeader header = DecodeImageFuzzHeader(data, size);
  Diskette* diskette = &gDiskettes[header.bigDiskette ? 1 : 0];
  gRun = Run();
  gRun.diskette = diskette;
  gRun.failingRequest = header.failingRequest;
  gRun.length = FuzzedImageLength(header, diskette->length);
  if (header.blockWiped) {
    std::memset(diskette->working.data() + 11, 0, 51);
    MarkDirty(11, 62);
  }
  // Its entry copies make root entries as the base diskette has none: two
  // entries of one name, a name after the end mark, and such.
  ApplyFuzzOverwrites(data, size, diskette->areaStart, diskette->areaLength, gRun.length,
                      diskette->working.data(), &MarkDirty);

  ImageAccess access = {nullptr, &ReadAt, gRun.length};
  Fat12Volume volume;
  gRun.phase = Phase::kMounting;
  ImageResult mount = Fat12Mount(access, &volume);
  Trace("mount", header.bigDiskette ? "360K" : "160K", mount);
  if (mount.what == kImageDone) {
    CheckVolume(volume, diskette->working.data());
    gRun.volume = &volume;
    for (uint32_t target = 0; target < 5; ++target) {
      gRun.phase = Phase::kOpening;
      gRun.file = nullptr;
      bool failedBefore = gRun.failed;
      uint32_t entryOffset = 0;
      bool must = MustOpen(volume, kTargets[target], &entryOffset);
      ImageResult open = Fat12Open(volume, kTargets[target], &gFile);
      bool opened = open.what == kImageDone;
      Trace("open", kTargets[target], open);
      if (gRun.failed && !failedBefore) {
        RequireHandedOn(open);
        continue;
      }
      Require(opened == must, opened ? "an open that should be refused succeeded"
                                     : "an open that should succeed was refused");
      if (!opened) {
        Require(open.what != kImageFailed && open.why != nullptr && open.why[0] != 0,
                "a refusal without a reason, or one that no request gave");
        continue;
      }
      CheckOpened(volume, gFile, entryOffset);
      gRun.file = &gFile;
      Exercise(volume, gFile, header.requestSeed ^ (target * 0x9E37u));
      for (uint32_t i = 0; i < gFile.clusterCount; ++i) {
        gIndexOf[gFile.clusters[i]] = -1;
      }
    }
  } else if (gRun.failed) {
    RequireHandedOn(mount);
  } else {
    Require(mount.what != kImageFailed && mount.why != nullptr && mount.why[0] != 0,
            "a refused mount without a reason, or one that no request gave");
  }
  PutBack(diskette);
  return 0;
}
