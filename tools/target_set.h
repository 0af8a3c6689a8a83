// Sets of target files for the demo and the tests: random bytes with the
// signatures placed at known spots, and where each site's replacement goes.
// The patterns are written out here on their own, so that a wrong byte in
// the program's tables shows as a difference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

extern const Bytes kTestAnchorSignature;
extern const Bytes kTestInPlaceSignature;
extern const Bytes kTestReplacement;

// Where a run stores the nine replacement bytes: from `at` on, and only
// below `end` (the end of the file or member that is written back).
struct PatchSite {
  uint32_t at;
  uint32_t end;
};

struct DisketteFile {
  std::string name;  // as on a DOS diskette: upper case, 8.3
  Bytes bytes;
  std::vector<PatchSite> sites;
  bool readOnly = false;
};

// Random bytes in which no signature occurs by chance.
Bytes RandomBytes(uint32_t size, uint32_t seed);
void Place(Bytes& bytes, uint32_t at, const Bytes& pattern);

// An overlay file's directory: its first kOverlayDirectoryBytes, entries of
// kOverlayEntryBytes one after another, each the member's name (8 bytes,
// space-filled) at 0, its position in the file (4 bytes, little-endian) at
// kOverlayEntryPosition and its length in paragraphs of 16 bytes (2 bytes,
// little-endian) at kOverlayEntryParagraphs.
constexpr uint32_t kOverlayDirectoryBytes = 400;
constexpr uint32_t kOverlayEntryBytes = 17;
constexpr uint32_t kOverlayEntryPosition = 9;
constexpr uint32_t kOverlayEntryParagraphs = 13;
// The entries that lie wholly inside the directory.
constexpr uint32_t kOverlayDirectoryEntries = kOverlayDirectoryBytes / kOverlayEntryBytes;
// The offset of the directory's entry of that number.
constexpr uint32_t OverlayEntryAt(uint32_t number) { return kOverlayEntryBytes * number; }

// One entry of an overlay directory.
struct OverlayEntry {
  std::string name;  // 8 bytes, space-filled
  uint32_t position;
  uint16_t paragraphs;
};
void PutDirectoryEntry(Bytes& overlay, uint32_t at, const OverlayEntry& entry);

// The five files of a diskette set in which every target holds its
// signature: "QV.COM", "TESK.COM", "VORGA.EXE", "DUMEL.EXE" and "QVMEX.OVL".
// Each also holds a decoy that a correct run leaves alone (an anchor below
// the program file's search start, second occurrences, a member that is not
// on the list), and one overlay member ends with its signature, so that the
// last three replacement bytes must not reach the member after it (unless
// wholeSites asks for every site to take all nine bytes).
std::vector<DisketteFile> MakeStandardSet(uint32_t seed, bool wholeSites = false);

// The overlay file of the standard set alone, with its six members listed
// in another order than they are patched.
DisketteFile MakeStandardOverlay(uint32_t seed, bool wholeSites = false);
