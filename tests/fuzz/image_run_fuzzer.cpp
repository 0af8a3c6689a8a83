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
//              and the number of the image's read or write (through the
//              operating system) that fails; its request seed is unused.
// Checked on every input:
// - nothing crashes, reads or writes out of bounds, or loops;
// - every byte written lies in the first size bytes of the chain of a
//   target that must open (judged on the image's bytes, tests/fuzz/
//   fat12_model.h), or in its entry's attribute, time and date; every other
//   byte of the image is unchanged after the run, and the image's length;
// - an entry that changed holds the archive bit added and the host's time,
//   and a target whose own bytes were written has its entry so marked;
// - a run that prints the success message wrote all five targets (an empty
//   one, or one whose clusters hold its patched bytes already, is written
//   back with no request of its own), or the four when DUMEL.EXE cannot
//   open; the clean diskette with three keys is patched;
// - an image that cannot be mounted is refused at start, with nothing
//   printed; no file of the image is still open after the run.

#include <stdlib.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "driver/texts.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/fat12_image.h"
#include "platform/host/host_program.h"
#include "platform/host/run_record.h"
#include "platform/work_buffer.h"
#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/fat12_reader.h"
#include "tests/fuzz/fat12_model.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tests/fuzz/image_fuzz_input.h"
#include "tests/memory_host_os.h"

namespace fs = std::filesystem;

namespace {

const char kImagePath[] = "diskette.img";
const char* const kArguments[] = {"qvpatch", kImagePath};

constexpr uint8_t kTargetCount = 5;
const char* const kTargets[kTargetCount] = {"QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE",
                                            "QVMEX.OVL"};
constexpr uint8_t kOptionalTarget = 3;
constexpr uint8_t kEveryTarget = (1 << kTargetCount) - 1;
constexpr uint8_t kRequiredTargets = kEveryTarget & ~(1 << kOptionalTarget);

constexpr uint32_t kMostLengthened = 0xFFFF;

// The diskette as the tools made it, then room for lengthening.
Bytes gMade;
uint32_t gMadeLength;
uint32_t gAreaStart[kFuzzAreaCount];
uint32_t gAreaLength[kFuzzAreaCount];

Bytes gBefore;   // the image as the input made it
Bytes gWorking;  // the image as the run leaves it
uint32_t gLength;

// What the run may write, byte by byte: bit t the first size bytes of
// target t's chain, kEntryBit an entry's attribute, time and date.
constexpr uint8_t kEntryBit = 0x80;
Bytes gMay;
ModelFile gModels[kTargetCount];
bool gMounts;
uint8_t gWritten;       // bit t: a byte of target t was written
uint8_t gWrittenAlone;  // ... a byte that is target t's alone

// The run's end.
std::jmp_buf gRunEnd;
int gEndStatus;
bool gTrace = false;  // IMAGE_RUN_FUZZER_TRACE=1: what each input came to

void LoadBase(const fs::path& image) {
  gMade = ReadFile(image);
  gMadeLength = static_cast<uint32_t>(gMade.size());
  LocateFuzzAreas(gMade.data(), gMadeLength, gAreaStart, gAreaLength);
  gMade.resize(gMadeLength + kMostLengthened, 0);
  gBefore = gMade;
  gWorking = gMade;
  gMay.assign(gMade.size(), 0);
}

ImageResult ReadBefore(void*, uint64_t offset, uint8_t* bytes, uint32_t count) {
  if (offset > gLength || count > gLength - offset) {
    return {kImageFailed, "a read past the image's end"};
  }
  std::memcpy(bytes, gBefore.data() + offset, count);
  return {kImageDone, ""};
}

ImageResult WriteNothing(void*, uint64_t, const uint8_t*, uint32_t) {
  Violation("judging the image wrote it");
}

// Which bytes the run may write, judged on the image before the run; the
// geometry is the layer's mount, which the image fuzzer checks.
void JudgeImage() {
  std::memset(gMay.data(), 0, gMay.size());
  ImageAccess access = {nullptr, &ReadBefore, &WriteNothing, nullptr, gLength};
  Fat12Volume volume;
  gMounts = Fat12Mount(access, &volume).what == kImageDone;
  if (!gMounts) {
    return;
  }
  uint32_t clusterBytes = volume.sectorsPerCluster * 512u;
  for (uint8_t target = 0; target < kTargetCount; ++target) {
    ModelFile& model = gModels[target];
    ModelOpen(gBefore.data(), volume, kTargets[target], &model);
    if (!model.opens) {
      continue;
    }
    for (uint32_t i = 0; i < model.clusterCount; ++i) {
      uint32_t start = volume.dataOffset + (model.clusters[i] - 2u) * clusterBytes;
      uint32_t left = model.size - i * clusterBytes;
      uint32_t count = left < clusterBytes ? left : clusterBytes;
      for (uint32_t at = start; at < start + count; ++at) {
        gMay[at] |= static_cast<uint8_t>(1 << target);
      }
    }
    const uint32_t entryBytes[] = {kEntryAttribute, kEntryTime, kEntryTime + 1, kEntryDate,
                                   kEntryDate + 1};
    for (uint32_t at : entryBytes) {
      gMay[model.entryOffset + at] |= kEntryBit;
    }
  }
}

void WatchWrite(uint64_t offset, uint32_t count) {
  Require(offset <= gLength && count <= gLength - offset, "a write past the image's end");
  for (uint64_t at = offset; at < offset + count; ++at) {
    uint8_t may = gMay[at];
    Require(may != 0, "a write outside the targets' bytes and entries");
    uint8_t targets = may & kEveryTarget;
    gWritten |= targets;
    if ((targets & (targets - 1)) == 0) {
      gWrittenAlone |= targets;
    }
  }
}

// Whether the target's entry holds the archive bit added and the host's
// time and date, as the close of a written file leaves it.
bool EntryMarked(const ModelFile& model) {
  const uint8_t* entry = gWorking.data() + model.entryOffset;
  const uint8_t* before = gBefore.data() + model.entryOffset;
  return entry[kEntryAttribute] == (before[kEntryAttribute] | kAttributeArchive) &&
         Get16(entry + kEntryTime) == kMemoryHostTime.time &&
         Get16(entry + kEntryDate) == kMemoryHostTime.date;
}

// After the run: every byte the run may not write is as it was, and each
// entry either is as it was or is marked written.
void CheckImageAfter(uint32_t lengthAfter, bool requestFailed) {
  Require(lengthAfter == gLength, "the image's length changed");
  for (uint32_t at = 0; at < gLength; ++at) {
    if (gMay[at] == 0 && gWorking[at] != gBefore[at]) {
      Violation("a byte outside the targets changed");
    }
  }
  if (!gMounts) {
    return;
  }
  for (uint8_t target = 0; target < kTargetCount; ++target) {
    const ModelFile& model = gModels[target];
    if (!model.opens) {
      continue;
    }
    const uint8_t* entry = gWorking.data() + model.entryOffset;
    const uint8_t* before = gBefore.data() + model.entryOffset;
    bool changed = std::memcmp(entry, before, kEntryBytes) != 0;
    bool marked = EntryMarked(model);
    Require(!changed || marked, "an entry changed other than as marked written");
    if (!requestFailed && (gWrittenAlone >> target & 1) != 0) {
      Require(marked, "a written target's entry is not marked written");
    }
  }
}

}  // namespace

