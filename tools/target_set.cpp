/*
 * Builds target files in memory: seeded random bytes are first cleared of chance signatures, then
 * signatures are written at fixed offsets and the expected patch sites recorded beside them.
 * Placing has to follow the random fill, whose clearing step would wipe out the signatures. The
 * standard set joins four separately seeded files and the overlay, so the same seed gives the same
 * set again.
 */
#include "tools/target_set.h"

#include <algorithm>
#include <random>

const Bytes kTestAnchorSignature = {0x85, 0xB7, 0x37, 0x24, 0x7B, 0xF5};
const Bytes kTestInPlaceSignature = {0x82, 0x80, 0x87, 0x84, 0x86, 0x85};
const Bytes kTestReplacement = {0x86, 0x84, 0x8B, 0x88, 0x8A, 0x89, 0x85, 0x87, 0x8C};

static bool HoldsAt(const Bytes& bytes, size_t at, const Bytes& pattern) {
  // The length test comes first, so std::equal never reads past the end of bytes.
  return at + pattern.size() <= bytes.size() &&
         std::equal(pattern.begin(), pattern.end(), bytes.begin() + static_cast<long>(at));
}

Bytes RandomBytes(uint32_t size, uint32_t seed) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (auto& byte : bytes) {
    byte = static_cast<uint8_t>(random());
  }
  for (size_t at = 0; at < bytes.size(); ++at) {
    // Zeroing the first byte breaks the match and cannot form a new one, since neither signature
    // contains a 0.
    if (HoldsAt(bytes, at, kTestAnchorSignature) || HoldsAt(bytes, at, kTestInPlaceSignature)) {
      bytes[at] = 0;
    }
  }
  return bytes;
}

// Overwrites in place and never grows bytes, so at plus the pattern's length must not exceed its
// size.
void Place(Bytes& bytes, uint32_t at, const Bytes& pattern) {
  std::copy(pattern.begin(), pattern.end(), bytes.begin() + at);
}

void PutDirectoryEntry(Bytes& overlay, uint32_t at, const OverlayEntry& entry) {
  std::copy(entry.name.begin(), entry.name.end(), overlay.begin() + at);
  for (uint32_t i = 0; i < 4; ++i) {
    // Lowest byte first: position 640 (0x280) is stored as 80 02 00 00.
    overlay[at + kOverlayEntryPosition + i] = static_cast<uint8_t>(entry.position >> (8 * i));
  }
  overlay[at + kOverlayEntryParagraphs] = static_cast<uint8_t>(entry.paragraphs);
  overlay[at + kOverlayEntryParagraphs + 1] = static_cast<uint8_t>(entry.paragraphs >> 8);
}

static DisketteFile AnchoredFile(const std::string& name, uint32_t size, uint32_t seed,
                                 std::vector<uint32_t> anchors) {
  DisketteFile file{name, RandomBytes(size, seed), {}};
  for (uint32_t anchor : anchors) {
    Place(file.bytes, anchor, kTestAnchorSignature);
  }
  return file;
}

DisketteFile MakeStandardOverlay(uint32_t seed, bool wholeSites) {
  struct Member {
    const char* name;
    uint16_t paragraphs;
    int32_t signatureAt;  // within the member
  };
  // In directory order; "VELAUX  " is not patched, though it holds a signature.
  const Member members[] = {
      {"VELAUX  ", 8, 40},   {"VELHUMP ", 32, 300}, {"VELORA  ", 20, 0},
      {"VELNUD  ", 48, 700}, {"VELQUO2 ", 16, 200}, {"VELKIS  ", 24, 24 * 16 - 6},
      {"VELMOR  ", 40, 17},
  };
  const size_t kVelkis = 5;  // ends with its signature
  uint32_t position = 512;
  std::vector<OverlayEntry> entries;
  for (const Member& member : members) {
    // Members lie back to back from 512, beyond the 400-byte directory: the first takes 8 * 16 =
    // 128 bytes, so the second starts at 640.
    entries.push_back({member.name, position, member.paragraphs});
    position += member.paragraphs * 16u;
  }
  DisketteFile overlay{"QVMEX.OVL", RandomBytes(position + 100, seed), {}};
  // The directory's unused bytes hold spaces, not random bytes that could
  // spell a name.
  std::fill(overlay.bytes.begin(), overlay.bytes.begin() + kOverlayDirectoryBytes, ' ');
  for (size_t i = 0; i < entries.size(); ++i) {
    PutDirectoryEntry(overlay.bytes, OverlayEntryAt(static_cast<uint32_t>(i)), entries[i]);
    int32_t within = members[i].signatureAt;
    if (wholeSites && i == kVelkis) {
      // This member is 384 bytes long with its signature at 378, so nine bytes from there would
      // run to 387; from 375 they end exactly at 384.
      within -= 3;
    }
    uint32_t signature = entries[i].position + static_cast<uint32_t>(within);
    Place(overlay.bytes, signature, kTestInPlaceSignature);
    if (i > 0) {
      // One past the member's last byte, which is also where the next member starts.
      uint32_t end = entries[i].position + entries[i].paragraphs * 16u;
      overlay.sites.push_back({signature, end});
    }
  }
  return overlay;
}

std::vector<DisketteFile> MakeStandardSet(uint32_t seed, bool wholeSites) {
  std::vector<DisketteFile> set;
  // An anchor below 0x9000 that must be passed over, then the real one.
  set.push_back(AnchoredFile("QV.COM", 40000, seed + 1, {0x1000, 0x9321}));
  // The site starts ten bytes before the anchor, so nine bytes fill 0x9317 to 0x931F and leave the
  // signature at 0x9321 untouched.
  set.back().sites.push_back({0x9321 - 10, 40000});
  set.push_back(AnchoredFile("TESK.COM", 3000, seed + 2, {700, 2000}));
  set.back().sites.push_back({700 - 10, 3000});

  DisketteFile vorga{"VORGA.EXE", RandomBytes(5000, seed + 3), {}};
  Place(vorga.bytes, 1234, kTestInPlaceSignature);
  Place(vorga.bytes, 4000, kTestInPlaceSignature);
  vorga.sites.push_back({1234, 5000});
  set.push_back(vorga);

  DisketteFile dumel{"DUMEL.EXE", RandomBytes(2500, seed + 4), {}};
  Place(dumel.bytes, 99, kTestInPlaceSignature);
  dumel.sites.push_back({99, 2500});
  set.push_back(dumel);

  set.push_back(MakeStandardOverlay(seed + 5, wholeSites));
  if (wholeSites) {
    // No replacement byte may equal the byte it replaces, so that each
    // site shows all nine as changed.
    for (DisketteFile& file : set) {
      for (const PatchSite& site : file.sites) {
        for (uint32_t i = 0; i < kTestReplacement.size(); ++i) {
          if (file.bytes[site.at + i] == kTestReplacement[i]) {
            // Flipping every bit is sure to change the byte. No signature is damaged: the in-place
            // one differs from the replacement in all six of its bytes, and an anchor lies past
            // the nine bytes of its site.
            file.bytes[site.at + i] ^= 0xFF;
          }
        }
      }
    }
  }
  return set;
}
