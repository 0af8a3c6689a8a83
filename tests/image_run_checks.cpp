#include "tests/image_run_checks.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "driver/texts.h"
#include "fileio/file_slot.h"
#include "fileio/overlay_directory.h"
#include "platform/flat_work_buffer.h"
#include "platform/host/diagnostics.h"
#include "platform/host/exit_status.h"
#include "platform/host/fat12/fat12_image.h"
#include "platform/host/program/host_program.h"
#include "platform/host/run/run_record.h"
#include "platform/work_buffer.h"
#include "tests/console_texts.h"
#include "tests/diskette_images.h"
#include "tests/expected_bytes.h"
#include "tests/fat12_reader.h"
#include "tests/fuzz/cross_link_model.h"
#include "tests/fuzz/fat12_model.h"
#include "tests/fuzz/fuzz_checks.h"
#include "tools/files_and_shell.h"

namespace fs = std::filesystem;

namespace {

const char kImagePath[] = "diskette.img";
const char* const kArguments[] = {"qvpatch", kImagePath};
const char* const kUndoFileArguments[] = {"qvpatch", "--undo-file=run.undo", kImagePath};
const char* const kUndoArguments[] = {"qvpatch", "--undo=run.undo"};

// The undo file in memory: room for any run's.
bool gKeepUndo = false;
Bytes gUndoBytes(1 << 16);
Bytes gUndoLeft;
bool gUndoThere = false;

// The targets are the standard set's files, in its order; DUMEL.EXE may be
// skipped.
constexpr uint8_t kTargetCount = 5;
constexpr uint8_t kOptionalTarget = 3;
constexpr uint8_t kEveryTarget = (1 << kTargetCount) - 1;
constexpr uint8_t kRequiredTargets = kEveryTarget & ~(1 << kOptionalTarget);

// The files the standard diskette was made of.
std::vector<DisketteFile> gMadeFiles;

Bytes gBefore;  // the image as the run found it
const Bytes* gAfter;
uint32_t gLength;

// What the run may write, byte by byte: bit t the first size bytes of
// target t's chain, kEntryBit an entry's attribute, time and date.
constexpr uint8_t kEntryBit = 0x80;
Bytes gMay;
Fat12Volume gVolume;
std::vector<bool> gShared;  // clusters that the chains of two entries reach
ModelFile gModels[kTargetCount];
bool gMounts;
bool gAsMade[kTargetCount];  // target t's bytes before the run are as made
uint8_t gWritten;            // bit t: a byte of target t was written
uint8_t gWrittenAlone;       // ... a byte that is target t's alone
ImageRunOutcome* gOutcome;

std::jmp_buf gRunEnd;
bool gTrace = false;
std::string gLastReason;  // of the last diagnostic

// Whether a refusal at start says the image is a container that a diskette
// comes in. Its signatures are looked for only in an image that does not
// mount: one that mounts may carry them where the input put them.
bool SaysContainer(const std::string& reason) {
  return EndsWith(reason, ": unpack it first") ||
         EndsWith(reason, " convert it to a raw sector image first") ||
         reason == "a partitioned disk, not a diskette" ||
         reason == "an ISO 9660 (CD) image, not a diskette";
}

void Check(bool holds, const std::string& what) {
  if (!holds) {
    gOutcome->violations.push_back(what);
  }
}

ImageResult ReadBefore(void*, uint64_t offset, uint8_t* bytes, uint32_t count) {
  if (offset > gLength || count > gLength - offset) {
    return {kImageFailed, "a read past the image's end"};
  }
  std::memcpy(bytes, gBefore.data() + offset, count);
  return {kImageDone, ""};
}

// Where byte at of a target's file lies in the image.
uint32_t ImageOffset(const ModelFile& model, uint32_t at) {
  uint32_t clusterBytes = gVolume.sectorsPerCluster * 512u;
  return gVolume.dataOffset + (model.clusters[at / clusterBytes] - 2u) * clusterBytes +
         at % clusterBytes;
}

bool HoldsAsMade(const ModelFile& model, const DisketteFile& made) {
  if (model.size != made.bytes.size()) {
    return false;
  }
  for (uint32_t at = 0; at < model.size; ++at) {
    uint32_t offset = ImageOffset(model, at);
    if (offset >= gLength || gBefore[offset] != made.bytes[at]) {
      return false;
    }
  }
  return true;
}

// Which bytes the run may write, judged on the image before the run; the
// geometry is the layer's mount, which the image fuzzer checks.
void JudgeImage() {
  std::memset(gMay.data(), 0, gMay.size());
  ImageAccess access = {nullptr, &ReadBefore, gLength};
  gMounts = Fat12Mount(access, &gVolume).what == kImageDone;
  if (gMounts) {
    ModelSharedClusters(gBefore.data(), gVolume, &gShared);
  }
  for (uint8_t target = 0; gMounts && target < kTargetCount; ++target) {
    ModelFile& model = gModels[target];
    ModelOpen(gBefore.data(), gVolume, gMadeFiles[target].name.c_str(), &model);
    // A chain that another entry's shares does not open.
    model.opens = model.opens && (model.size == 0 || !ModelCrossLinked(gBefore.data(), gVolume,
                                                                       model.entryOffset, gShared));
    gAsMade[target] = model.opens && HoldsAsMade(model, gMadeFiles[target]);
    if (!model.opens) {
      continue;
    }
    for (uint32_t at = 0; at < model.size; ++at) {
      gMay[ImageOffset(model, at)] |= static_cast<uint8_t>(1 << target);
    }
    const uint32_t entryBytes[] = {kEntryAttribute, kEntryTime, kEntryTime + 1, kEntryDate,
                                   kEntryDate + 1};
    for (uint32_t at : entryBytes) {
      gMay[model.entryOffset + at] |= kEntryBit;
    }
  }
}

void WatchWrite(uint64_t offset, uint32_t count) {
  if (offset > gLength || count > gLength - offset) {
    Check(false, "a write past the image's end");
    return;
  }
  uint32_t clusterBytes = gVolume.sectorsPerCluster * 512u;
  for (uint64_t at = offset; at < offset + count; ++at) {
    if (gMounts && at >= gVolume.dataOffset && at < gVolume.volumeBytes) {
      uint64_t cluster = 2 + (at - gVolume.dataOffset) / clusterBytes;
      if (cluster < gShared.size() && gShared[cluster]) {
        Check(false,
              "a write into a cluster that another entry's chain owns at " + std::to_string(at));
        return;
      }
    }
    uint8_t may = gMay[at];
    if (may == 0) {
      Check(false, "a write outside the targets' bytes and entries at " + std::to_string(at));
      return;
    }
    uint8_t targets = may & kEveryTarget;
    gWritten |= targets;
    if ((targets & (targets - 1)) == 0) {
      gWrittenAlone |= targets;
    }
  }
}

// Whether a target as made holds only its old bytes and its sites' new ones,
// each site wholly old or wholly new; allNew tells whether all are new.
bool OldOrNew(uint8_t target, bool* allNew) {
  const ModelFile& model = gModels[target];
  const DisketteFile& made = gMadeFiles[target];
  Bytes patched = Patched(made);
  for (uint32_t at = 0; at < model.size; ++at) {
    uint8_t now = (*gAfter)[ImageOffset(model, at)];
    if (now != made.bytes[at] && now != patched[at]) {
      return false;
    }
  }
  *allNew = true;
  for (const PatchSite& site : made.sites) {
    bool siteOld = true;
    bool siteNew = true;
    for (uint32_t at = site.at; at < site.end && at < site.at + kTestReplacement.size(); ++at) {
      uint8_t now = (*gAfter)[ImageOffset(model, at)];
      siteOld = siteOld && now == made.bytes[at];
      siteNew = siteNew && now == patched[at];
    }
    if (!siteOld && !siteNew) {
      return false;
    }
    *allNew = *allNew && siteNew;
  }
  return true;
}

// Whether the target's entry holds the archive bit added and the host's
// time and date, as the close of a written file leaves it.
// Whether a target of the in-place patch, as the image held it before the
// run, is one a run leaves as it was, writing nothing of it: no signature
// in it, or the replacement already before its first one.
bool LeftAsItWasInPlace(const ModelFile& model) {
  if (!model.opens) {
    return false;
  }
  Bytes bytes;
  for (uint32_t at = 0; at < model.size; ++at) {
    uint32_t offset = ImageOffset(model, at);
    if (offset >= gLength) {
      return false;
    }
    bytes.push_back(gBefore[offset]);
  }
  auto first = [&bytes](const Bytes& pattern) {
    auto found = std::search(bytes.begin(), bytes.end(), pattern.begin(), pattern.end());
    return static_cast<size_t>(found - bytes.begin());
  };
  size_t signature = first(kTestInPlaceSignature);
  return signature == bytes.size() || first(kTestReplacement) < signature;
}

bool EntryMarked(const ModelFile& model) {
  const uint8_t* entry = gAfter->data() + model.entryOffset;
  const uint8_t* before = gBefore.data() + model.entryOffset;
  return entry[kEntryAttribute] == (before[kEntryAttribute] | kAttributeArchive) &&
         Get16(entry + kEntryTime) == kMemoryHostTime.time &&
         Get16(entry + kEntryDate) == kMemoryHostTime.date;
}

// After the run: every byte the run may not write is as it was, each entry
// either is as it was or is marked written, and each site is old or new.
void CheckImageAfter(uint32_t lengthAfter, bool requestFailed, bool patched) {
  const Bytes& after = *gAfter;
  Check(lengthAfter == gLength, "the image's length changed");
  for (uint32_t at = 0; at < gLength; ++at) {
    if (gMay[at] == 0 && after[at] != gBefore[at]) {
      Check(false, "a byte outside the targets changed at " + std::to_string(at));
      break;
    }
  }
  for (uint8_t target = 0; gMounts && target < kTargetCount; ++target) {
    const ModelFile& model = gModels[target];
    if (!model.opens) {
      continue;
    }
    const std::string& name = gMadeFiles[target].name;
    const uint8_t* entry = after.data() + model.entryOffset;
    const uint8_t* before = gBefore.data() + model.entryOffset;
    bool changed = std::memcmp(entry, before, kEntryBytes) != 0;
    bool marked = EntryMarked(model);
    Check(!changed || marked, name + "'s entry changed other than as marked written");
    if (!requestFailed && (gWrittenAlone >> target & 1) != 0) {
      Check(marked, name + " was written but its entry is not marked written");
    }
    if (!gAsMade[target]) {
      continue;
    }
    bool allNew = false;
    if (!OldOrNew(target, &allNew)) {
      Check(false, name +
                       " holds a byte that is neither old nor its site's new one, or a site "
                       "part new");
      continue;
    }
    bool mayBeSkipped = target == kOptionalTarget && requestFailed;
    Check(!patched || allNew || mayBeSkipped, "success with a patch site of " + name + " old");
  }
}

void CheckOutcome(const ImageRunOutcome& outcome) {
  bool patched = outcome.patched;
  Check(patched == (outcome.refused < 0 && RunPatched()), "the run's record tells another outcome");
  Check(outcome.refused >= 0 || outcome.status == (patched ? kExitPatched : kExitStopped),
        "the run ended with a status that is not its outcome's");
  if (!gMounts) {
    Check(outcome.refused == kExitRefused && outcome.output.empty(),
          "an image that cannot be mounted was not refused at start");
  } else if (!outcome.requestFailed) {
    // The only image given is the only diskette: one that lacks a target in
    // its root cannot be changed by a key.
    bool lacksTarget = false;
    for (uint8_t target = 0; target < kTargetCount; ++target) {
      lacksTarget = lacksTarget ||
                    ((kRequiredTargets >> target & 1) != 0 && gModels[target].entryOffset == 0);
    }
    if (lacksTarget) {
      Check(outcome.refused == kExitRefused && outcome.output.empty(),
            "an image without a target in its root was not refused at start");
    } else {
      Check(outcome.refused < 0, SaysContainer(gLastReason)
                                     ? "a mounted image was refused at start as a container"
                                     : "a mounted image was refused at start");
    }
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
    // VORGA.EXE, of the in-place patch, may hold nothing a run changes.
    constexpr uint8_t kInPlaceTarget = 2;
    written |= LeftAsItWasInPlace(gModels[kInPlaceTarget]) ? 1 << kInPlaceTarget : 0;
    Check((written & kRequiredTargets) == kRequiredTargets, "success without every target written");
    Check(outcome.requestFailed || !gModels[kOptionalTarget].opens ||
              (written >> kOptionalTarget & 1) != 0 || LeftAsItWasInPlace(gModels[kOptionalTarget]),
          "success with DUMEL.EXE there but not written");
  }
}

void Trace(const ImageRunOutcome& outcome) {
  std::fprintf(stderr, "%s, status %d, targets written %02X, output:\n%s\n",
               outcome.refused >= 0 ? "refused at start" : "ran", outcome.status, gWritten,
               outcome.output.c_str());
  for (uint8_t target = 0; gMounts && target < kTargetCount; ++target) {
    const ModelFile& model = gModels[target];
    std::fprintf(stderr, "%s: entry at %u, %s, %u bytes in %u clusters\n",
                 gMadeFiles[target].name.c_str(), model.entryOffset,
                 model.opens ? "opens" : "does not open", model.size, model.clusterCount);
  }
}

// The end of the process: back to the run's caller.
[[noreturn]] void EndRun(int status) {
  gOutcome->status = status;
  std::longjmp(gRunEnd, 1);
}

}  // namespace