// The host's diagnostics, kept off standard error: defined here, the
// library's own is not linked.
void Diagnose(const char* subject, const char* reason) {
  if (gTrace) {
    std::fprintf(stderr, "qvpatch: %s: %s\n", subject, reason);
  }
}

// The end of the process: back to the input's run.
[[noreturn]] void EndRun(int status) {
  gEndStatus = status;
  std::longjmp(gRunEnd, 1);
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ScratchFolder scratch;
  fs::path image = scratch.path() / "diskette.img";
  Require(MakeStandardDiskette(image, "360K"), "the 360K diskette cannot be made");
  LoadBase(image);
  gTrace = getenv("IMAGE_RUN_FUZZER_TRACE") != nullptr;
  OnMemoryProcessEnd(&EndRun);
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
  std::memcpy(gBefore.data(), gWorking.data(), gWorking.size());
  JudgeImage();

  MemoryImage memory = {kImagePath, gWorking.data(), gLength,
                        static_cast<uint32_t>(gWorking.size())};
  SetMemoryImage(&memory);
  FailMemoryRequest(header.failingRequest);
  WatchMemoryWrites(&WatchWrite);
  gWritten = 0;
  gWrittenAlone = 0;
  SetMemoryConsole(static_cast<uint32_t>(keys));
  gEndStatus = -1;
  gFileSlot = FileSlot{0, 0};
  std::memset(WorkBufferBytes(), 0, kWorkBufferSize);
  std::memset(gDirectoryBuffer, 0, sizeof gDirectoryBuffer);
  int refused = -1;
  if (setjmp(gRunEnd) == 0) {
    refused = RunHostProgram(2, kArguments);
  }
  bool requestFailed = MemoryRequestFailed();
  const std::string& output = MemoryConsoleOutput();
  Require(OpenMemoryFiles() == 0, "a file of the image is still open after the run");
  if (gTrace) {
    std::fprintf(stderr, "keys %d, %s, targets written %02X, output:\n%s\n", keys,
                 refused >= 0 ? "refused at start" : "ran", gWritten, output.c_str());
    for (uint8_t target = 0; gMounts && target < kTargetCount; ++target) {
      const ModelFile& model = gModels[target];
      std::fprintf(stderr, "%s: entry at %u, %s, %u bytes in %u clusters\n", kTargets[target],
                   model.entryOffset, model.opens ? "opens" : "does not open", model.size,
                   model.clusterCount);
    }
  }

  CheckImageAfter(memory.length, requestFailed);
  std::string success(kSuccessMessage, std::strlen(kSuccessMessage) - 1);
  bool patched = EndsWith(output, success);
  Require(patched == (refused < 0 && RunPatched()), "the run's record tells another outcome");
  Require(refused >= 0 || gEndStatus == (patched ? kExitPatched : kExitStopped),
          "the run ended with a status that is not its outcome's");
  if (!gMounts) {
    Require(refused == kExitRefused && output.empty(),
            "an image that cannot be mounted was not refused at start");
  } else if (!requestFailed) {
    Require(refused < 0, "a mounted image was refused at start");
  }
  if (patched) {
    // An empty file is written back with no request at all, and one whose
    // clusters held the patched bytes already with none of its own: its
    // marked entry tells that it was written back.
    uint8_t written = gWritten;
    for (uint8_t target = 0; target < kTargetCount; ++target) {
      const ModelFile& model = gModels[target];
      written |= model.opens && (model.size == 0 || EntryMarked(model)) ? 1 << target : 0;
    }
    Require((written & kRequiredTargets) == kRequiredTargets,
            "success without every target written");
    Require(
        requestFailed || !gModels[kOptionalTarget].opens || (written >> kOptionalTarget & 1) != 0,
        "success with DUMEL.EXE there but not written");
  }
  bool clean = imageSize <= kImageFuzzHeaderBytes && header.length == FuzzLength::kAsMade &&
               !header.blockWiped && header.failingRequest == 0;
  if (clean && keys >= 3) {
    Require(patched, "the clean diskette was not patched");
  }
  return 0;
}
