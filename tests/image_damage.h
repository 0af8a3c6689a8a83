// Damage done by hand to images that the real tools made, where no tool
// would do it, and the table of damaged and foreign images that the FAT12
// layer must refuse: shared by the layer's tests and the fuzzer's seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "tests/fat12_reader.h"
#include "tools/target_set.h"

// The reader's fields and entries on a whole image; the image must have its
// parameter block.
inline uint16_t Get16(const Bytes& bytes, size_t at) { return Get16(bytes.data() + at); }
inline void Put16(Bytes& bytes, size_t at, uint32_t value) { Put16(bytes.data() + at, value); }

// The offset of the first root entry of a file or directory named name, or
// 0; labels and long-name entries are passed over.
size_t FindRootEntry(const Bytes& image, const std::string& name);

// A cluster's entry in the first FAT.
uint16_t FatEntry(const Bytes& image, uint16_t cluster);
void SetFatEntry(Bytes& image, uint16_t cluster, uint16_t value);

// What every refusal starts from: the standard diskette of 360K (see
// MakeStandardDiskette), with its targets' chains as mshowfat reads them.
struct RefusalFixture {
  Bytes image;
  std::map<std::string, std::vector<uint16_t>> chains;

  size_t Entry(const std::string& name) const { return FindRootEntry(image, name); }
  const std::vector<uint16_t>& Chain(const std::string& name) const { return chains.at(name); }
  static constexpr uint16_t kClusterCount = (720 - 12) / 2;
};

bool MakeRefusalFixture(RefusalFixture* fixture);

struct ImageRefusal {
  const char* name;
  std::function<void(RefusalFixture&)> damage;
  const char* target;  // the file whose open is refused; nullptr: the mount is
  const char* why;     // what the reason says
};

const std::vector<ImageRefusal>& ImageRefusals();

// Failures name the refusal, rather than the bytes of the struct.
void PrintTo(const ImageRefusal& refusal, std::ostream* out);

// What every cross-link starts from: the standard diskette of 360K (two
// sectors a cluster) with OTHER.DAT (3000 bytes) added to its root,
// INNER.DAT (2048 bytes) to its subdirectory FILL, and a subdirectory MANY
// whose one cluster kManyFiles files fill to its last entry, LATE.DAT
// first in its second sector; and the chains, as mshowfat reads them, of
// its targets, of OTHER.DAT, of FILL, of FILL/INNER.DAT, of MANY and of
// MANY/LATE.DAT.
constexpr int kManyFiles = 30;
constexpr int kManyLateFile = 14;  // MANY's entries 0 and 1 are "." and ".."
bool MakeCrossLinkFixture(RefusalFixture* fixture);

// A chain of another entry made to share a cluster with a target's, by an
// edit of one FAT entry or one entry's start cluster: the target's open is
// refused, naming the other entry.
struct CrossLink {
  const char* name;
  std::function<void(RefusalFixture&)> damage;
  const char* target;
  const char* why;  // the whole reason
};

const std::vector<CrossLink>& CrossLinks();
void PrintTo(const CrossLink& link, std::ostream* out);