// The host's diagnostics, kept off standard error unless traced: defined
// here, the library's own is not linked.
void Diagnose(const char* subject, const char* reason) {
  gLastReason = reason;
  if (gTrace) {
    std::fprintf(stderr, "qvpatch: %s: %s\n", subject, reason);
  }
}

const Bytes& StandardImageRunDiskette() {
  static Bytes made;
  if (made.empty()) {
    ScratchFolder scratch;
    fs::path image = scratch.path() / "diskette.img";
    Require(MakeStandardDiskette(image, "360K"), "the 360K diskette cannot be made");
    made = ReadFile(image);
  }
  return made;
}

const char* LastDiagnostic() { return gLastReason.c_str(); }

void RecordConsoleOutput(const char*, uint32_t) {}

bool ConsoleLineOpen() { return false; }

void TraceImageRuns(bool trace) { gTrace = trace; }

// A run over the image about to start: what it holds judged, before the run
// touches it, for the checks of the outcome it will give.
static void StartJudgedRun(ImageRunOutcome* outcome, Bytes* image, uint32_t length) {
  if (gMadeFiles.empty()) {
    gMadeFiles = MakeStandardSet(kStandardDisketteSeed);
    Require(gMadeFiles.size() == kTargetCount && gMadeFiles[kOptionalTarget].name == "DUMEL.EXE",
            "the standard set is not the five targets in order");
  }
  gOutcome = outcome;
  gLastReason.clear();
  gBefore = *image;
  gAfter = image;
  gLength = length;
  gMay.resize(image->size());
  JudgeImage();
}

