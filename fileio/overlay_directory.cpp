#include "fileio/overlay_directory.h"

#include "driver/target_paths.h"
#include "fileio/file_slot.h"
#include "fileio/work_buffer.h"
#include "platform/dos_services.h"

uint8_t gDirectoryBuffer[kDirectorySize];

constexpr uint8_t kPositionField = 9;
constexpr uint8_t kParagraphsField = 13;
constexpr uint16_t kMaxMemberParagraphs = kWorkBufferSize / 16;

static const uint8_t* EntryBytes(DirectoryEntry entry) {
  return gDirectoryBuffer + entry * kDirectoryEntrySize;
}

static uint32_t EntryPosition(DirectoryEntry entry) {
  const uint8_t* field = EntryBytes(entry) + kPositionField;
  return static_cast<uint32_t>(field[0]) | static_cast<uint32_t>(field[1]) << 8 |
         static_cast<uint32_t>(field[2]) << 16 | static_cast<uint32_t>(field[3]) << 24;
}

static uint16_t EntryParagraphs(DirectoryEntry entry) {
  const uint8_t* field = EntryBytes(entry) + kParagraphsField;
  return static_cast<uint16_t>(field[0] | field[1] << 8);
}

// Only meaningful for a member that fits the WorkBuffer.
static uint16_t MemberByteCount(DirectoryEntry entry) {
  return static_cast<uint16_t>(EntryParagraphs(entry) * 16u);
}

bool OpenOverlayDirectory() {
  uint16_t handle;
  if (!DosOpenReadWrite(TargetPath(kOverlayFile), &handle)) {
    return false;
  }
  gFileSlot.handle = handle;
  gFileSlot.length = kDirectorySize;
  uint16_t moved;
  if (!DosRead(handle, gDirectoryBuffer, kDirectorySize, &moved) || moved != kDirectorySize) {
    // The runtime prompt repeats without limit; keep no handle per attempt.
    CloseFile();
    return false;
  }
  return true;
}

bool FindDirectoryEntry(const char* name, DirectoryEntry* entry) {
  for (DirectoryEntry candidate = 0; candidate < kDirectoryEntryCount; ++candidate) {
    const uint8_t* held = EntryBytes(candidate);
    uint8_t same = 0;
    while (same < kMemberNameLength && held[same] == static_cast<uint8_t>(name[same])) {
      ++same;
    }
    if (same == kMemberNameLength) {
      *entry = candidate;
      return true;
    }
  }
  return false;
}

bool MemberFitsWorkBuffer(DirectoryEntry entry) {
  uint16_t paragraphs = EntryParagraphs(entry);
  return paragraphs >= 1 && paragraphs <= kMaxMemberParagraphs;
}

bool ReadMember(DirectoryEntry entry, uint16_t* bytesRead) {
  if (!MemberFitsWorkBuffer(entry)) {
    return false;
  }
  uint16_t count = MemberByteCount(entry);
  if (!MoveToPosition(EntryPosition(entry)) || !ReadIntoWorkBuffer(count)) {
    return false;
  }
  *bytesRead = count;
  return true;
}

bool WriteBackMember(DirectoryEntry entry) {
  if (!MemberFitsWorkBuffer(entry)) {
    return false;
  }
  return MoveToPosition(EntryPosition(entry)) && WriteFromWorkBuffer(MemberByteCount(entry));
}
