// The searches and the replacement, on data placed straight into the WorkBuffer.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "driver/member_names.h"
#include "driver/patch_steps.h"
#include "fileio/file_slot.h"
#include "patch/byte_patterns.h"
#include "patch/signature_search.h"
#include "platform/flat_work_buffer.h"
#include "platform/work_buffer.h"
#include "tests/overlay_model.h"
#include "tests/shared_scenarios.h"
#include "tools/target_set.h"

namespace {

// Loads data as a whole file would be: into the buffer and the slot's length.
// What lies past it holds signatures, as leftovers of an earlier load might,
// and then the bytes of past, right after the data.
void Load(const Bytes& data, const Bytes& past = {}) {
  uint8_t* buffer = WorkBufferBytes();
  for (uint32_t at = 0; at < kWorkBufferSize; at += 6) {
    std::memcpy(buffer + at, kTestInPlaceSignature.data(), 6);
  }
  std::copy(data.begin(), data.end(), buffer);
  std::copy(past.begin(), past.end(), buffer + data.size());
  gFileSlot.length = static_cast<uint16_t>(data.size());
}

Bytes BufferStart(size_t count) { return Bytes(WorkBufferBytes(), WorkBufferBytes() + count); }

Bytes Zeros(size_t count) { return Bytes(count, 0); }

Bytes With(Bytes data, uint32_t at, const Bytes& pattern) {
  Place(data, at, pattern);
  return data;
}

struct InPlaceCase {
  const char* what;
  Bytes data;
  bool found;
  uint16_t position;
  Bytes past = {};  // in the WorkBuffer just past the data
};

TEST(FindInPlacePatch, FindsTheLowestWholeSignatureInsideTheLoadedData) {
  const Bytes head3(kTestInPlaceSignature.begin(), kTestInPlaceSignature.begin() + 3);
  const Bytes tail3(kTestInPlaceSignature.begin() + 3, kTestInPlaceSignature.end());
  const Bytes head5(kTestInPlaceSignature.begin(), kTestInPlaceSignature.begin() + 5);
  const InPlaceCase cases[] = {
      {"empty data", {}, false, 0},
      {"five bytes", Zeros(5), false, 0},
      {"the signature alone", kTestInPlaceSignature, true, 0},
      {"at n - 6, the last place", With(Zeros(30), 24, kTestInPlaceSignature), true, 24},
      // What lies past the data would complete the signature.
      {"only its first three bytes inside the data", With(Zeros(20), 17, head3), false, 0, tail3},
      {"its first five bytes end the data",
       With(Zeros(20), 15, head5),
       false,
       0,
       {kTestInPlaceSignature[5]}},
      {"twice: the lower wins",
       With(With(Zeros(60), 40, kTestInPlaceSignature), 11, kTestInPlaceSignature), true, 11},
      {"five of six bytes equal", With(Zeros(12), 3, {0x82, 0x80, 0x87, 0x84, 0x86, 0x86}), false,
       0},
      {"all but the second byte equal", With(Zeros(12), 3, {0x82, 0x81, 0x87, 0x84, 0x86, 0x85}),
       false, 0},
      {"a false start one byte before it",
       With(With(Zeros(20), 5, kTestInPlaceSignature), 4, {0x82}), true, 5},
  };
  for (const InPlaceCase& c : cases) {
    Load(c.data, c.past);
    uint16_t position = 0xFFFF;
    bool found =
        FindInPlacePatch(static_cast<uint16_t>(c.data.size()), &position) == kInPlaceSignatureFound;
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(position, c.position) << c.what;
    }
  }
}

TEST(FindAnchor, SearchesFromTheStartOffsetWithinTheSlotLength) {
  Bytes two = With(With(Zeros(0x9100), 0x100, kTestAnchorSignature), 0x9050, kTestAnchorSignature);
  uint16_t position = 0;
  Load(two);
  ASSERT_TRUE(FindAnchor(0, gFileSlot.length, &position));
  EXPECT_EQ(position, 0x100);
  ASSERT_TRUE(FindAnchor(0x9000, gFileSlot.length, &position))
      << "an anchor below the start is passed over";
  EXPECT_EQ(position, 0x9050);

  Load(With(Zeros(0x9005), 0x8FFF, kTestAnchorSignature));
  EXPECT_FALSE(FindAnchor(0x9000, gFileSlot.length, &position))
      << "data too short to hold it past the start";

  Load(With(Zeros(100), 10, kTestAnchorSignature));
  EXPECT_FALSE(FindAnchor(0x9000, gFileSlot.length, &position)) << "a file shorter than the start";

  Load(With(Zeros(40), 34, kTestAnchorSignature));
  ASSERT_TRUE(FindAnchor(0, gFileSlot.length, &position)) << "at n - 6";
  EXPECT_EQ(position, 34);
}

