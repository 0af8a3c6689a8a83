// Writes the image fuzzer's seed corpus into a folder: each standard
// diskette as made, the 360K one without its parameter block, and every
// refusal fixture of the layer's tests as the overwrites that damage the
// 360K diskette. Into RUN_FOLDER go the same seeds for the whole-run
// fuzzer, each with three keys struck, and the clean one also with eight.
//   make_image_fuzz_seeds FOLDER RUN_FOLDER

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "tests/diskette_images.h"
#include "tests/fuzz/image_fuzz_input.h"
#include "tests/image_damage.h"

// Only the areas before the data matter to the layer; the seeds stay small.
static constexpr size_t kDataStart360K = 6144;

static void Save(const std::string& path, const Bytes& bytes) {
  if (!WriteFile(path, bytes)) {
    std::fprintf(stderr, "make_image_fuzz_seeds: cannot write %s\n", path.c_str());
  }
}

static std::string gRunFolder;

// A seed of both fuzzers; the whole-run one's first byte is the keys, less one.
static void SaveBoth(const std::string& folder, const std::string& name, const Bytes& input,
                     uint8_t keys = 3) {
  Save(folder + "/" + name, input);
  Bytes run(input.size() + 1, static_cast<uint8_t>(keys - 1));
  std::copy(input.begin(), input.end(), run.begin() + 1);
  Save(gRunFolder + "/" + name + (keys == 3 ? "" : "-" + std::to_string(keys) + "-keys"), run);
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
  if (argc != 3) {
    std::fprintf(stderr, "usage: make_image_fuzz_seeds FOLDER RUN_FOLDER\n");
    return 2;
  }
  std::string folder = argv[1];
  gRunFolder = argv[2];
  mkdir(folder.c_str(), 0777);
  mkdir(gRunFolder.c_str(), 0777);
  ImageFuzzHeader plain;
  plain.requestSeed = 1;
  Save(folder + "/standard-160K", EncodeImageFuzzHeader(plain));
  plain.bigDiskette = true;
  SaveBoth(folder, "standard-360K", EncodeImageFuzzHeader(plain));
  SaveBoth(folder, "standard-360K", EncodeImageFuzzHeader(plain), 8);
  plain.blockWiped = true;
  SaveBoth(folder, "standard-360K-no-block", EncodeImageFuzzHeader(plain));

  RefusalFixture made;
  if (!MakeRefusalFixture(&made)) {
    std::fprintf(stderr, "make_image_fuzz_seeds: the 360K diskette cannot be made\n");
    return 1;
  }
  for (const ImageRefusal& refusal : ImageRefusals()) {
    RefusalFixture damaged = made;
    refusal.damage(damaged);
    SaveBoth(folder, std::string("refusal-") + refusal.name, Difference(made.image, damaged.image));
  }
  return 0;
}
