/*
 * Reads the overlay file's directory into memory, finds members there by name, and moves one
 * member at a time between disk and WorkBuffer. Opening comes first, since it fills both the
 * directory and the handle that the transfers use. A lookup yields an entry number, from which
 * position and length are decoded afresh at each use.
 */
#include "fileio/overlay_directory.h"

#include "fileio/file_slot.h"
#include "platform/dos_services.h"
#include "platform/run_reports.h"
#include "platform/work_buffer.h"

uint8_t gDirectoryBuffer[kDirectorySize];

static const uint16_t kPositionField = 9;
static const uint16_t kParagraphsField = 13;
// 60,000 / 16 = 3,750 with no remainder, so the largest member fills the WorkBuffer exactly.
static const uint16_t kMaxMemberParagraphs = kWorkBufferSize / 16;

static const uint8_t* EntryBytes(DirectoryEntry entry) {
  return gDirectoryBuffer + entry * kDirectoryEntrySize;
}

// Assembled byte by byte, so neither the host's byte order nor the field's alignment matters: 00
// 02 01 00 gives 0x00010200, or 66,048.
uint32_t EntryPosition(DirectoryEntry entry) {
  const uint8_t* field = EntryBytes(entry) + kPositionField;
  return (uint32_t)field[0] | (uint32_t)field[1] << 8 | (uint32_t)field[2] << 16 |
         (uint32_t)field[3] << 24;
}

uint16_t EntryParagraphs(DirectoryEntry entry) {
  const uint8_t* field = EntryBytes(entry) + kParagraphsField;
  // Widened before the shift: a 16-bit int would overflow.
  return (uint16_t)(field[0] | (uint16_t)field[1] << 8);
}

// Only meaningful for a member that fits the WorkBuffer.
static uint16_t MemberByteCount(DirectoryEntry entry) {
  // 3,750 paragraphs give 60,000 bytes, but 4,096 would wrap to 0.
  return (uint16_t)(EntryParagraphs(entry) * 16u);
}

bool OpenOverlayDirectory(const char* path) {
  uint16_t handle;
  uint16_t moved;
  if (!DosOpenReadWrite(path, &handle)) {
    ReportLoadFault(kLoadNotOpened);
    return false;
  }
  // Stored before the read, because CloseFile on the failure path closes the handle held here.
  gFileSlot.handle = handle;
  gFileSlot.length = kDirectorySize;
  if (!DosRead(handle, gDirectoryBuffer, kDirectorySize, &moved) || moved != kDirectorySize) {
    // The runtime prompt repeats without limit; keep no handle per attempt.
    ReportLoadFault(kDirectoryNotRead);
    CloseFile();
    return false;
  }
  ReportDirectoryRead();
  return true;
}

bool FindDirectoryEntry(const char* name, DirectoryEntry* entry) {
  DirectoryEntry candidate;
  for (candidate = 0; candidate < kDirectoryEntryCount; ++candidate) {
    const uint8_t* held = EntryBytes(candidate);
    uint16_t same = 0;
    // The length test comes first, so the comparison stops inside the name field.
    while (same < kMemberNameLength && held[same] == (uint8_t)name[same]) {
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
  uint16_t count;
  // Checked before the byte count is computed, which could otherwise wrap.
  if (!MemberFitsWorkBuffer(entry)) {
    return false;
  }
  count = MemberByteCount(entry);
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
  // Seeks again because reading the member left the file pointer past its end.
  return MoveToPosition(EntryPosition(entry)) && WriteFromWorkBuffer(MemberByteCount(entry));
}