TEST(ApplyReplacement, StoresNineBytesFromThePosition) {
  Load(Zeros(100));
  ApplyReplacement(10);
  EXPECT_EQ(BufferStart(100), With(Zeros(100), 10, kTestReplacement));
}

TEST(ApplyReplacement, NeverStoresPastTheWorkBuffer) {
  Load(Zeros(kWorkBufferSize));
  ApplyReplacement(kWorkBufferSize - 5);
  Bytes tail(WorkBufferBytes() + kWorkBufferSize - 6, WorkBufferBytes() + kWorkBufferSize);
  EXPECT_EQ(tail, (Bytes{0, 0x86, 0x84, 0x8B, 0x88, 0x8A}));
}

TEST(Patching, TwiceAtTheAnchorGivesTheSameBytesAsOnce) {
  Load(With(RandomBytes(500, 3), 200, kTestAnchorSignature));
  uint16_t anchor;
  ASSERT_TRUE(FindAnchor(0, gFileSlot.length, &anchor));
  ApplyReplacement(static_cast<uint16_t>(anchor - 10));
  Bytes once = BufferStart(500);
  ASSERT_TRUE(FindAnchor(0, gFileSlot.length, &anchor));
  EXPECT_EQ(anchor, 200);
  ApplyReplacement(static_cast<uint16_t>(anchor - 10));
  EXPECT_EQ(BufferStart(500), once);
}

// The replacement's whole nine bytes before the first signature mark a file
// an earlier run patched; anything less leaves the signature to patch.
TEST(FindInPlacePatch, TellsAnAlreadyPatchedFileFromOneToPatch) {
  const Bytes head8(kTestReplacement.begin(), kTestReplacement.begin() + 8);
  const struct {
    const char* what;
    Bytes data;
    InPlaceFinding finding;
    uint16_t position;
  } cases[] = {
      {"no signature", Zeros(60), kNoInPlaceSignature, 0},
      {"replacement bytes but no signature", With(Zeros(60), 5, kTestReplacement),
       kAlreadyPatchedInPlace, 5},
      {"a signature alone", With(Zeros(60), 30, kTestInPlaceSignature), kInPlaceSignatureFound, 30},
      {"the replacement before it: a first run's patch",
       With(With(Zeros(60), 30, kTestInPlaceSignature), 9, kTestReplacement),
       kAlreadyPatchedInPlace, 9},
      {"the replacement right before it",
       With(With(Zeros(60), 30, kTestInPlaceSignature), 21, kTestReplacement),
       kAlreadyPatchedInPlace, 21},
      {"the replacement only after it",
       With(With(Zeros(60), 10, kTestInPlaceSignature), 30, kTestReplacement),
       kInPlaceSignatureFound, 10},
      {"eight of the nine bytes before it",
       With(With(Zeros(60), 30, kTestInPlaceSignature), 9, head8), kInPlaceSignatureFound, 30},
  };
  for (const auto& c : cases) {
    Load(c.data);
    uint16_t position = 0xFFFF;
    EXPECT_EQ(FindInPlacePatch(static_cast<uint16_t>(c.data.size()), &position), c.finding)
        << c.what;
    if (c.finding != kNoInPlaceSignature) {
      EXPECT_EQ(position, c.position) << c.what;
    }
  }
}

