#include "tests/overlay_fixtures.h"

#include <algorithm>
#include <cstring>

namespace {

// The standard overlay lists, from entry 0: VELAUX (not patched), VELHUMP,
// VELORA, VELNUD, VELQUO2, VELKIS, VELMOR. Entries are given by number here.
constexpr uint32_t kVelmor = 6;
constexpr uint32_t kVelkis = 5;
constexpr uint32_t kVelnud = 3;
constexpr uint32_t kVelmorEntry = OverlayEntryAt(kVelmor);

void SetParagraphs(Bytes& overlay, uint32_t number, uint16_t paragraphs) {
  OverlayEntry entry = DirectoryEntryAt(overlay, number);
  entry.paragraphs = paragraphs;
  PutDirectoryEntry(overlay, OverlayEntryAt(number), entry);
}

void SetPosition(Bytes& overlay, uint32_t number, uint32_t position) {
  OverlayEntry entry = DirectoryEntryAt(overlay, number);
  entry.position = position;
  PutDirectoryEntry(overlay, OverlayEntryAt(number), entry);
}

// Moves the bytes of one entry to another place, leaving spaces behind.
void MoveEntry(Bytes& overlay, uint32_t from, uint32_t to) {
  Bytes entry(overlay.begin() + from, overlay.begin() + from + kOverlayEntryBytes);
  std::fill(overlay.begin() + from, overlay.begin() + from + kOverlayEntryBytes, ' ');
  std::copy(entry.begin(), entry.end(), overlay.begin() + to);
}

}  // namespace

const std::vector<OverlayFixture> kOverlayFixtures = {
    {"a file of 0 bytes", [](Bytes& o) { o.clear(); }, OverlayOutcome::PromptsAgain},
    {"a file of 16 bytes", [](Bytes& o) { o.resize(16); }, OverlayOutcome::PromptsAgain},
    {"a file of 399 bytes", [](Bytes& o) { o.resize(399); }, OverlayOutcome::PromptsAgain},
    {"a file of exactly its directory's 400 bytes",
     [](Bytes& o) { o.resize(kOverlayDirectoryBytes); }, OverlayOutcome::TransferFails},
    {"a name only at entry 22", [](Bytes& o) { MoveEntry(o, kVelmorEntry, OverlayEntryAt(22)); },
     OverlayOutcome::Patched},
    {"a name only at byte 391, past the last entry",
     [](Bytes& o) {
       std::fill(o.begin() + kVelmorEntry, o.begin() + kVelmorEntry + 8, ' ');
       std::memcpy(o.data() + 391, "VELMOR  ", 8);
     },
     OverlayOutcome::Refused},
    {"a name only at byte 120, not a multiple of 17",
     [](Bytes& o) { MoveEntry(o, kVelmorEntry, 120); }, OverlayOutcome::Refused},
    {"names in lower case",
     [](Bytes& o) {
       for (uint32_t at = 0; at < OverlayEntryAt(7); at += kOverlayEntryBytes) {
         for (uint32_t i = 0; i < 8; ++i) {
           o[at + i] = static_cast<uint8_t>(std::tolower(o[at + i]));
         }
       }
     },
     OverlayOutcome::Refused},
    {"names padded with 0 bytes instead of spaces",
     [](Bytes& o) {
       for (uint32_t at = 0; at < OverlayEntryAt(7); at += kOverlayEntryBytes) {
         std::replace(o.begin() + at, o.begin() + at + 8, uint8_t{' '}, uint8_t{0});
       }
     },
     OverlayOutcome::Refused},
    {"a name held twice: the lower entry serves",
     [](Bytes& o) {
       // Entry 12 names VELMOR too, over VELAUX's member and its signature.
       std::copy(o.begin() + kVelmorEntry, o.begin() + kVelmorEntry + kOverlayEntryBytes,
                 o.begin() + OverlayEntryAt(12));
       SetPosition(o, 12, 512);
       SetParagraphs(o, 12, 8);
     },
     OverlayOutcome::Patched},
    {"one of the six missing",
     [](Bytes& o) { std::memcpy(o.data() + OverlayEntryAt(kVelnud), "VELNUX  ", 8); },
     OverlayOutcome::Refused},
    {"0 paragraphs", [](Bytes& o) { SetParagraphs(o, kVelnud, 0); }, OverlayOutcome::Refused},
    {"3,750 paragraphs, filling the work buffer",
     [](Bytes& o) {
       uint32_t at = static_cast<uint32_t>(o.size());
       Bytes member = RandomBytes(60000, 9);
       Place(member, 59994, kTestInPlaceSignature);
       o.insert(o.end(), member.begin(), member.end());
       SetPosition(o, kVelnud, at);
       SetParagraphs(o, kVelnud, 3750);
     },
     OverlayOutcome::Patched},
    {"3,751 paragraphs", [](Bytes& o) { SetParagraphs(o, kVelnud, 3751); },
     OverlayOutcome::Refused},
    {"4,095 paragraphs", [](Bytes& o) { SetParagraphs(o, kVelnud, 4095); },
     OverlayOutcome::Refused},
    {"4,096 paragraphs, 0 bytes in 16 bits", [](Bytes& o) { SetParagraphs(o, kVelnud, 4096); },
     OverlayOutcome::Refused},
    {"65,535 paragraphs", [](Bytes& o) { SetParagraphs(o, kVelnud, 65535); },
     OverlayOutcome::Refused},
    {"a position past the end of the file",
     [](Bytes& o) { SetPosition(o, kVelnud, static_cast<uint32_t>(o.size()) + 100); },
     OverlayOutcome::TransferFails},
    {"a position plus length past the end",
     [](Bytes& o) { SetPosition(o, kVelnud, static_cast<uint32_t>(o.size()) - 16 * 48 + 1); },
     OverlayOutcome::TransferFails},
    {"a position of 0xFFFFFFF0", [](Bytes& o) { SetPosition(o, kVelnud, 0xFFFFFFF0u); },
     OverlayOutcome::TransferFails},
    {"a member overlapping the directory",
     [](Bytes& o) {
       // VELORA from byte 0, its signature in the directory's unused bytes.
       SetPosition(o, 2, 0);
       Place(o, 392, kTestInPlaceSignature);
     },
     OverlayOutcome::Patched},
    {"two members overlapping each other",
     [](Bytes& o) {
       // VELKIS over VELMOR: VELMOR's patch comes first, then VELKIS reads it.
       OverlayEntry velmor = DirectoryEntryAt(o, kVelmor);
       SetPosition(o, kVelkis, velmor.position);
       SetParagraphs(o, kVelkis, velmor.paragraphs);
       Place(o, velmor.position + 100, kTestInPlaceSignature);
     },
     OverlayOutcome::Patched},
};
