#include "tests/overlay_model.h"

#include <algorithm>
#include <cstring>

const char* const kMemberNames[6] = {"VELMOR  ", "VELKIS  ", "VELQUO2 ",
                                     "VELNUD  ", "VELORA  ", "VELHUMP "};

const char* OutcomeName(OverlayOutcome outcome) {
  switch (outcome) {
    case OverlayOutcome::PromptsAgain:
      return "prompts again";
    case OverlayOutcome::Refused:
      return "refused";
    case OverlayOutcome::TransferFails:
      return "transfer fails";
    case OverlayOutcome::Patched:
      return "patched";
  }
  return "?";
}

OverlayEntry DirectoryEntryAt(const Bytes& overlay, uint32_t number) {
  const uint8_t* at = overlay.data() + OverlayEntryAt(number);
  const uint8_t* position = at + kOverlayEntryPosition;
  const uint8_t* paragraphs = at + kOverlayEntryParagraphs;
  OverlayEntry entry;
  entry.name.assign(at, at + 8);
  entry.position = static_cast<uint32_t>(position[0]) | static_cast<uint32_t>(position[1]) << 8 |
                   static_cast<uint32_t>(position[2]) << 16 |
                   static_cast<uint32_t>(position[3]) << 24;
  entry.paragraphs = static_cast<uint16_t>(paragraphs[0] | paragraphs[1] << 8);
  return entry;
}

bool FindModelEntry(const Bytes& overlay, const char* name, OverlayEntry* entry) {
  for (uint32_t number = 0; number < kOverlayDirectoryEntries; ++number) {
    if (std::memcmp(overlay.data() + OverlayEntryAt(number), name, 8) == 0) {
      *entry = DirectoryEntryAt(overlay, number);
      return true;
    }
  }
  return false;
}

namespace {

struct Member {
  uint64_t position;
  uint32_t length;
};

bool Lookup(const Bytes& overlay, const char* name, Member* member) {
  OverlayEntry entry;
  if (!FindModelEntry(overlay, name, &entry)) {
    return false;
  }
  member->position = entry.position;
  member->length = entry.paragraphs * 16u;
  return entry.paragraphs >= 1 && entry.paragraphs <= 3750;
}

// Whether the whole replacement lies in data somewhere below end.
bool ReplacementBefore(const uint8_t* data, uint32_t length, uint32_t end) {
  for (uint32_t at = 0; at < end && at + 9 <= length; ++at) {
    if (std::equal(kTestReplacement.begin(), kTestReplacement.end(), data + at)) {
      return true;
    }
  }
  return false;
}

// The first signature is patched, unless an earlier run's replacement lies
// before it.
void PatchInPlace(uint8_t* data, uint32_t length) {
  for (uint32_t at = 0; at + 6 <= length; ++at) {
    if (std::equal(kTestInPlaceSignature.begin(), kTestInPlaceSignature.end(), data + at)) {
      if (ReplacementBefore(data, length, at)) {
        return;
      }
      for (uint32_t i = 0; i < 9 && at + i < length; ++i) {
        data[at + i] = kTestReplacement[i];
      }
      return;
    }
  }
}

}  // namespace

OverlayOutcome ModelOverlayRun(const Bytes& overlay, Bytes* after) {
  *after = overlay;
  if (overlay.size() < kOverlayDirectoryBytes) {
    return OverlayOutcome::PromptsAgain;
  }
  Member members[6];
  for (int i = 0; i < 6; ++i) {
    if (!Lookup(overlay, kMemberNames[i], &members[i])) {
      return OverlayOutcome::Refused;
    }
  }
  // Members are taken one after another from the file as it stands, so a
  // member overlapping an earlier one sees what was written there.
  for (const Member& member : members) {
    if (member.position + member.length > after->size()) {
      return OverlayOutcome::TransferFails;
    }
    PatchInPlace(after->data() + member.position, member.length);
  }
  return OverlayOutcome::Patched;
}