// What a signature six to eight bytes before the end leaves once patched:
// the first bytes of the replacement, up to the end, and only there.
TEST(FindCutReplacement, FindsThePartThatFitsBeforeTheEndAndOnlyThere) {
  auto head = [](size_t count) {
    return Bytes(kTestReplacement.begin(), kTestReplacement.begin() + count);
  };
  const struct {
    const char* what;
    Bytes data;
    bool found;
    uint16_t position;
  } cases[] = {
      {"six bytes at the end", With(Zeros(60), 54, head(6)), true, 54},
      {"seven bytes at the end", With(Zeros(60), 53, head(7)), true, 53},
      {"eight bytes at the end", With(Zeros(60), 52, head(8)), true, 52},
      {"five bytes at the end: a signature that did not fit", With(Zeros(60), 55, head(5)), false,
       0},
      {"six bytes one before the end", With(Zeros(60), 53, head(6)), false, 0},
      {"the part alone, the whole data", head(7), true, 0},
      {"data shorter than any part", head(5), false, 0},
  };
  for (const auto& c : cases) {
    // The WorkBuffer holds the rest of the replacement past the data, as a
    // store that ran past the end leaves it: it must not count.
    Load(c.data, Bytes(kTestReplacement.begin() + 5, kTestReplacement.end()));
    uint16_t position = 0xFFFF;
    EXPECT_EQ(FindCutReplacement(static_cast<uint16_t>(c.data.size()), &position), c.found)
        << c.what;
    if (c.found) {
      EXPECT_EQ(position, c.position) << c.what;
    }
  }
}

// The answer of two searches, written out on their own: the first whole
// signature, then a whole replacement before it (or anywhere, without one).
struct InPlaceAnswer {
  InPlaceFinding finding;
  uint16_t position;
  bool operator==(const InPlaceAnswer& other) const {
    return finding == other.finding && position == other.position;
  }
};

bool HoldsAt(const Bytes& data, size_t at, const Bytes& pattern) {
  return at + pattern.size() <= data.size() &&
         std::equal(pattern.begin(), pattern.end(), data.begin() + at);
}

InPlaceAnswer TwoPassAnswer(const Bytes& data) {
  size_t signature = 0;
  while (signature < data.size() && !HoldsAt(data, signature, kTestInPlaceSignature)) {
    ++signature;
  }
  for (size_t at = 0; at < signature; ++at) {
    if (HoldsAt(data, at, kTestReplacement)) {
      return {kAlreadyPatchedInPlace, static_cast<uint16_t>(at)};
    }
  }
  if (signature < data.size()) {
    return {kInPlaceSignatureFound, static_cast<uint16_t>(signature)};
  }
  return {kNoInPlaceSignature, 0};
}

InPlaceAnswer OnePassAnswer(const Bytes& data) {
  // Past the data the WorkBuffer holds both patterns: neither may count.
  Load(data, With(kTestReplacement, 0, Bytes{0x87, 0x84, 0x86, 0x85}));
  uint16_t position = 0;
  InPlaceFinding finding = FindInPlacePatch(static_cast<uint16_t>(data.size()), &position);
  return {finding, finding == kNoInPlaceSignature ? uint16_t{0} : position};
}

void PrintTo(const InPlaceAnswer& answer, std::ostream* out) {
  *out << answer.finding << " at " << answer.position;
}

TEST(FindInPlacePatch, OnePassScansForTheByteBothPatternsHoldOnceEach) {
  EXPECT_EQ(kInPlaceSignature[kSignatureSharedByteAt], kReplacementBytes[kReplacementSharedByteAt]);
  uint8_t shared = kInPlaceSignature[kSignatureSharedByteAt];
  EXPECT_EQ(std::count(kTestInPlaceSignature.begin(), kTestInPlaceSignature.end(), shared), 1);
  EXPECT_EQ(std::count(kTestReplacement.begin(), kTestReplacement.end(), shared), 1);
}

// Every file and overlay member of the shared scenarios, as each is loaded.
TEST(FindInPlacePatch, GivesTheTwoSearchesAnswerOverTheScenariosLoads) {
  for (const DisketteScenario& scenario : SharedScenarios()) {
    for (const DisketteFile& file : scenario.files) {
      std::vector<std::pair<std::string, Bytes>> loads;
      if (file.bytes.size() <= kWorkBufferSize) {
        loads.push_back({file.name, file.bytes});
      }
      for (const char* name : kOverlayMemberNames) {
        OverlayEntry entry;
        if (file.name == "QVMEX.OVL" && FindModelEntry(file.bytes, name, &entry) &&
            entry.position + entry.paragraphs * 16u <= file.bytes.size()) {
          loads.push_back(
              {name, Bytes(file.bytes.begin() + entry.position,
                           file.bytes.begin() + entry.position + entry.paragraphs * 16u)});
        }
      }
      for (const auto& load : loads) {
        EXPECT_EQ(OnePassAnswer(load.second), TwoPassAnswer(load.second))
            << scenario.name << ": " << load.first;
      }
    }
  }
}