ImageRunOutcome RunOverImage(Bytes* image, uint32_t length, uint32_t keys, MemoryFault fault,
                             const char* consoleLostAt) {
  ImageRunOutcome outcome;
  StartJudgedRun(&outcome, image, length);

  MemoryImage memory = {kImagePath, image->data(), length, static_cast<uint32_t>(image->size())};
  SetMemoryImage(&memory);
  MemoryImage undo = {"run.undo", gUndoBytes.data(), 0, static_cast<uint32_t>(gUndoBytes.size())};
  if (gKeepUndo) {
    SetMemoryUndoFile(&undo, false);
  }
  SetMemoryFault(fault);
  WatchMemoryWrites(&WatchWrite);
  OnMemoryProcessEnd(&EndRun);
  SetMemoryConsole(keys);
  LoseMemoryConsoleAt(consoleLostAt);
  gWritten = 0;
  gWrittenAlone = 0;
  gFileSlot = FileSlot{0, 0};
  std::memset(WorkBufferBytes(), 0, kWorkBufferSize);
  std::memset(gDirectoryBuffer, 0, sizeof gDirectoryBuffer);
  if (setjmp(gRunEnd) == 0) {
    outcome.refused =
        gKeepUndo ? RunHostProgram(3, kUndoFileArguments) : RunHostProgram(2, kArguments);
  }
  gUndoThere = gKeepUndo && MemoryUndoFileExists();
  gUndoLeft.assign(gUndoBytes.begin(), gUndoBytes.begin() + (gUndoThere ? undo.length : 0));
  outcome.requestFailed = MemoryRequestFailed();
  outcome.output = MemoryConsoleOutput();
  std::string success(kSuccessMessage, std::strlen(kSuccessMessage) - 1);
  outcome.patched = EndsWith(outcome.output, success);
  if (gTrace) {
    Trace(outcome);
  }
  Check(OpenMemoryFiles() == 0, "a file of the image is still open after the run");
  CheckImageAfter(memory.length, outcome.requestFailed, outcome.patched);
  CheckOutcome(outcome);
  gOutcome = nullptr;
  return outcome;
}

