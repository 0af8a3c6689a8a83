// Writes the image fuzzer's seed corpus into a folder: each standard
// diskette as made, the 360K one without its parameter block, and every
// refusal fixture of the layer's tests as the overwrites that damage the
// 360K diskette.
//   make_image_fuzz_seeds FOLDER

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "tests/diskette_images.h"
#include "tests/fuzz/image_fuzz_input.h"
#include "tests/image_damage.h"

// Only the areas before the data matter to the layer; the seeds stay small.
static constexpr size_t kDataStart360K = 6144;

static void Save(const std::string& path, const Bytes& bytes) {
  if (!WriteImage(path, bytes)) {
    std::fprintf(stderr, "make_image_fuzz_seeds: cannot write %s\n", path.c_str());
  }
}

// The input that turns made into damaged, as far as the fuzzer can say it.
static Bytes Difference(const Bytes& made, const Bytes& damaged) {
  ImageFuzzHeader header;
  header.bigDiskette = true;
  header.requestSeed = 0x5EED;
  if (damaged.size() != made.size()) {
    bool cut = damaged.size() < made.size();
    size_t change = cut ? made.size() - damaged.size() : damaged.size() - made.size();
    header.length = cut ? FuzzLength::kCut : FuzzLength::kLengthened;
    header.lengthChange = static_cast<uint16_t>(change < 0xFFFF ? change : 0xFFFF);
  }
  Bytes input = EncodeImageFuzzHeader(header);
  size_t end = std::min(std::min(made.size(), damaged.size()), kDataStart360K);
  for (size_t at = 0; at < end;) {
    if (made[at] == damaged[at]) {
      ++at;
      continue;
    }
    // Overwrites of the whole image start at a multiple of 8 bytes.
    size_t start = at / 8 * 8;
    size_t stop = std::min(start + 255, end);
    EncodeOverwrite(&input, FuzzArea::kImage, static_cast<uint16_t>(start / 8),
                    damaged.data() + start, static_cast<uint8_t>(stop - start));
    at = stop;
  }
  return input;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_image_fuzz_seeds FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  mkdir(folder.c_str(), 0777);
  ImageFuzzHeader plain;
  plain.requestSeed = 1;
  Save(folder + "/standard-160K", EncodeImageFuzzHeader(plain));
  plain.bigDiskette = true;
  Save(folder + "/standard-360K", EncodeImageFuzzHeader(plain));
  plain.blockWiped = true;
  Save(folder + "/standard-360K-no-block", EncodeImageFuzzHeader(plain));

  RefusalFixture made;
  if (!MakeRefusalFixture(&made)) {
    std::fprintf(stderr, "make_image_fuzz_seeds: the 360K diskette cannot be made\n");
    return 1;
  }
  for (const ImageRefusal& refusal : ImageRefusals()) {
    RefusalFixture damaged = made;
    refusal.damage(damaged);
    Save(folder + "/refusal-" + refusal.name, Difference(made.image, damaged.image));
  }
  return 0;
}