TEST(FindInPlacePatch, GivesTheTwoSearchesAnswerForTrickyPlacements) {
  const Bytes& sig = kTestInPlaceSignature;
  const Bytes& rep = kTestReplacement;
  const Bytes cut6(rep.begin(), rep.begin() + 6);
  const Bytes cut8(rep.begin(), rep.begin() + 8);
  const Bytes noise = RandomBytes(300, 7);
  const struct {
    const char* what;
    Bytes data;
    InPlaceFinding finding;
    uint16_t position;
  } cases[] = {
      {"the replacement before the signature", With(With(noise, 200, sig), 50, rep),
       kAlreadyPatchedInPlace, 50},
      {"the replacement just before it", With(With(noise, 200, sig), 191, rep),
       kAlreadyPatchedInPlace, 191},
      {"the replacement after it", With(With(noise, 50, sig), 200, rep), kInPlaceSignatureFound,
       50},
      {"the replacement just after it", With(With(noise, 50, sig), 56, rep), kInPlaceSignatureFound,
       50},
      {"the replacement over the signature's end", With(With(Zeros(40), 10, sig), 14, rep),
       kAlreadyPatchedInPlace, 14},
      {"the signature over the replacement's end", With(With(Zeros(40), 10, rep), 16, sig),
       kInPlaceSignatureFound, 16},
      {"byte 87h last of the data", With(Zeros(40), 39, {0x87}), kNoInPlaceSignature, 0},
      {"a replacement whose 87h is last but one", With(Zeros(40), 31, rep), kAlreadyPatchedInPlace,
       31},
      {"a replacement one byte too long for the data", With(Zeros(39), 31, cut8),
       kNoInPlaceSignature, 0},
      {"a signature ending the data", With(Zeros(40), 34, sig), kInPlaceSignatureFound, 34},
      {"a signature at the very start", With(Zeros(40), 0, sig), kInPlaceSignatureFound, 0},
      {"a replacement at the very start", With(With(Zeros(40), 0, rep), 20, sig),
       kAlreadyPatchedInPlace, 0},
      {"the cut replacement before the end", With(Zeros(40), 34, cut6), kNoInPlaceSignature, 0},
      {"the cut replacement after a signature", With(With(Zeros(40), 32, cut8), 5, sig),
       kInPlaceSignatureFound, 5},
      {"the signature's 87h alone, many times", Bytes(50, 0x87), kNoInPlaceSignature, 0},
      {"six bytes: the signature alone", sig, kInPlaceSignatureFound, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TwoPassAnswer(c.data), (InPlaceAnswer{c.finding, c.position})) << c.what;
    EXPECT_EQ(OnePassAnswer(c.data), TwoPassAnswer(c.data)) << c.what;
  }
  // Every placement of one pattern against the other, and the data's end at
  // every place, around them.
  for (uint32_t first = 0; first < 24; ++first) {
    for (uint32_t second = 0; second < 24; ++second) {
      Bytes data = With(With(Zeros(40), first, rep), second, sig);
      for (uint32_t size = 0; size <= data.size(); ++size) {
        Bytes part(data.begin(), data.begin() + size);
        EXPECT_EQ(OnePassAnswer(part), TwoPassAnswer(part))
            << "replacement at " << first << ", signature at " << second << ", " << size
            << " bytes";
      }
    }
  }
}

TEST(Patching, TwiceInPlaceLeavesTheNextOccurrence) {
  Bytes data = With(With(Zeros(100), 20, kTestInPlaceSignature), 29, kTestInPlaceSignature);
  Load(data);
  PatchInPlace(100);
  Bytes once = BufferStart(100);
  EXPECT_EQ(once, With(data, 20, kTestReplacement));
  PatchInPlace(100);
  EXPECT_EQ(BufferStart(100), once);
}

}  // namespace