void KeepUndoFile(bool keep) { gKeepUndo = keep; }

bool UndoFileLeft() { return gUndoThere; }

const Bytes& UndoFileOfLastRun() { return gUndoLeft; }

ImageRunOutcome UndoOverImage(Bytes* image, uint32_t length, const Bytes& undo, MemoryFault fault) {
  ImageRunOutcome outcome;
  StartJudgedRun(&outcome, image, length);
  MemoryImage memory = {kImagePath, image->data(), length, static_cast<uint32_t>(image->size())};
  SetMemoryImage(&memory);
  Bytes undoBytes = undo;
  MemoryImage undoFile = {"run.undo", undoBytes.data(), static_cast<uint32_t>(undoBytes.size()),
                          static_cast<uint32_t>(undoBytes.size())};
  SetMemoryUndoFile(&undoFile, true);
  SetMemoryFault(fault);
  WatchMemoryWrites(&WatchWrite);
  OnMemoryProcessEnd(&EndRun);
  SetMemoryConsole(0);
  if (setjmp(gRunEnd) == 0) {
    outcome.status = RunHostProgram(2, kUndoArguments);
  }
  outcome.requestFailed = MemoryRequestFailed();
  outcome.output = MemoryConsoleOutput();
  if (gTrace) {
    Trace(outcome);
  }
  Check(OpenMemoryFiles() == 0, "a file is still open after the undo");
  Check(memory.length == length, "the image's length changed");
  Check(undoFile.length == undoBytes.size(), "the undo wrote its undo file");
  gOutcome = nullptr;
  return outcome;
}
