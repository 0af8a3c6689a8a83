// libFuzzer target: the whole patch run of the host program, from its
// command line ("qvpatch diskette.img") to the run's end, through the
// host's file services and the FAT12 layer, over the standard 360K
// diskette (all five targets, their chains jumping) held in memory. The
// image is reached only through the operating system's read-at and write-at
// (tests/memory_host_os.h); the host's own console runs over the memory
// console there, a buffer. An input is
//   byte 0     bits 0-2: the keys struck, less one (1 to 8)
//   then       an input of the image fuzzer (image_fuzz_input.h), on the
//              360K diskette always: its overwrites, the image's length,
//              and the fault: the number of the image's request (through
//              the operating system) that fails, plus 16 times the request
//              seed's bits 0-2, or with the seed's high byte not 0 the
//              read or write so numbered moves at most that many bytes.
// Checked on every input: nothing crashes, reads or writes out of bounds,
// or loops; every rule of tests/image_run_checks.h holds; the clean
// diskette with three keys and no request failed is patched.

#include <stdlib.h>

#include <cstring>

#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/image_fuzz_input.h"
#include "tests/image_run_checks.h"
#include "tests/memory_host_os.h"

namespace {

constexpr uint32_t kMostLengthened = 0xFFFF;

// The diskette as the tools made it, then room for lengthening.
Bytes gMade;
uint32_t gMadeLength;
uint32_t gAreaStart[kFuzzAreaCount];
uint32_t gAreaLength[kFuzzAreaCount];

Bytes gWorking;  // the image as the input makes it, then as the run leaves it
uint32_t gLength;

void LoadBase(const Bytes& made) {
  gMade = made;
  gMadeLength = static_cast<uint32_t>(gMade.size());
  LocateFuzzAreas(gMade.data(), gMadeLength, gAreaStart, gAreaLength);
  gMade.resize(gMadeLength + kMostLengthened, 0);
  gWorking = gMade;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  LoadBase(StandardImageRunDiskette());
  TraceImageRuns(getenv("IMAGE_RUN_FUZZER_TRACE") != nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int keys = size > 0 ? data[0] % 8 + 1 : 3;
  const uint8_t* imageInput = size > 0 ? data + 1 : data;
  size_t imageSize = size > 0 ? size - 1 : 0;
  ImageFuzzHeader header = DecodeImageFuzzHeader(imageInput, imageSize);
  gLength = FuzzedImageLength(header, gMadeLength);
  std::memcpy(gWorking.data(), gMade.data(), gMade.size());
  if (header.blockWiped) {
    std::memset(gWorking.data() + 11, 0, 51);
  }
  ApplyFuzzOverwrites(imageInput, imageSize, gAreaStart, gAreaLength, gLength, gWorking.data());
  MemoryFault fault = {0, 0};
  if (header.failingRequest != 0) {
    fault = {header.failingRequest + 16u * (header.requestSeed & 7u),
             static_cast<uint32_t>(header.requestSeed >> 8)};
  }

  ImageRunOutcome outcome = RunOverImage(&gWorking, gLength, static_cast<uint32_t>(keys), fault);
  if (!outcome.violations.empty()) {
    Violation(outcome.violations.front().c_str());
  }
  bool clean = imageSize <= kImageFuzzHeaderBytes && header.length == FuzzLength::kAsMade &&
               !header.blockWiped && !outcome.requestFailed;
  if (clean && keys >= 3) {
    Require(outcome.patched, "the clean diskette was not patched");
  }
  return 0;
}
